// Components, the objects that carry them and the scene that holds the objects.
//
//   class Blinker : public kv::Component {
//    public:
//     kv::Image* image = nullptr;              // set by the scene
//     void Start() override { Invoke("Blink", 0.5); }
//     void Blink() { ... }
//     KV_REFLECT(Blinker, t.Field("image", &Self::image); t.Op("Blink", &Self::Blink);)
//   };
//
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/callback.h"
#include "platform/math.h"
#include "platform/reflect.h"
#include "platform/routine.h"

namespace kv {

class Component;
class Object;
class Runtime;
class Scene;

class Component : public LifeOwner {
 public:
  virtual ~Component() = default;

  // Hooks, in the order of a component's life.
  virtual void Awake() {}  // at creation, after the scene set its fields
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

}  // namespace kv
