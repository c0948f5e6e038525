// Rendering figures, headless on Mesa's llvmpipe at 1080 x 1920 with its thread count fixed:
//   render_batch_ratio  the busiest gallery screen (the most widgets drawn) drawn by the batched
//                       renderer ÷ the same widgets drawn one draw call each (the renderer's batching
//                       switched off: the same vertex buffer, textures and state, nothing else added),
//                       the two taking turns in one loop: the main thread's time to draw the frame
//                       (its wall time less the time it waited in the run queue while other work on
//                       the machine held the core, as the stall figures count it), each frame finished
//                       (glFinish) outside the timing, so that llvmpipe's fill, the same for both and a
//                       phone GPU's work, is left out; target ≤ 0.5
//   render_batch_frame_ratio  the same turns timed to the finished frame, fill included (wall time)
//   draw_calls_max   the most draw calls of any gallery screen (every screenshot of examples/screens)
//   steady_uploads   texture uploads in a frame of the still main screen (after its first frame)
#include <GLES3/gl3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/main_thread_time.h"
#include "bench/summary.h"
#include "platform/device.h"
#include "platform/frame_loop.h"
#include "platform/gles/context.h"
#include "platform/gles/renderer.h"
#include "platform/rendering.h"
#include "platform/runtime.h"
#include "platform/tween.h"
#include "platform/widgets.h"
#include "scenes/trivia/trivia_content.h"
#include "tests/support/gallery.h"
#include "trivia/game/trivia_mediator.h"
#include "trivia/screens/main_screen.h"

namespace {

namespace LB = kv::trivia::Leaderboard;
constexpr int kWidth = 1080, kHeight = 1920;

kv::gles::GlContext* Context() {
  return kv::bench::HeadlessContext();
}

std::shared_ptr<kv::Texture> CameraPicture() {
  auto t = std::make_shared<kv::Texture>();
  t->width = kWidth;
  t->height = kHeight;
  t->rgba.resize(static_cast<size_t>(kWidth) * kHeight * 4);
  for (size_t i = 0; i < t->rgba.size(); i += 4) {
    const size_t p = i / 4;
    t->rgba[i] = static_cast<uint8_t>(p % 251), t->rgba[i + 1] = static_cast<uint8_t>(p / kWidth % 241);
    t->rgba[i + 2] = 90, t->rgba[i + 3] = 255;
  }
  return t;
}

struct Drawn {
  int draw_calls = 0;
};

// Draws one trivia screen as the scene builds it, `state.range` frames of it; reports its draw calls
// and the uploads of its last frame.
void DrawScreen(benchmark::State& state, const std::function<void(kv::Scene&)>& build,
                const std::function<void(kv::Scene&)>& fill = {}) {
  if (!Context()) return state.SkipWithError("no headless GL context");
  kv::bench::QuietDevice device(1767225600000, true);
  kv::SetDevice(&device);
  {
    kv::trivia::TriviaMediator controller;
    kv::trivia::TriviaMediator::Instance.Claim(&controller);
    kv::Runtime runtime;
    kv::TweenEngine tweens(runtime);
    runtime.RegisterScene(0, build);
    runtime.Boot(0);
    runtime.RunFrame(0);
    if (fill) fill(*runtime.scene());
    // Shown, as the user sees the screen once it has faded in.
    for (const auto& object : runtime.scene()->objects()) {
      if (auto* group = object->Get<kv::FadeGroup>(); group && object->parent() == nullptr) group->alpha = 1;
    }
    runtime.RunFrame(1.0 / 60);
    auto renderer = kv::gles::GlesRenderer::Create(kWidth, kHeight);
    if (!renderer.ok()) {
      kv::SetDevice(nullptr);
      return state.SkipWithError(renderer.message().c_str());
    }
    (*renderer)->SetCamera(CameraPicture());
    (void)(*renderer)->Draw(runtime.scene());  // the first frame uploads the pictures and glyphs
    glFinish();
    for (auto _ : state) {
      if (!(*renderer)->Draw(runtime.scene()).ok()) state.SkipWithError("draw failed");
      glFinish();
    }
    state.counters["draw_calls"] = (*renderer)->stats().draw_calls;
    state.counters["uploads"] = (*renderer)->stats().uploads;
  }
  kv::SetDevice(nullptr);
}

void BM_RenderMainScreen(benchmark::State& state) {
  kv::trivia::MainScreen* screen = nullptr;
  DrawScreen(
      state, [&screen](kv::Scene& s) { screen = &kv::scenes::BuildMainScreen(s); },
      [&screen](kv::Scene&) {
        auto board = std::make_shared<LB::LeaderBoardSeason>();
        for (int i = 0; i < 1000; ++i)
          board->Leaders.push_back(
              {i + 1, "player_" + std::to_string(i * 7919 % 100003), (1000 - i) * 3, i == 42});
        kv::trivia::MainScreenModel& model = screen->GetModel();
        model.LeaderBoardSeason = board;
        model.CurrentLeaderboardView = kv::trivia::LeaderboardViewState::AllSeason;
        screen->SetModel(model);
      });
}
BENCHMARK(BM_RenderMainScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every screen of the gallery (the scenarios scripts/screens renders), each drawn as its screenshot
// is taken: the most draw calls any of them needed, and how many screens were drawn.
void BM_RenderGallery(benchmark::State& state) {
  if (!Context()) return state.SkipWithError("no headless GL context");
  std::error_code ec;
  const auto shots =
      std::filesystem::temp_directory_path(ec) / ("kavori-bench-gallery-" + std::to_string(::getpid()));
  int most = -1, screens = 0;
  for (auto _ : state) {
    kv::Status run = kv::test::RunGallery(KAVORI_SOURCE_DIR "/examples/screens", shots.string(),
                                          [&](const std::string&, const kv::Texture&, int draw_calls) {
                                            most = std::max(most, draw_calls);
                                            ++screens;
                                          });
    if (!run) state.SkipWithError(run.message().c_str());
  }
  std::filesystem::remove_all(shots, ec);
  Context();  // each run drew in a context of its own; the next benchmark draws in ours
  if (most < 0) return state.SkipWithError("no gallery screen was drawn");
  state.counters["draw_calls_max"] = most;
  state.counters["screens"] = screens;
}
BENCHMARK(BM_RenderGallery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The gallery's screens, each drawn by a renderer of our own at its screenshot (in the run's context,
// over a camera picture of the screen's size): which scenario and shot draws the most widgets.
struct Busiest {
  std::string scenario, shot;
  int widgets = -1;
};

Busiest FindBusiest(const std::filesystem::path& shots) {
  Busiest busiest;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(KAVORI_SOURCE_DIR "/examples/screens", ec)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const std::string stem = file.stem().string();
    (void)kv::test::RunGallery(KAVORI_SOURCE_DIR "/examples/screens", shots.string(),
                               [&](const std::string& name, const kv::Texture&, int) {
                                 auto renderer =
                                     kv::gles::GlesRenderer::Create(kv::ScreenWidth(), kv::ScreenHeight());
                                 if (!renderer.ok() || !kv::runtime().scene()) return;
                                 if (!(*renderer)->Draw(kv::runtime().scene()).ok()) return;
                                 if ((*renderer)->stats().widgets > busiest.widgets)
                                   busiest = {stem, name, (*renderer)->stats().widgets};
                               },
                               {stem});
  }
  return busiest;
}

// The busiest screen drawn batched and one draw call a widget, in turns (ABBA, so a drift of the
// machine's speed falls on both alike), each frame finished before the next; the same renderer,
// scene and uploaded pictures for both.
void BM_RenderBatchRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  if (!Context()) return state.SkipWithError("no headless GL context");
  std::error_code ec;
  const auto shots =
      std::filesystem::temp_directory_path(ec) / ("kavori-bench-batch-" + std::to_string(::getpid()));
  const Busiest busiest = FindBusiest(shots);
  if (busiest.widgets < 0) {
    std::filesystem::remove_all(shots, ec);
    Context();
    return state.SkipWithError("no gallery screen was drawn");
  }
  // Milliseconds summed over the turns: the main thread's work, its wall time, the finished frame.
  double batched = 0, single = 0, batched_wall = 0, single_wall = 0, batched_frame = 0, single_frame = 0;
  int64_t turns = 0;
  int batched_calls = 0, single_calls = 0, widgets = 0;
  std::string error;
  kv::Status run = kv::test::RunGallery(
      KAVORI_SOURCE_DIR "/examples/screens", shots.string(),
      [&](const std::string& name, const kv::Texture&, int) {
        if (name != busiest.shot) return;
        auto made = kv::gles::GlesRenderer::Create(kv::ScreenWidth(), kv::ScreenHeight());
        if (!made.ok()) {
          error = made.message();
          return;
        }
        auto& renderer = *made;
        renderer->SetCamera(CameraPicture());
        const kv::Scene* scene = kv::runtime().scene();
        auto draw = [&](bool batching) {
          renderer->SetBatching(batching);
          const auto t0 = Clock::now();
          kv::bench::MainThreadTimer timer;
          const bool ok = renderer->Draw(scene).ok();
          const kv::bench::StallSample drawn = timer.Stop();
          glFinish();
          if (!ok) error = "draw failed";
          (batching ? batched : single) += drawn.work_ms;
          (batching ? batched_wall : single_wall) += drawn.wall_ms;
          (batching ? batched_frame : single_frame) +=
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        };
        draw(true);  // uploads the pictures and glyphs
        draw(false);
        batched = single = batched_wall = single_wall = 0;
        batched_frame = single_frame = 0;
        for (auto _ : state) {
          const bool first = turns % 2 == 0;
          for (bool batching : {first, !first, !first, first}) draw(batching);
          ++turns;
        }
        renderer->SetBatching(true);
        (void)renderer->Draw(scene);
        batched_calls = renderer->stats().draw_calls;
        widgets = renderer->stats().widgets;
        renderer->SetBatching(false);
        (void)renderer->Draw(scene);
        single_calls = renderer->stats().draw_calls;
      },
      {busiest.scenario});
  std::filesystem::remove_all(shots, ec);
  Context();  // the run drew in a context of its own; the next benchmark draws in ours
  if (!run) return state.SkipWithError(run.message().c_str());
  if (!error.empty()) return state.SkipWithError(error.c_str());
  if (turns == 0) return state.SkipWithError(("the shot " + busiest.shot + " was not taken").c_str());
  state.SetLabel(busiest.scenario + ": " + busiest.shot);
  auto ms = [&](double total) { return total / (2.0 * static_cast<double>(turns)); };
  state.counters["ratio"] = ms(batched) / ms(single);
  state.counters["wall_ratio"] = ms(batched_wall) / ms(single_wall);
  state.counters["frame_ratio"] = ms(batched_frame) / ms(single_frame);
  state.counters["batched_ms"] = ms(batched);
  state.counters["single_ms"] = ms(single);
  state.counters["batched_wall_ms"] = ms(batched_wall);
  state.counters["single_wall_ms"] = ms(single_wall);
  state.counters["batched_frame_ms"] = ms(batched_frame);
  state.counters["single_frame_ms"] = ms(single_frame);
  state.counters["batched_draw_calls"] = batched_calls;
  state.counters["single_draw_calls"] = single_calls;
  state.counters["widgets"] = widgets;
}
BENCHMARK(BM_RenderBatchRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

double Counter(const kv::bench::Results& r, const std::string& name) {
  auto it = r.find(name);
  return it == r.end() ? std::nan("") : it->second;
}

const bool kRatio = kv::bench::AddFigure("render_batch_ratio", [](const kv::bench::Results& r) {
  return Counter(r, "BM_RenderBatchRatio/iterations:100/real_time#ratio");
});
const bool kFrameRatio = kv::bench::AddFigure("render_batch_frame_ratio", [](const kv::bench::Results& r) {
  return Counter(r, "BM_RenderBatchRatio/iterations:100/real_time#frame_ratio");
});
const bool kDrawCalls = kv::bench::AddFigure("draw_calls_max", [](const kv::bench::Results& r) {
  return Counter(r, "BM_RenderGallery/iterations:1/real_time#draw_calls_max");
});
const bool kUploads = kv::bench::AddFigure("steady_uploads", [](const kv::bench::Results& r) {
  return Counter(r, "BM_RenderMainScreen/real_time#uploads");
});

}  // namespace
