// The runtime: the frame loop that creates, runs and destroys components, the scenes it loads by
// index, delayed calls, routines and the hooks of whatever drives it.
//
//   kv::Runtime runtime;
//   runtime.RegisterScene(0, BuildStartScene);
//   runtime.Boot(0);
//   runtime.RunFrame(1.0 / 60);               // times in seconds since boot
//
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/component.h"
#include "platform/routine.h"

namespace kv {

using SceneBuilder = std::function<void(Scene&)>;

// Hooks the frame loop offers to whatever drives it (the scenario runner, a viewer).
struct FrameHooks {
  std::function<void()> begin_frame;   // before any component logic: scripted steps
  std::function<void()> before_queue;  // in the every-frame phase, before the work queue drains
  std::function<void()> render;        // the rendering phase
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

  void Created(Component& c);     // queued for Awake
  void Destroying(Component& c);  // OnDisable + OnDestroy, drop its calls and routines
  void Run(Routine::Handle h);    // resumes; destroys it when it ends or was stopped meanwhile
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
