// Towel figures: curved_plane_build_us (one build of the curved display plane at quality 40, a
// 40 x 40 grid bent towards the main camera, its arrays reused from the build before), and
// towel_frame_ms / towel_frame_wall_ms: the main thread's cost of one towel frame at 60 frames a
// second (the cloth's fixed steps with their normals, the mesh written, uploaded and its draw
// submitted), as work (wall time less run-queue wait) and as wall time, the mean over 10 s of frames.
// The frame is 64 x 64 pixels and finished outside the measured stretch, so a software renderer's
// fill, which is not a phone's, stays out of the figure.
#include <GLES3/gl3.h>

#include <cmath>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/main_thread_time.h"
#include "bench/summary.h"
#include "platform/cloth.h"
#include "platform/frame_loop.h"
#include "platform/gles/renderer.h"
#include "platform/rendering.h"
#include "towel/curved_plane.h"

namespace {

// The towel scene's cloth as it hangs in front of the camera: 16 x 16 particles over 0.4 x 0.6, its
// picture, the breeze as a child.
void BM_TowelFrame(benchmark::State& state) {
  if (!kv::bench::HeadlessContext()) {
    state.SkipWithError("no headless GL context");
    return;
  }
  kv::bench::QuietDevice quiet;
  kv::SetDevice(&quiet);
  {
    auto renderer = kv::gles::GlesRenderer::Create(64, 64);
    if (!renderer.ok()) {
      state.SkipWithError("renderer set-up failed");
      kv::SetDevice(nullptr);
      return;
    }
    kv::Runtime runtime;
    runtime.RegisterScene(0, [&](kv::Scene& scene) {
      kv::Object& camera = scene.CreateObject("Main Camera");
      camera.set_tag("MainCamera");
      kv::Object& towel = scene.CreateObject("TowelCloth");
      towel.transform().position = {0, 0, 0.85f};
      auto& cloth = towel.Add<kv::Cloth>();
      cloth.columns = cloth.rows = 16;
      cloth.width = 0.4f;
      cloth.height = 0.6f;
      towel.Add<kv::MeshHolder>();
      auto material = std::make_shared<kv::Material>();
      auto picture = std::make_shared<kv::Texture>();
      picture->width = picture->height = 256;
      picture->rgba.assign(static_cast<size_t>(256) * 256 * 4, 200);
      material->SetTexture("_MainTex", picture);
      towel.Add<kv::Renderer>().material = material;
      auto& wind = scene.CreateObject("Wind", &towel).Add<kv::ClothWind>();
      wind.direction = {0.5f, 0, 1};
      wind.strength = 2;
      wind.turbulence = 0.6f;
      wind.frequency = 0.6f;
      wind.gustSize = 0.3f;
      wind.seed = 7;
    });
    runtime.Boot(0);
    (void)(*renderer)->Draw(runtime.scene());  // the first frame uploads the picture
    glFinish();
    int64_t frame = 0;
    double wall_ms = 0;
    for (auto _ : state) {
      const kv::bench::MainThreadTimer timer;
      runtime.RunFrame(static_cast<double>(++frame) / 60);
      if (!(*renderer)->Draw(runtime.scene()).ok()) state.SkipWithError("draw failed");
      const kv::bench::StallSample s = timer.Stop();
      glFinish();
      state.SetIterationTime(s.work_ms / 1000);
      wall_ms += s.wall_ms;
    }
    state.counters["wall_ms"] = wall_ms / static_cast<double>(state.iterations());
  }
  kv::SetDevice(nullptr);
}
BENCHMARK(BM_TowelFrame)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);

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
    AddFigure("curved_plane_build_us",
              [](const auto& r) { return TimeNs(r, "BM_CurvedPlaneBuild") / 1000; }) &&
    AddFigure("towel_frame_ms",
              [](const auto& r) { return TimeNs(r, "BM_TowelFrame/iterations:600/manual_time") / 1e6; }) &&
    AddFigure("towel_frame_wall_ms", [](const auto& r) {
      auto it = r.find("BM_TowelFrame/iterations:600/manual_time#wall_ms");
      return it == r.end() ? std::nan("") : it->second;
    });

}  // namespace
