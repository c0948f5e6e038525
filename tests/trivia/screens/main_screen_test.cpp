// The main screen and its leaderboard panel, built by the scene's builder and driven as the
// controller drives them: change the model in place, SetModel, UpdateView.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/trivia/screens/screens_fixture.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;

// The rank is passed in rather than derived, so tests can build ties and gaps. The last field is
// false for all leaders made here.
LB::Leader Lead(int rank, std::string name, int points) {
  return {rank, std::move(name), points, false};
}

// prefix + i, built so that GCC 12 raises no false -Wrestrict on `Numbered("p", i)`.
std::string Numbered(const char* prefix, int i) {
  std::string s = prefix;
  s += std::to_string(i);
  return s;
}

// The inner braces build the Ranking, the outer ones the round record around it. SeasonRanking
// does the same for a separate type, so one test can give the two rankings different numbers and
// see which one was shown.
UR::UserRankingRound RoundRanking(int rank, std::string name, int points) {
  return {UR::Ranking{rank, std::move(name), points, false}};
}
UR::UserRankingSeason SeasonRanking(int rank, std::string name, int points) {
  return {UR::Ranking{rank, std::move(name), points, false}};
}

// Looks at direct children only and returns the first match, or null if there is none. A control
// nested deeper has to be looked up from its own parent.
Object* Child(Object& parent, const std::string& name) {
  for (Object* c : parent.children()) {
    if (c->name() == name) return c;
  }
  return nullptr;
}

class MainScreenTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    BootScreens();
  }
  // With no picture set this returns "none", so a failed comparison prints a readable name instead
  // of dereferencing null.
  std::string Picture() const {
    const auto& p = main->toggleImage->picture();
    return p ? p->name : "none";
  }
};

TEST_F(MainScreenTest, FirstFrameShowsTheWeeklyViewTheControllerStartsIn) {
  EXPECT_EQ(main->currentLeaderboardViewState, LeaderboardViewState::Weekly);
  EXPECT_EQ(Picture(), "weeklySelected");
  EXPECT_TRUE(panel->weeklyScroll->object().active());
  EXPECT_FALSE(panel->allSeasonScroll->object().active());
  EXPECT_TRUE(main->weekTransform->active());
  EXPECT_TRUE(main->quizTime->active());  // a new model is PreGame
  EXPECT_FALSE(main->seeYourResults->active());
  EXPECT_FLOAT_EQ(main->screenCG->alpha, 1.f);
  EXPECT_TRUE(main->screenCG->interactable);
}

TEST_F(MainScreenTest, GameStateChoosesTheControlOnOffer) {
  struct Case {
    GameState state;
    bool quiz, results;
  };
  // The fourth case offers neither control: the quiz is over, but the results button stays hidden
  // until the state becomes PostGame.
  const Case cases[] = {{GameState::PreGame, true, false},
                        {GameState::OnGoing, true, false},
                        {GameState::PostGame, false, true},
                        {GameState::PostGameBeforeAnswerReveal, false, false}};
  // All states run first through SetModel, then through UpdateView, because both paths have to
  // switch the controls.
  for (bool via_update_view : {false, true}) {
    for (const Case& c : cases) {
      // GetModel gives a reference to the screen's own model, which is why UpdateView, called
      // without arguments, can see the state changed here.
      auto& m = main->GetModel();
      m.CurrentGameState = c.state;
      if (via_update_view) {
        main->UpdateView();
      } else {
        main->SetModel(m);
      }
      SCOPED_TRACE(std::string(via_update_view ? "UpdateView " : "SetModel ") +
                   std::to_string(static_cast<int>(c.state)));
      EXPECT_EQ(main->quizTime->active(), c.quiz);
      EXPECT_EQ(main->seeYourResults->active(), c.results);
      EXPECT_FALSE(main->postTime->active());
    }
  }
}

TEST_F(MainScreenTest, TheToggleFollowsTheControllersViewAndHidesTheWeekInAllSeason) {
  // Only the controller's field changes here. The model is left alone, so the toggle picture,
  // visible list and week controls must take their view from the controller.
  controller.CurrentLeaderboardGameState = LeaderboardViewState::AllSeason;
  main->UpdateView();
  EXPECT_EQ(main->currentLeaderboardViewState, LeaderboardViewState::AllSeason);
  EXPECT_EQ(Picture(), "allSeasonSelected");
  EXPECT_TRUE(panel->allSeasonScroll->object().active());
  EXPECT_FALSE(panel->weeklyScroll->object().active());
  EXPECT_FALSE(main->weekTransform->active());

  controller.CurrentLeaderboardGameState = LeaderboardViewState::Weekly;
  main->UpdateView();
  EXPECT_EQ(Picture(), "weeklySelected");
  EXPECT_TRUE(panel->weeklyScroll->object().active());
  EXPECT_FALSE(panel->allSeasonScroll->object().active());
  EXPECT_TRUE(main->weekTransform->active());
}

TEST_F(MainScreenTest, WeeklyBoardShowsStandingsByPositionAndTheRoundRanking) {
  auto& m = main->GetModel();
  m.WeekTitle = "Week 3";
  // The ranks 2, 2, 3 differ from the positions 1, 2, 3 on purpose: ann has rank 2 but is expected
  // in the row numbered 1.
  m.LeaderBoardRound = RoundBoard({Lead(2, "ann", 30), Lead(2, "bo", 30), Lead(3, "cy", 12)});
  // The round and season rankings differ in rank and points, so the user row reveals which of them
  // filled it.
  m.UserRoundRanking = RoundRanking(2, "bo", 30);
  m.UserSeasonRanking = SeasonRanking(40, "bo", 300);
  // Taken after boot and just before the call under test, so the log check below covers only what
  // SetModel writes.
  const size_t mark = Mark();
  main->SetModel(m);

  EXPECT_EQ(main->weekText->text(), "Week 3");
  EXPECT_THAT(Shown(*panel->weeklyScroll), ElementsAre("1 ann 30", "2 bo 30", "3 cy 12"));
  EXPECT_THAT(UserRow(), ElementsAre("2", "bo", "30"));
  EXPECT_THAT(LogTexts("", mark), ElementsAre("Weekly", "Setting data for Weekly Data"));
  EXPECT_EQ(panel->model.CurrentLeaderboardViewState, LeaderboardViewState::Weekly);
  EXPECT_EQ(panel->allSeasonScroll->count(), 0);

  // UpdateView always fills the user row from the season ranking.
  main->UpdateView();
  EXPECT_THAT(UserRow(), ElementsAre("40", "bo", "300"));
}

TEST_F(MainScreenTest, AllSeasonViewWithoutItsBoardChangesOnlyStateAndTitle) {
  auto& m = main->GetModel();
  m.LeaderBoardRound = RoundBoard({Lead(1, "ann", 5)});
  m.UserRoundRanking = RoundRanking(1, "ann", 5);
  main->SetModel(m);

  // LeaderBoardSeason is still null at this point, while the season ranking set below is not. The
  // user row must nevertheless keep the weekly values, since it is filled along with a board.
  m.CurrentLeaderboardView = LeaderboardViewState::AllSeason;
  m.CurrentGameState = GameState::PostGame;
  m.WeekTitle = "Week 9";
  m.UserSeasonRanking = SeasonRanking(7, "ann", 70);
  const size_t mark = Mark();
  main->SetModel(m);

  EXPECT_TRUE(main->seeYourResults->active());
  EXPECT_EQ(main->weekText->text(), "Week 9");
  EXPECT_TRUE(LogTexts("", mark).empty());  // the panel was not given a board
  EXPECT_EQ(panel->model.CurrentLeaderboardViewState, LeaderboardViewState::Weekly);
  EXPECT_THAT(Shown(*panel->weeklyScroll), ElementsAre("1 ann 5"));
  EXPECT_EQ(panel->allSeasonScroll->count(), 0);
  EXPECT_THAT(UserRow(), ElementsAre("1", "ann", "5"));
}

TEST_F(MainScreenTest, BoardWithNoLeadersStillReachesThePanelAndEmptiesTheList) {
  auto& m = main->GetModel();
  m.LeaderBoardRound = RoundBoard({Lead(1, "ann", 5), Lead(2, "bo", 4)});
  main->SetModel(m);
  // Confirms that the list really held two rows, so the empty list at the end is a change and not
  // the state it started in.
  ASSERT_EQ(Shown(*panel->weeklyScroll).size(), 2u);

  // As a backend body without leaders reads.
  auto empty = ParseRecord<LB::LeaderBoardRound>(R"({"Leaders": []})");
  ASSERT_TRUE(empty);
  // The model's pointer is replaced with a new record. Boards are shared as const, so a new board
  // is swapped in rather than the old one edited.
  m.LeaderBoardRound = std::make_shared<const LB::LeaderBoardRound>(*empty);
  const size_t mark = Mark();
  main->SetModel(m);
  EXPECT_THAT(LogTexts("", mark), ElementsAre("Weekly", "Setting data for Weekly Data"));
  EXPECT_TRUE(panel->model.LeaderDatas.empty());
  EXPECT_EQ(panel->weeklyScroll->count(), 0);
  EXPECT_TRUE(Shown(*panel->weeklyScroll).empty());
}

TEST_F(MainScreenTest, UserRowFromRankingsWithMissingParts) {
  auto& m = main->GetModel();
  // A board with no leaders is still a board, so SetModel gets as far as the user row in the cases
  // below.
  m.LeaderBoardRound = RoundBoard({});
  main->UpdateView();
  main->SetModel(m);  // no ranking yet: the row stays as the scene built it
  EXPECT_THAT(UserRow(), ElementsAre("", "", ""));

  struct Case {
    const char* body;
    std::vector<std::string> row;
  };
  // Missing text reads as an empty string and missing numbers as 0. An empty body therefore shows
  // "0", "", "0", unlike an absent ranking, which leaves the row blank. Negative points and
  // non-ASCII names pass through unchanged.
  const Case cases[] = {
      {R"({"Ranking": {"Rank": 4, "Points": 9}})", {"4", "", "9"}},  // no name
      {R"({})", {"0", "", "0"}},                                     // no inner record
      {R"({"Ranking": {"Rank": 1, "Name": "zoë", "Points": -2}})", {"1", "zoë", "-2"}},
  };
  for (const Case& c : cases) {
    auto parsed = ParseRecord<UR::UserRankingRound>(c.body);
    ASSERT_TRUE(parsed) << c.body;
    // The cases share one screen, so each must overwrite what the one before left: the second
    // replaces "4" and "9" with zeros.
    m.UserRoundRanking = *parsed;
    main->SetModel(m);
    EXPECT_EQ(UserRow(), c.row) << c.body;
  }
}

TEST_F(MainScreenTest, EachListKeepsItsOwnBoardWhenTheOtherArrives) {
  std::vector<LB::Leader> week, season;
  // The name prefixes and point ranges differ between the boards, so a row filled from the wrong
  // one is recognisable. Weekly points run from 100 down to 71.
  for (int i = 0; i < 30; ++i) week.push_back(Lead(i + 1, Numbered("w", i), 100 - i));
  for (int i = 0; i < 3; ++i) season.push_back(Lead(i + 1, Numbered("s", i), 1000 - i));
  auto& m = main->GetModel();
  m.LeaderBoardRound = RoundBoard(week);
  main->SetModel(m);

  // The season board arrives while the weekly list is the visible one.
  m.LeaderBoardSeason = SeasonBoard(season);
  m.CurrentLeaderboardView = LeaderboardViewState::AllSeason;
  main->SetModel(m);
  // The model's view picks the list that receives the board, while the controller's view, still
  // Weekly, picks the list that is visible.
  EXPECT_TRUE(panel->weeklyScroll->object().active());
  EXPECT_FALSE(panel->allSeasonScroll->object().active());
  EXPECT_THAT(Shown(*panel->allSeasonScroll), ElementsAre("1 s0 1000", "2 s1 999", "3 s2 998"));

  // Scrolling the weekly list fills its new rows from the weekly board, not from the season's three
  // entries (which it would read past).
  panel->weeklyScroll->SetScrollPosition(1e9f);  // to the end
  const auto shown = Shown(*panel->weeklyScroll);
  ASSERT_FALSE(shown.empty());
  // The last rows of the thirty, as many as the list has rows.
  const int first = 30 - static_cast<int>(shown.size());
  // For example, if the list shows 10 rows, first is 20 and the top row reads "21 w20 80":
  // position first + 1, name index first, points 100 - first.
  EXPECT_EQ(shown.front(),
            std::to_string(first + 1) + " w" + std::to_string(first) + " " + std::to_string(100 - first));
  EXPECT_EQ(shown.back(), "30 w29 71");
}

TEST_F(MainScreenTest, HundredThousandLeadersAreViewedNotCopiedAndOnlyShownRowsFilled) {
  std::vector<LB::Leader> leaders;
  for (int i = 0; i < 100000; ++i) leaders.push_back(Lead(i + 1, Numbered("p", i), 100000 - i));
  auto& m = main->GetModel();
  m.LeaderBoardSeason = SeasonBoard(std::move(leaders));
  m.CurrentLeaderboardView = LeaderboardViewState::AllSeason;

  auto& list = *panel->allSeasonScroll;
  int fills = 0;
  auto& counter = rt.scene()->CreateObject("Counter").Add<Spy>();
  // Subscribed before SetModel, because the fills to be counted happen during that call.
  list.onFill.Add(&counter, [&fills](int, Object&) { ++fills; });
  main->SetModel(m);

  // Equality means one fill per row object: no row is filled twice, and none of the entries out of
  // view causes a fill.
  EXPECT_EQ(fills, static_cast<int>(list.rows().size()));
  EXPECT_LT(list.rows().size(), 20u);
  // The count covers the entries of the whole board, not the few row objects that display them.
  EXPECT_EQ(list.count(), 100000);
  // The panel shares the model's record instead of holding a copy of its leaders.
  EXPECT_GT(m.LeaderBoardSeason.use_count(), 1);
  EXPECT_EQ(panel->model.LeaderDatas.size(), 100000u);
  EXPECT_EQ(panel->model.LeaderDatas[99999].Name, "p99999");

  list.SetScrollPosition(1e9f);
  // The last leader has i = 99999, hence position 100000 and 100000 - 99999 = 1 point.
  EXPECT_EQ(Shown(list).back(), "100000 p99999 1");
}

TEST_F(MainScreenTest, ControlsRaiseTheirCallbacksOnlyWhereOffered) {
  std::vector<std::string> raised;
  auto& spy = rt.scene()->CreateObject("Listener").Add<Spy>();
  main->LeaderboardToggle.Add(&spy, [&] { raised.push_back("LeaderboardToggle"); });
  main->LeftClick.Add(&spy, [&] { raised.push_back("LeftClick"); });
  main->RightClick.Add(&spy, [&] { raised.push_back("RightClick"); });
  main->GoToQuestions.Add(&spy, [&] { raised.push_back("GoToQuestions"); });
  main->SeeYourResult.Add(&spy, [&] { raised.push_back("SeeYourResult"); });

  // ASSERT_NE returns from this lambda only, so a missing control records a failure and skips its
  // press, while the test goes on with the next one.
  auto press = [&](Object& parent, const std::string& name) {
    Object* o = Child(parent, name);
    ASSERT_NE(o, nullptr) << name;
    o->Get<Button>()->Press();
  };
  Object& root = main->object();
  press(*main->weekTransform, "LeftButton");
  press(*main->weekTransform, "RightButton");
  press(root, "LeaderboardToggle");
  press(*main->quizTime, "GoToQuestionsButton");
  press(*main->seeYourResults, "SeeYourResultsButton");  // hidden in PreGame: not offered
  EXPECT_THAT(raised, ElementsAre("LeftClick", "RightClick", "LeaderboardToggle", "GoToQuestions"));

  // Cleared so that the second half sees only presses made in PostGame, where the offer is
  // reversed: the questions button is now the hidden one and its press must raise nothing.
  raised.clear();
  main->GetModel().CurrentGameState = GameState::PostGame;
  main->SetModel(main->GetModel());
  press(*main->quizTime, "GoToQuestionsButton");
  press(*main->seeYourResults, "SeeYourResultsButton");
  EXPECT_THAT(raised, ElementsAre("SeeYourResult"));
}

TEST_F(MainScreenTest, ModelAndWidgetsAreReachableByPath) {
  auto& m = main->GetModel();
  m.WeekTitle = "Week 1";
  m.LeaderBoardRound = RoundBoard({Lead(1, "ann", 3), Lead(1, "bo", 3)});
  m.UserRoundRanking = RoundRanking(1, "ann", 3);
  main->SetModel(m);

  // Follows the member names from the main screen, then applies the optional index to the value
  // reached. An unknown name yields a "<missing ...>" string, so the comparison fails and names
  // the broken step. The index must exist, as its result is dereferenced unchecked.
  auto at = [&](std::vector<std::string> path, std::optional<size_t> index = {}) {
    Inspector in = Inspect(*main);
    for (const auto& name : path) {
      auto next = in.member(name);
      if (!next) return Json("<missing " + name + ">");
      in = *next;
    }
    if (index) in = *in.element(*index);
    return in.value();
  };
  EXPECT_EQ(at({"Model", "CurrentGameState"}), "PreGame");
  EXPECT_EQ(at({"Model", "CurrentLeaderboardView"}), "Weekly");
  // No season board was set, and a null record pointer reads as JSON null.
  EXPECT_EQ(at({"Model", "LeaderBoardSeason"}), Json(nullptr));
  EXPECT_EQ(at({"Model", "UserRoundRanking", "Ranking", "Name"}), "ann");
  EXPECT_EQ(at({"Model", "LeaderBoardRound", "Leaders"}, 1)["Name"], "bo");
  EXPECT_EQ(at({"userBoardRow", "Rank", "text"}), "1");
  EXPECT_EQ(at({"weekText", "text"}), "Week 1");
  // The panel's data keeps the given rank, so bo at index 1 still has Rank 1. Comparing the whole
  // object also fixes its set of fields.
  EXPECT_EQ(at({"leaderBoardScreen", "model", "LeaderDatas"}, 1),
            (Json{{"Rank", 1}, {"Name", "bo"}, {"Score", 3}}));
  EXPECT_EQ(at({"leaderBoardScreen", "model", "CurrentLeaderboardViewState"}), "Weekly");
  EXPECT_EQ(at({"weeklySelected"}), "weeklySelected");
  EXPECT_EQ(at({"currentLeaderboardViewState"}), "Weekly");
}

TEST(LeaderDataListTest, EntriesAfterAViewedRecordKeepListOrder) {
  auto board = std::make_shared<const LB::LeaderBoardRound>(LB::LeaderBoardRound{{{1, "a", 9}, {2, "b", 8}}});
  trivia::LeaderDataList list;
  list.AppendLeaders({board, &board->Leaders});
  // An entry of the list's own between two views of the same board: indexes 0 and 1 fall in the
  // first view, 2 is this entry, and 3 and 4 fall in the second view.
  list.push_back({7, "own", 1});
  list.AppendLeaders({board, &board->Leaders});
  // Appending null adds nothing, so the size stays 5.
  list.AppendLeaders(nullptr);
  std::vector<std::string> names;
  for (size_t i = 0; i < list.size(); ++i) names.push_back(list[i].Name);
  EXPECT_THAT(names, ElementsAre("a", "b", "own", "a", "b"));
  EXPECT_EQ(list[1].Score, 8);
  // With five entries the last valid index is 4, so 5 is the first that at() must reject.
  EXPECT_THROW(list.at(5), std::out_of_range);
}

}  // namespace
}  // namespace kv::test
