// Runtime figures: frame_us (one frame with 1,000 components that each read a preference, 500
// running tweens and 500 pending delayed calls), frame_cost_linearity (the same frame at twice those
// counts divided by twice the base frame: 1.0 is linear) and pref_read_ns.
#include <benchmark/benchmark.h>

#include "bench/summary.h"
#include "platform/frame_loop.h"
#include "platform/preferences.h"
#include "platform/tween.h"

namespace {

// The frame benchmark fills a scene with these components, so a frame's cost includes one
// preference read through the global store for each of them. Half of them also carry a running
// tween and a pending delayed call to the empty method, which is registered by name so that Invoke
// can find it.
class PrefReader : public kv::Component {
 public:
  int32_t last = 0;
  void Update() override { last = kv::prefs().GetInt("scene_id", -1); }
  void Waiting() {}
  KV_REFLECT(PrefReader, t.Op("Waiting", &Self::Waiting);)
};

void BM_Frame(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  kv::Preferences prefs;
  prefs.HostSet("scene_id", 3);
  // Set before the runtime exists and cleared after the inner scope has destroyed it, because
  // Update reads through this global pointer.
  kv::SetPrefs(&prefs);
  {
    kv::Runtime runtime;
    kv::TweenEngine tweens(runtime);
    runtime.RegisterScene(0, [scale](kv::Scene& scene) {
      for (int i = 0; i < 1000 * scale; ++i) {
        scene.CreateObject("reader" + std::to_string(i)).Add<PrefReader>();
      }
    });
    runtime.Boot(0);
    auto readers = runtime.FindComponents("PrefReader");
    for (int i = 0; i < 500 * scale; ++i) {
      auto* c = readers[static_cast<size_t>(i)];
      // The tween's duration and the call's delay lie far beyond the simulated time the loop
      // reaches, so the load stays constant from frame to frame.
      kv::tween::Scale(c->object(), {2, 2, 2}, 1e6f);
      c->Invoke("Waiting", 1e9);
    }
    int64_t frame = 0;
    for (auto _ : state) {
      // Time comes from the frame counter, not the clock: frame 60 is always 1.0, however long the
      // frames take.
      runtime.RunFrame(static_cast<double>(frame++) / 60.0);
    }
    state.counters["tweens"] = static_cast<double>(kv::tween::Running());
  }
  kv::SetPrefs(nullptr);
}
// The argument becomes part of the name, giving the BM_Frame/1 and BM_Frame/2 that the figures
// look up.
BENCHMARK(BM_Frame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_PrefRead(benchmark::State& state) {
  kv::Preferences prefs;
  for (int i = 0; i < 20; ++i) prefs.HostSet("key" + std::to_string(i), i);
  prefs.HostSet("scene_id", 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(prefs.GetInt("scene_id", -1));
  }
}
BENCHMARK(BM_PrefRead);

using kv::bench::AddFigure;
using kv::bench::TimeNs;
// If BM_Frame/1 takes 400 us and BM_Frame/2 takes 900 us, the linearity is 900 / 800 = 1.125.
const bool kFigures =
    AddFigure("frame_us", [](const auto& r) { return TimeNs(r, "BM_Frame/1") / 1000; }) &&
    AddFigure("frame_cost_linearity",
              [](const auto& r) { return TimeNs(r, "BM_Frame/2") / (2 * TimeNs(r, "BM_Frame/1")); }) &&
    AddFigure("pref_read_ns", [](const auto& r) { return TimeNs(r, "BM_PrefRead"); });

}  // namespace
