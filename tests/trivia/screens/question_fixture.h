// The question screen as the trivia scene builds it, on the simulated platform, beside the pieces it
// talks to: the configuration, the image downloader and the backend client (its ticket exchanged).
//
//   BootScreen();
//   Build(/*round_over=*/false, {ChoiceCard("q1", 4, 1), NumericalCard("q2", "42")});
//   Card(0).OnClickOption(2);
//   Step(2);
//   EXPECT_EQ(AnswerBodies(), ...);
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "media/image_downloader.h"
#include "platform/sim/sim_video.h"
#include "scenes/trivia/trivia_content.h"
#include "tests/support/png.h"
#include "tests/support/sim_harness.h"
#include "trivia/backend/trivia_backend_data_fetcher.h"
#include "trivia/screens/question_card.h"
#include "trivia/screens/question_screen.h"

namespace kv::test {

using trivia::QuestionCard;
using trivia::QuestionCardModel;
using trivia::QuestionScreen;
using trivia::QuestionType;
using trivia::UserSummaryQuestionCard;

inline constexpr const char* kConfigUrl = "https://res.test/lgq/shared/lgq_kwb/Kavori/config.json";
inline constexpr const char* kAnswerUrl = "https://trivia.test/user/answer";
inline constexpr const char* kVideoUrl = "https://res.test/q.mp4";

// A multiple-choice card model with `choices` choices keyed "k0", "k1", ...; `correct` is the slot of
// the correct one (-1: none).
inline QuestionCardModel ChoiceCard(std::string uuid, int choices, int correct = -1,
                                    QuestionType type = QuestionType::Text) {
  QuestionCardModel m;
  m.QuestionUUID = std::move(uuid);
  m.QuestionText = "Who scored?";
  m.QuestionType = type;
  m.PointValue = 10;
  for (int i = 0; i < choices; ++i) {
    trivia::Questions::Choice c;
    c.Key = "k" + std::to_string(i);
    c.Text = "choice " + std::to_string(i);
    c.IsCorrect = i == correct;
    m.Options.push_back(c);
  }
  return m;
}

inline QuestionCardModel NumericalCard(std::string uuid, std::string correct, std::string image = "") {
  QuestionCardModel m;
  m.QuestionUUID = std::move(uuid);
  m.QuestionText = "How many goals?";
  m.QuestionType = QuestionType::Numerical;
  m.IsNumerical = true;
  m.PointValue = 25;
  m.CorrectNumericalAnswer = std::move(correct);
  m.IsMedia = !image.empty();
  m.ImageURL = std::move(image);
  return m;
}

inline std::string PictureName(const Image* image) {
  return image && image->picture() ? image->picture()->name : std::string("<none>");
}
inline bool Shown(const Object* o) {
  return o && o->active();
}
inline bool Shown(const Component* c) {
  return c && c->object().active();
}

class QuestionsTest : public SimHarness {
 protected:
  void SetUp() override {
    sim::SetVideoCatalog({{kVideoUrl, {90, 30}}});
    sim::InstallSimVideoPlayers();
  }
  void TearDown() override {
    SetVideoPlayerFactory(nullptr);
    sim::SetVideoCatalog({});
    SimHarness::TearDown();
  }

  // Boots the scene and runs until the first frames are over and the picks ticket is held.
  void BootScreen(std::string summary_text = "") {
    routes.insert(routes.begin(), Answer("POST", "https://trivia.test/ticket", R"({"Ticket":"PICKS-1"})"));
    routes.push_back(Answer("POST", kAnswerUrl, "{}"));
    routes.push_back(Answer("GET", kConfigUrl, Json{{"trivia", {{"usersummaryText", summary_text}}}}.dump()));
    Boot([this](Scene& s) {
      s.CreateObject("Config").Add<config::Config>();
      s.CreateObject("ImageDownloader").Add<media::ImageDownloader>();
      s.CreateObject("TriviaBackendDataFetcher").Add<trivia::TriviaBackendDataFetcher>();
      screen = &scenes::BuildQuestionScreen(s, nullptr);
    });
    Step(3);
    ASSERT_TRUE(config::Config::Instance->ConfigModel.has_value()) << Stream();
  }

  void Build(bool round_over, std::vector<QuestionCardModel> cards, std::string sponsor = "") {
    auto& model = screen->GetModel();
    model.IsRoundOver = round_over;
    model.SponsorURL = std::move(sponsor);
    model.QuestionsData = std::move(cards);
    screen->SetModel(model);
  }

  QuestionCard& Card(size_t i) const { return *screen->Content->children().at(i)->Get<QuestionCard>(); }
  UserSummaryQuestionCard& Summary() const {
    return *screen->Content->children().back()->Get<UserSummaryQuestionCard>();
  }
  size_t Panels() const { return screen->Content->children().size(); }

  // Bodies of the answer posts sent so far.
  std::vector<Json> AnswerBodies() const {
    std::vector<Json> out;
    for (const Json& r : Requests("POST")) {
      if (r["url"] == kAnswerUrl) out.push_back(Json::parse(r["body"].get<std::string>()));
    }
    return out;
  }

  QuestionScreen* screen = nullptr;
};

}  // namespace kv::test
