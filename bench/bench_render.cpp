// Rendering figures, headless on Mesa's llvmpipe at 1080 x 1920 with its thread count fixed:
//   render_ratio     a frame of the trivia main screen showing a 1,000-leader board ÷ one full-screen
//                    textured quad, both finished (glFinish) in the same run
//   draw_calls_max   the most draw calls of any gallery screen (every screenshot of examples/screens)
//   steady_uploads   texture uploads in a frame of the still main screen (after its first frame)
#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/summary.h"
#include "platform/device.h"
#include "platform/frame_loop.h"
#include "platform/gles/context.h"
#include "platform/gles/renderer.h"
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

void BM_RenderFullScreenQuad(benchmark::State& state) {
  if (!Context()) return state.SkipWithError("no headless GL context");
  auto renderer = kv::gles::GlesRenderer::Create(kWidth, kHeight);
  if (!renderer.ok()) return state.SkipWithError(renderer.message().c_str());
  kv::TexturePtr picture = CameraPicture();
  (void)(*renderer)->DrawFullScreenQuad(picture);
  glFinish();
  for (auto _ : state) {
    if (!(*renderer)->DrawFullScreenQuad(picture).ok()) state.SkipWithError("draw failed");
    glFinish();
  }
}
BENCHMARK(BM_RenderFullScreenQuad)->Unit(benchmark::kMillisecond)->UseRealTime();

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

double Counter(const kv::bench::Results& r, const std::string& name) {
  auto it = r.find(name);
  return it == r.end() ? std::nan("") : it->second;
}

const bool kRatio = kv::bench::AddFigure("render_ratio", [](const kv::bench::Results& r) {
  return kv::bench::TimeNs(r, "BM_RenderMainScreen/real_time") /
         kv::bench::TimeNs(r, "BM_RenderFullScreenQuad/real_time");
});
const bool kDrawCalls = kv::bench::AddFigure("draw_calls_max", [](const kv::bench::Results& r) {
  return Counter(r, "BM_RenderGallery/iterations:1/real_time#draw_calls_max");
});
const bool kUploads = kv::bench::AddFigure("steady_uploads", [](const kv::bench::Results& r) {
  return Counter(r, "BM_RenderMainScreen/real_time#uploads");
});

}  // namespace
