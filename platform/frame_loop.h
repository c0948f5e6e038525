// Objects, components, scenes, delayed calls by name, routines and instance slots.
//
// Typical usage:
//
//   class Config : public kv::Component {
//    public:
//     static inline kv::InstanceSlot<Config> Instance;
//     void Awake() override { Instance.Claim(this); StartRoutine(WaitForConfigRequest(op)); }
//     kv::Routine WaitForConfigRequest(std::shared_ptr<kv::HttpOperation> op) {
//       co_await kv::Finished(op);          // resumes on the main thread, on a later frame
//       ...
//     }
//     KV_REFLECT(Config, t.Op("OnGetConfig", &Self::OnGetConfig);)
//   };
//
//   Invoke("LoadTrophyScene", 2.0f);        // a delayed call of one's own operation, by name
//   CancelInvoke("LoadTrophyScene");
//
// Everything here runs on the main thread.
#pragma once

#include <coroutine>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/callback.h"
#include "platform/reflect.h"

namespace kv {

class Component;
class Object;
class Runtime;
class Scene;
class HttpOperation;

struct Vec3 {
  float x = 0, y = 0, z = 0;
  bool operator==(const Vec3&) const = default;
};
Json ToJson(const Vec3& v);

struct Transform {
  Vec3 position;
  Vec3 rotation;  // Euler angles in degrees
  Vec3 scale{1, 1, 1};
};

// ---- Routines -------------------------------------------------------------------------------

// A coroutine owned by the component that started it. Destroying it destroys its frame.
class Routine {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : handle_(h) {}
  Routine(Routine&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      Reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  ~Routine() { Reset(); }
  Handle release() { return std::exchange(handle_, {}); }

 private:
  void Reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  Handle handle_;
};

// What a suspended routine waits for. The runtime checks it in the routine phase of each frame.
struct RoutineWait {
  enum class Kind { None, Seconds, NextFrame, EndOfFrame, Request };
  Kind kind = Kind::None;
  double until = 0;           // Seconds: virtual time to resume at
  int64_t after_frame = 0;    // NextFrame / EndOfFrame: the frame it was set in
  std::shared_ptr<HttpOperation> request;
};

struct Routine::promise_type {
  RoutineWait wait;
  Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void return_void() {}
  void unhandled_exception() { std::terminate(); }
};

namespace detail {
struct WaitAwaiter {
  RoutineWait wait;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) noexcept { h.promise().wait = std::move(wait); }
  void await_resume() const noexcept {}
};
}  // namespace detail

// Resumes in the first frame whose time is at least now + seconds.
detail::WaitAwaiter Seconds(double seconds);
// Resumes in the next frame's routine phase.
detail::WaitAwaiter NextFrame();
// Resumes after this frame has been rendered.
detail::WaitAwaiter EndOfFrame();
// Resumes in the routine phase of the first frame in which the request has finished, and never in
// the frame that started the wait.
detail::WaitAwaiter Finished(std::shared_ptr<HttpOperation> request);

// ---- Components and objects -----------------------------------------------------------------

class Component : public LifeOwner {
 public:
  virtual ~Component() = default;

  // Hooks, in the order of a component's life.
  virtual void Awake() {}        // at creation, after the scene set its fields
  virtual void OnEnable() {}
  virtual void Start() {}        // its first frame, before its first Update
  virtual void Update() {}       // every frame
  virtual void FixedUpdate() {}  // each fixed step (1/50 s) that fell in the frame
  virtual void OnDisable() {}
  virtual void OnDestroy() {}

  virtual const ReflectionTable& reflection() const = 0;
  // The address the reflection table works on: the most-derived object.
  void* reflected() { return dynamic_cast<void*>(this); }
  const void* reflected() const { return dynamic_cast<const void*>(this); }
  const std::string& class_name() const { return reflection().class_name(); }

  Object& object() const { return *object_; }
  Runtime& runtime() const;
  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Enabled and on an active object: receives frame hooks.
  bool active_and_enabled() const;

  // Delayed calls of the component's own reflected operations, keyed by name.
  void Invoke(std::string_view operation, double delay_seconds);
  void CancelInvoke(std::string_view operation);
  void CancelInvoke();
  bool IsInvoking(std::string_view operation) const;

  // Runs the routine at once up to its first wait.
  void StartRoutine(Routine routine);
  void StopAllRoutines();

 private:
  friend class Object;
  friend class Runtime;
  Object* object_ = nullptr;
  bool enabled_ = true;
  bool started_ = false;
  bool awoken_ = false;
  uint64_t creation_seq_ = 0;
};

class Object final : public LifeOwner, public Inspectable {
 public:
  Object(Scene& scene, std::string name);
  ~Object() override;

  const std::string& name() const { return name_; }
  const std::string& tag() const { return tag_; }
  void set_tag(std::string tag) { tag_ = std::move(tag); }
  Scene& scene() const { return *scene_; }

  // Own flag, as last set; `active_in_hierarchy` also needs every parent on.
  bool active() const { return active_; }
  bool active_in_hierarchy() const;
  void SetActive(bool active);

  Object* parent() const { return parent_; }
  const std::vector<Object*>& children() const { return children_; }
  void SetParent(Object* parent);

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }

  // Creates the component. Its Awake runs once the builder that made it is done (after the scene or
  // the copy has set its fields), or at the next phase of the frame at the latest.
  template <class T, class... A>
  T& Add(A&&... args) {
    auto c = std::make_unique<T>(std::forward<A>(args)...);
    T& ref = *c;
    Attach(std::move(c));
    return ref;
  }
  template <class T>
  T* Get() const {
    for (const auto& c : components_) {
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    }
    return nullptr;
  }
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  Inspector MakeInspector() const override;

 private:
  friend class Scene;
  friend class Runtime;
  void Attach(std::unique_ptr<Component> c);
  void PropagateActive(bool was_live);

  Scene* scene_;
  std::string name_;
  std::string tag_ = "Untagged";
  bool active_ = true;
  Object* parent_ = nullptr;
  std::vector<Object*> children_;
  Transform transform_;
  std::vector<std::unique_ptr<Component>> components_;
};

class Scene {
 public:
  Scene(Runtime& runtime, int index);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  int index() const { return index_; }
  Runtime& runtime() const { return *runtime_; }

  Object& CreateObject(std::string name, Object* parent = nullptr);
  Object* Find(std::string_view name) const;
  const std::vector<std::unique_ptr<Object>>& objects() const { return objects_; }
  // Destroys the object and its children at the end of the frame.
  void Destroy(Object& object);

 private:
  friend class Runtime;
  friend class Object;
  void DestroyNow(Object& object);

  Runtime* runtime_;
  int index_;
  std::vector<std::unique_ptr<Object>> objects_;
  std::vector<Object*> pending_destroy_;
  bool tearing_down_ = false;
};

// ---- Instance slots -------------------------------------------------------------------------

// The first live component of a class takes the slot; a destroyed component frees it.
template <class T>
class InstanceSlot {
 public:
  void Claim(T* component) {
    if (!slot_.get()) slot_ = Weak<T>(component);
  }
  T* get() const { return slot_.get(); }
  T* operator->() const { return slot_.get(); }
  explicit operator bool() const { return slot_.get() != nullptr; }

 private:
  Weak<T> slot_;
};

// ---- The runtime ----------------------------------------------------------------------------

using SceneBuilder = std::function<void(Scene&)>;

// Hooks the frame loop offers to whatever drives it (the scenario runner, a viewer).
struct FrameHooks {
  std::function<void()> begin_frame;       // before any component logic: scripted steps
  std::function<void()> before_queue;      // in the every-frame phase, before the work queue drains
  std::function<void()> render;            // the rendering phase
  std::function<void(int index)> scene_loaded;
  std::function<void(Component&)> before_awake;  // field values set from outside the scene
};

class Runtime {
 public:
  static constexpr double kFixedStep = 1.0 / 50.0;  // seconds of each FixedUpdate

  Runtime();
  ~Runtime();

  void RegisterScene(int index, SceneBuilder builder);
  // Builds the start scene and creates its components (before frame 0).
  void Boot(int start_index = 0);
  // Runs one frame at the given time (seconds since boot). Times must not go backwards.
  void RunFrame(double time);
  // Replaces the current scene at the end of this frame (single-scene mode).
  void LoadScene(int index);

  Scene* scene() const { return scene_.get(); }
  int64_t frame() const { return frame_; }
  double time() const { return time_; }
  double delta_time() const { return delta_; }
  FrameHooks& hooks() { return hooks_; }

  // Runs Awake (and OnEnable) of components created since the last call.
  void AwakePending();

  // Live components of a class, in creation order.
  std::vector<Component*> FindComponents(std::string_view class_name) const;

  // Tween engine and other per-frame subsystems register themselves here.
  struct Ticker {
    virtual ~Ticker() = default;
    virtual void Tick(double time, double delta) = 0;
  };
  void SetTweenTicker(Ticker* ticker) { tweens_ = ticker; }

 private:
  friend class Component;
  friend class Object;
  friend class Scene;

  struct DelayedCall {
    Component* owner;
    LifeRef life;
    std::string name;
    double due;
    uint64_t seq;
  };
  struct RunningRoutine {
    Component* owner;
    LifeRef life;
    Routine::Handle handle;
    uint64_t seq;
  };

  void Created(Component& c);           // queued for Awake
  void Destroying(Component& c);        // OnDisable + OnDestroy, drop its calls and routines
  void Run(Routine::Handle h);       // resumes; destroys it when it ends or was stopped meanwhile
  void Kill(RunningRoutine& r);
  void RunRoutines(bool end_of_frame);
  void RunDelayedCalls();
  void SwapScene();
  void ForEachLive(void (*hook)(Component&));

  std::vector<SceneBuilder> builders_;
  std::unique_ptr<Scene> scene_;
  int pending_load_ = -1;
  int64_t frame_ = 0;
  int64_t next_frame_ = 0;
  double time_ = 0;
  double delta_ = 0;
  double fixed_time_ = 0;
  uint64_t seq_ = 0;
  std::vector<Component*> live_;  // creation order
  std::deque<Component*> pending_awake_;
  std::vector<Component*> pending_start_;
  std::vector<DelayedCall> calls_;
  std::vector<RunningRoutine> routines_;
  Ticker* tweens_ = nullptr;
  Routine::Handle running_;
  bool running_killed_ = false;
  FrameHooks hooks_;
};

// The runtime that the current frame belongs to (one per process at a time).
Runtime& runtime();

}  // namespace kv
