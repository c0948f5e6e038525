// A runtime with its tween engine, scenes built from lambdas and frames stepped at k/60 s, plus a
// component whose hooks are lambdas and a trace that the hooks write into.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/frame_loop.h"
#include "platform/http.h"
#include "platform/tween.h"

namespace kv::test {

class Probe : public Component {
 public:
  std::function<void(Probe&)> awake, start, update, destroy, ping, pong;

  void Awake() override { Run(awake); }
  void Start() override { Run(start); }
  void Update() override { Run(update); }
  void OnDestroy() override { Run(destroy); }
  void Ping() { Run(ping); }
  void Pong() { Run(pong); }

  KV_REFLECT(Probe, t.Op("Ping", &Self::Ping); t.Op("Pong", &Self::Pong);)

 private:
  void Run(const std::function<void(Probe&)>& fn) {
    if (fn) fn(*this);
  }
};

class RuntimeFixture : public ::testing::Test {
 protected:
  void SetUp() override { main_queue().Drain(); }
  void TearDown() override { main_queue().Drain(); }

  void OnScene(int index, SceneBuilder builder) { rt.RegisterScene(index, std::move(builder)); }
  // Registers scene 0 and boots it (its components wake before frame 0).
  void Boot(SceneBuilder builder) {
    OnScene(0, std::move(builder));
    rt.Boot(0);
  }
  // A new object holding a Probe.
  static Probe& AddProbe(Scene& scene, const std::string& name) {
    return scene.CreateObject(name).Add<Probe>();
  }
  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) rt.RunFrame(static_cast<double>(next_frame_++) / 60.0);
  }
  // Steps through frame `last` inclusive.
  void StepThrough(int64_t last) {
    while (next_frame_ <= last) Step();
  }
  void Trace(const std::string& what) { trace.push_back(what); }
  std::string At(const std::string& what) const { return what + "@" + std::to_string(rt.frame()); }

  Runtime rt;
  TweenEngine tweens{rt};
  std::vector<std::string> trace;

 private:
  int64_t next_frame_ = 0;
};

}  // namespace kv::test
