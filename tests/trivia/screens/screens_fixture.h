// The trivia screens built by the scene's own builders into a test scene on the simulated platform,
// with a controller stand-in that only holds the leaderboard view the main screen reads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/tween.h"
#include "scenes/trivia/trivia_content.h"
#include "tests/support/sim_harness.h"
#include "trivia/game/trivia_mediator.h"
#include "trivia/screens/leaderboard_screen.h"
#include "trivia/screens/main_screen.h"
#include "trivia/screens/result_screen.h"
#include "trivia/screens/username_screen.h"

namespace kv::test {

using trivia::GameState;
using trivia::LeaderboardViewState;
namespace LB = trivia::Leaderboard;
namespace UR = trivia::UserRanking;

inline std::shared_ptr<const LB::LeaderBoardRound> RoundBoard(std::vector<LB::Leader> leaders) {
  return std::make_shared<const LB::LeaderBoardRound>(LB::LeaderBoardRound{std::move(leaders)});
}
inline std::shared_ptr<const LB::LeaderBoardSeason> SeasonBoard(std::vector<LB::Leader> leaders) {
  return std::make_shared<const LB::LeaderBoardSeason>(LB::LeaderBoardSeason{std::move(leaders)});
}

class ScreensTest : public SimHarness {
 protected:
  // What the controller's creation step does: take its slot and publish its leaderboard view.
  void SetUp() override {
    trivia::TriviaMediator::Instance.Claim(&controller);
    trivia::MainScreen::LeaderboardView.Claim(controller, controller.CurrentLeaderboardGameState);
  }

  // Builds the four screens and runs the first frame.
  void BootScreens() {
    Boot([this](Scene& s) {
      main = &scenes::BuildMainScreen(s);
      result = &scenes::BuildResultScreen(s);
      username = &scenes::BuildUsernameScreen(s);
    });
    Step();
    panel = main->leaderBoardScreen;
  }

  // What a list shows: the standing, name and score texts of each visible row, in item order.
  static std::vector<std::string> Shown(const RecyclingListView& list) {
    std::vector<std::pair<int, std::string>> items;
    for (size_t r = 0; r < list.rows().size(); ++r) {
      Object& row = *list.rows()[r];
      if (!row.active() || list.ItemOfRow(r) < 0) continue;
      const auto& cell = *row.Get<trivia::UserScoreTableRow>();
      items.emplace_back(list.ItemOfRow(r),
                         cell.standing->text() + " " + cell.playerName->text() + " " + cell.score->text());
    }
    std::sort(items.begin(), items.end());
    std::vector<std::string> out;
    for (auto& [_, text] : items) out.push_back(text);
    return out;
  }
  std::vector<std::string> UserRow() const {
    const auto& row = *main->userBoardRow;
    return {row.Rank->text(), row.UserName->text(), row.Score->text()};
  }

  // A free-standing controller: the screens reach only its Instance and leaderboard view.
  trivia::TriviaMediator controller;
  trivia::MainScreen* main = nullptr;
  trivia::LeaderBoardScreen* panel = nullptr;
  trivia::ResultScreen* result = nullptr;
  trivia::UsernameScreen* username = nullptr;
};

}  // namespace kv::test
