// The season board goes from the backend's callback into the main screen's model without a copy: the
// model holds the very record the listeners were handed.
#include <gtest/gtest.h>

#include "platform/preferences.h"
#include "tests/trivia/screens/screens_fixture.h"
#include "trivia/backend/trivia_backend_data_fetcher.h"

namespace kv::test {
namespace {

class LeaderboardHandover : public SimHarness {};

TEST_F(LeaderboardHandover, TheModelKeepsTheDeliveredBoardAndCopiesAnyOther) {
  trivia::TriviaBackendDataFetcher* backend = nullptr;
  trivia::MainScreen* main = nullptr;
  Boot([&](Scene& s) {
    backend = &s.CreateObject("TriviaBackendDataFetcher").Add<trivia::TriviaBackendDataFetcher>();
    main = &scenes::BuildMainScreen(s);
    s.CreateObject("TriviaMediator").Add<trivia::TriviaMediator>().mainScreen = main;
  });
  Step();
  const LB::LeaderBoardSeason* handed = nullptr;
  bool published = false;  // while the listeners run
  backend->LeaderboardSeasonReceived.Add(nullptr, [&](const LB::LeaderBoardSeason& b) {
    handed = &b;
    published = backend->Delivered(b).get() == &b;
  });

  LB::LeaderBoardSeason board;
  board.Leaders = {{1, "ana", 30, false}, {2, "bo", 20, true}};
  const LB::Leader* first = board.Leaders.data();
  backend->DeliverLeaderboardSeason(std::move(board));
  ASSERT_NE(handed, nullptr);
  EXPECT_TRUE(published);
  const auto& kept = main->GetModel().LeaderBoardSeason;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept.get(), handed);
  EXPECT_EQ(kept->Leaders.data(), first);         // moved, never copied, from the read record
  EXPECT_EQ(backend->Delivered(*kept), nullptr);  // only while it is being delivered

  // A board raised by anyone else through the callback is copied, as before.
  LB::LeaderBoardSeason other;
  other.Leaders = {{1, "cy", 5, false}};
  backend->LeaderboardSeasonReceived(other);
  EXPECT_FALSE(published);
  ASSERT_NE(main->GetModel().LeaderBoardSeason, nullptr);
  EXPECT_NE(main->GetModel().LeaderBoardSeason.get(), &other);
  EXPECT_EQ(main->GetModel().LeaderBoardSeason->Leaders[0].Name, "cy");
}

}  // namespace
}  // namespace kv::test
