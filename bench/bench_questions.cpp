// Question screen figure: question_build_ms, building the question screen for a round of 50
// questions (SetModel with 50 card models: each card copied from its template, laid out and added to
// the scroller, then the summary card). The round mixes text, picture, video and numerical questions
// with four choices each; the cards are cleared between iterations, outside the timing.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/summary.h"
#include "platform/device.h"
#include "platform/frame_loop.h"
#include "platform/sim/sim_video.h"
#include "platform/tween.h"
#include "scenes/trivia/trivia_content.h"
#include "trivia/screens/question_screen.h"

namespace {

using kv::trivia::QuestionCardModel;
using kv::trivia::QuestionType;

constexpr int kQuestions = 50;

std::vector<QuestionCardModel> Round() {
  static const QuestionType kTypes[] = {QuestionType::Text, QuestionType::Text, QuestionType::Image,
                                        QuestionType::Video, QuestionType::Numerical};
  std::vector<QuestionCardModel> cards;
  for (int i = 0; i < kQuestions; ++i) {
    QuestionCardModel m;
    m.QuestionUUID = "question-" + std::to_string(i);
    m.QuestionText = "Which player scored the opening goal in match " + std::to_string(i) + "?";
    m.QuestionType = kTypes[i % 5];
    m.PointValue = 10;
    if (m.QuestionType == QuestionType::Video)
      m.VideoURL = "https://res.test/video" + std::to_string(i) + ".mp4";
    if (m.QuestionType == QuestionType::Numerical) {
      m.IsNumerical = true;
      m.CorrectNumericalAnswer = "3";
    }
    if (m.QuestionType != QuestionType::Numerical) {
      for (int c = 0; c < 4; ++c)
        m.Options.push_back({"key-" + std::to_string(c), "Player " + std::to_string(c), "", 0, c == 1});
    }
    cards.push_back(std::move(m));
  }
  return cards;
}

void BM_QuestionBuild(benchmark::State& state) {
  kv::bench::QuietDevice device(1767225600000, /*android=*/true);
  kv::SetDevice(&device);
  kv::sim::SetVideoCatalog({{"default", {300, 30}}});
  kv::sim::InstallSimVideoPlayers();
  {
    kv::Runtime runtime;
    kv::TweenEngine tweens(runtime);
    kv::trivia::QuestionScreen* screen = nullptr;
    runtime.RegisterScene(0,
                          [&screen](kv::Scene& scene) { screen = &kv::scenes::BuildQuestionScreen(scene); });
    runtime.Boot(0);
    int64_t frame = 0;
    runtime.RunFrame(static_cast<double>(frame++) / 60.0);
    const std::vector<QuestionCardModel> round = Round();

    for (auto _ : state) {
      // What the controller does when the questions arrive: fill the model in place, then redraw.
      kv::trivia::QuestionsScreenModel& model = screen->GetModel();
      model.IsRoundOver = false;
      model.QuestionsData = round;
      screen->SetModel(model);
      benchmark::DoNotOptimize(screen->Content->children().size());

      state.PauseTiming();
      if (screen->Content->children().size() != kQuestions + 1) state.SkipWithError("wrong number of cards");
      screen->DeleteAllQuestionCards();
      screen->numberOfCards = 0;
      runtime.RunFrame(static_cast<double>(frame++) / 60.0);  // frees the removed cards
      state.ResumeTiming();
    }
  }
  kv::SetVideoPlayerFactory(nullptr);
  kv::sim::SetVideoCatalog({});
  kv::SetDevice(nullptr);
}
BENCHMARK(BM_QuestionBuild)->Unit(benchmark::kMillisecond);

const bool kFigures = kv::bench::AddFigure("question_build_ms", [](const kv::bench::Results& r) {
  return kv::bench::TimeNs(r, "BM_QuestionBuild") / 1e6;
});

}  // namespace
