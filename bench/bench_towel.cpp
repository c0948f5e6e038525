// Towel figures: curved_plane_build_us (one build of the curved display plane at quality 40, a
// 40 x 40 grid bent towards the main camera, its arrays reused from the build before).
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/summary.h"
#include "platform/frame_loop.h"
#include "platform/rendering.h"
#include "towel/curved_plane.h"

namespace {

void BM_CurvedPlaneBuild(benchmark::State& state) {
  kv::bench::QuietDevice quiet;
  kv::SetDevice(&quiet);
  {
    kv::Runtime runtime;
    kv::towel::CurvedPlane* plane = nullptr;
    runtime.RegisterScene(0, [&](kv::Scene& scene) {
      kv::Object& camera = scene.CreateObject("Main Camera");
      camera.set_tag("MainCamera");
      camera.transform().position = {0, 0, -8};
      plane = &scene.CreateObject("VideoSurface").Add<kv::towel::CurvedPlane>();
      plane->quality = 40;
    });
    runtime.Boot(0);  // enabling builds once; every build below reuses its arrays
    for (auto _ : state) {
      plane->UpdatePlane();
      benchmark::DoNotOptimize(plane->vertices.data());
    }
    state.counters["vertices"] = static_cast<double>(plane->vertices.size());
  }
  kv::SetDevice(nullptr);
}
BENCHMARK(BM_CurvedPlaneBuild)->Unit(benchmark::kMicrosecond);

using kv::bench::AddFigure;
using kv::bench::TimeNs;
const bool kFigures =
    AddFigure("curved_plane_build_us", [](const auto& r) { return TimeNs(r, "BM_CurvedPlaneBuild") / 1000; });

}  // namespace
