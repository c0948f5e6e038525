// The result and username screens, and the starting visibility of every screen the builders make.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/trivia/screens/screens_fixture.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;

// Checks the result and username screens by setting their models and fields, pressing their
// buttons and reading back labels, raised events and opened addresses. SetUp builds the screens
// through the scene's own builders, and the first test also covers the starting state of the main
// screen. Browser events are read from the start of the run, so opened addresses add up within a
// test.
class ResultUsernameTest : public ScreensTest {
 protected:
  // The base class must run first: it claims the controller slot and the leaderboard view that the
  // main screen reads once it is built.
  void SetUp() override {
    ScreensTest::SetUp();
    BootScreens();
  }
  std::vector<std::string> Browsed() const {
    std::vector<std::string> out;
    for (const Json& e : Events("browser")) out.push_back(e["url"].get<std::string>());
    return out;
  }
  // Looks through the screen's direct children only and takes the first with that name; a control
  // nested deeper is not found.
  Button& ButtonOf(ui::GameScreen& screen, const std::string& name) {
    for (Object* c : screen.object().children()) {
      if (c->name() == name) return *c->Get<Button>();
    }
    ADD_FAILURE() << "no " << name;
    return *screen.object().Get<Button>();
  }
};

TEST_F(ResultUsernameTest, ScreensStartAsTheFlowExpects) {
  struct Case {
    ui::GameScreen* screen;
    float alpha;
    // Applies to both interactable and blocks_touches: a hidden screen must also let touches
    // through, or it would cover the one in use.
    bool input;
  };
  for (const Case& c : {Case{main, 1, true}, Case{result, 0, false}, Case{username, 0, false}}) {
    SCOPED_TRACE(c.screen->object().name());
    ASSERT_NE(c.screen->screenCG, nullptr);
    EXPECT_EQ(c.screen->screenCG->alpha, c.alpha);
    EXPECT_EQ(c.screen->screenCG->interactable, c.input);
    EXPECT_EQ(c.screen->screenCG->blocks_touches, c.input);
  }
  EXPECT_FALSE(username->warningMessage->object().active());

  // Touches are taken as soon as the screen is asked to show, while the alpha is checked only once
  // the clock reaches 1.0.
  result->ShowScreen();
  EXPECT_TRUE(result->screenCG->blocks_touches);
  RunTo(1.0);
  EXPECT_FLOAT_EQ(result->screenCG->alpha, 1.f);
}

TEST_F(ResultUsernameTest, ResultNumbersFillTheLayoutTheModelSelects) {
  // A reference to the screen's own model, so the edits below change it in place and SetModel then
  // receives that same object.
  auto& m = result->GetModel();
  m.Score = 7;
  m.PlayerAverage = 4;
  m.HighestScore = 12;
  const size_t mark = Mark();
  result->SetModel(m);
  // Drawing the model logs the score and nothing else.
  EXPECT_THAT(LogTexts("", mark), ElementsAre("7"));
  EXPECT_TRUE(result->regular->active());
  EXPECT_FALSE(result->winner->active());
  EXPECT_EQ(result->scoreRegular->text(), "7");
  EXPECT_EQ(result->playerAverage->text(), "4");
  EXPECT_EQ(result->highestScore->text(), "12");

  // A model handed in from elsewhere is stored, then drawn.
  trivia::ResultsScreenModel won;
  won.IsWinner = true;
  won.Score = -3;
  result->SetModel(won);
  EXPECT_EQ(result->GetModel().Score, -3);
  EXPECT_TRUE(result->winner->active());
  EXPECT_FALSE(result->regular->active());
  EXPECT_EQ(result->scoreWinner->text(), "-3");
  // The hidden layout is not rewritten: the winner's -3 goes to scoreWinner, and the regular label
  // keeps the 7 from before.
  EXPECT_EQ(result->scoreRegular->text(), "7");
}

TEST_F(ResultUsernameTest, ResultControlsRaiseGoToQuestionsAndOpenOnlyARealPrize) {
  int raised = 0;
  ButtonOf(*result, "GoToQuestionsButton").Press();  // no listener yet: nothing happens
  auto& spy = rt.scene()->CreateObject("Listener").Add<Spy>();
  result->GoToQuestions.Add(&spy, [&] { ++raised; });
  ButtonOf(*result, "GoToQuestionsButton").Press();
  EXPECT_EQ(raised, 1);

  // A new model has no prize address at all, while the next call tries an empty one. Neither may
  // open the browser.
  result->OnClickUnlockPrize();  // absent
  result->GetModel().PrizeURL = "";
  result->OnClickUnlockPrize();
  EXPECT_TRUE(Browsed().empty());
  // Written straight into the model with no SetModel call: the address is read at the moment of
  // the click.
  result->GetModel().PrizeURL = "https://prize.test/claim";
  result->OnClickUnlockPrize();
  EXPECT_THAT(Browsed(), ElementsAre("https://prize.test/claim"));
}

TEST_F(ResultUsernameTest, ConfirmSendsTheFieldTextUnchangedIncludingEmpty) {
  std::vector<std::string> confirmed;
  auto& spy = rt.scene()->CreateObject("Listener").Add<Spy>();
  username->ConfirmUsername.Add(&spy, [&](const std::string& name) { confirmed.push_back(name); });

  Button& confirm = ButtonOf(*username, "ConfirmButton");
  // Pressed before anything is typed, so the first name sent is the empty string.
  confirm.Press();
  // The spaces at both ends must survive, since the screen passes the text on without trimming it.
  username->usernameInput->Type("  Bob ");
  confirm.Press();
  EXPECT_THAT(confirmed, ElementsAre("", "  Bob "));
  EXPECT_EQ(username->GetUserNameInput(), "  Bob ");
}

TEST_F(ResultUsernameTest, WarningsStayShownAndClearOnlyEmptiesTheField) {
  username->usernameInput->Type("taken");
  username->SetActiveWarningMessage(true, "Username already taken, please attempt a different username");
  EXPECT_TRUE(username->warningMessage->object().active());

  // Clearing touches the input and leaves the warning and its text, so the player can still read
  // why the name was refused.
  ButtonOf(*username, "ClearButton").Press();
  EXPECT_EQ(username->GetUserNameInput(), "");
  EXPECT_TRUE(username->warningMessage->object().active());
  EXPECT_EQ(username->warningMessage->text(), "Username already taken, please attempt a different username");

  // A refusal from the word filter replaces the text; hiding keeps the last one.
  username->SetActiveWarningMessage(true, "Please choose another name");
  EXPECT_EQ(username->warningMessage->text(), "Please choose another name");
  username->SetActiveWarningMessage(false, "");
  EXPECT_FALSE(username->warningMessage->object().active());
}

}  // namespace
}  // namespace kv::test
