// A trivia scene reduced to the backend client plus a listener on every callback, on the scripted
// network. The ticket exchange answers "PICKS-1" unless a test routes /ticket itself first.
#pragma once

#include <string>
#include <vector>

#include "tests/support/sim_harness.h"
#include "trivia/backend/trivia_backend_data_fetcher.h"

namespace kv::test {

using trivia::TriviaBackendDataFetcher;

inline constexpr const char* kServer = "https://trivia.test";
inline constexpr const char* kSso = "SSO-1";
inline constexpr const char* kPicks = "PICKS-1";

class BackendTest : public SimHarness {
 protected:
  // Boots the client; `ready_listener`: whether anyone listens to PicksTicketReady (the game flow
  // does), which is what marks the picks details ready.
  void BootBackend(bool ready_listener = true) {
    routes.push_back(
        Answer("POST", std::string(kServer) + "/ticket", R"({"Ticket":"PICKS-1","ValidSpan":60})"));
    if (sso) store.HostSet("sso_ticket", *sso);
    Boot([this, ready_listener](Scene& s) {
      s.CreateObject("TriviaBackendDataFetcher").Add<TriviaBackendDataFetcher>();
      s.CreateObject("Listener").Add<Spy>().start = [this, ready_listener](Spy& spy) {
        Subscribe(spy, ready_listener);
      };
    });
  }

  // Boots and runs until the exchange has been answered.
  void BootExchanged() {
    BootBackend();
    for (int i = 0; i < 10 && !fetcher()->isPicksDetailsReady; ++i) Step();
    ASSERT_TRUE(fetcher()->isPicksDetailsReady) << Stream();
    calls.clear();
  }

  TriviaBackendDataFetcher* fetcher() const { return TriviaBackendDataFetcher::Instance.get(); }

  void Subscribe(Spy& spy, bool ready_listener) {
    auto* f = fetcher();
    auto note = [this](std::string what) { calls.push_back(std::move(what)); };
    f->RoundsReceived.Add(&spy, [=](const auto&) { note("RoundsReceived"); });
    f->QuestionsReveived.Add(&spy, [=](const auto&) { note("QuestionsReveived"); });
    f->UserAnswersReceived.Add(&spy, [=](const auto&) { note("UserAnswersReceived"); });
    f->UserSummaryReceived.Add(&spy, [=](const auto&) { note("UserSummaryReceived"); });
    f->CommunitySummaryReceived.Add(&spy, [=](const auto&) { note("CommunitySummaryReceived"); });
    f->LeaderboardRoundReceived.Add(&spy, [=](const trivia::Leaderboard::LeaderBoardRound& b) {
      note("LeaderboardRoundReceived(" + (b.Leaders.empty() ? std::string() : b.Leaders[0].Name) + ")");
    });
    f->LeaderboardSeasonReceived.Add(&spy, [=](const trivia::Leaderboard::LeaderBoardSeason& b) {
      note("LeaderboardSeasonReceived(" + std::to_string(b.Leaders.size()) + ")");
    });
    f->UserRankingSeasonReveived.Add(&spy, [=](const auto&) { note("UserRankingSeasonReveived"); });
    f->UserRankingRoundReceived.Add(&spy, [=](const auto&) { note("UserRankingRoundReceived"); });
    f->UserProfileReceived.Add(&spy, [=](const trivia::UserProfile::UserProfile& p) {
      note("UserProfileReceived(" + p.Profile.UserName + ")");
    });
    f->UserProfilePostSuccessful.Add(&spy, [=] { note("UserProfilePostSuccessful"); });
    f->UserAvailableReceived.Add(
        &spy, [=](bool a) { note(std::string("UserAvailableReceived(") + BoolText(a) + ")"); });
    f->ProfanityError.Add(&spy, [=](const std::string& title) { note("ProfanityError(" + title + ")"); });
    f->NeedsNewUserProfile.Add(&spy, [=] { note("NeedsNewUserProfile"); });
    // Raised on the answer's worker; the lock-step workers run while the main thread waits.
    f->RequestPosted.Add(&spy, [=](bool ok) { note(std::string("RequestPosted(") + BoolText(ok) + ")"); });
    if (ready_listener) f->PicksTicketReady.Add(&spy, [=] { note("PicksTicketReady"); });
  }

  std::optional<std::string> sso = std::string(kSso);
  std::vector<std::string> calls;
};

}  // namespace kv::test
