// The trivia scene's controller: the one component that connects the backend client with the screens.
// It subscribes to every backend callback and to every screen callback; each listener turns one event
// into a change of a screen model or into the next request. It also picks the current round, derives
// its game state from the device clock and moves between the main, question and result screens.
//
//   auto& mediator = obj.Add<kv::trivia::TriviaMediator>();   // after the scene's Config
//   mediator.mainScreen = &main_screen;  ...                   // every reference before creation ends
//   leave_button.onClick.Add(&mediator, [&mediator] { mediator.OnClickLeave(); });
//
// Other components reach it only through `Instance`. It counts the onboarding pictures as the server
// images announce them, and publishes its leaderboard view for the main screen to read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/android.h"
#include "platform/frame_loop.h"
#include "platform/widgets.h"
#include "trivia/backend/records.h"
#include "trivia/screens/game_state.h"

namespace kv {
class PagedScroller;
class PagedContentController;
}  // namespace kv

namespace kv::media {
class ServerLoadImage;
}  // namespace kv::media

namespace kv::trivia {

class MainScreen;
class QuestionScreen;
class ResultScreen;
class UsernameScreen;

inline constexpr const char* kUsernameTakenWarning =
    "Username already taken, please attempt a different username";

class TriviaMediator : public Component {
 public:
  // Scene references.
  MainScreen* mainScreen = nullptr;
  QuestionScreen* questionScreen = nullptr;
  ResultScreen* resultScreen = nullptr;
  FadeGroup* loadingScreen = nullptr;
  FadeGroup* splashScreen = nullptr;  // its object also carries the splash picture's ServerLoadImage
  UsernameScreen* usernameScreen = nullptr;
  FadeGroup* informationScreen = nullptr;     // its object carries the instruction picture's ServerLoadImage
  PagedScroller* questionScroller = nullptr;  // read only for its current panel
  Object* content = nullptr;
  PagedContentController* dynamicController = nullptr;
  media::ServerLoadImage* header = nullptr;

  static inline InstanceSlot<TriviaMediator> Instance;
  bool IsDebug = false;
  int32_t OnBoardingAssetDownloaded = 0;  // the scene's server images add one each as they arrive
  Callback<> OnBoardingAssetDownlaingDone;
  LeaderboardViewState CurrentLeaderboardGameState = LeaderboardViewState::Weekly;
  std::string currentRoundUUID;
  int32_t currentRoundIndex = 0;
  int32_t totalRounds = 0;
  std::optional<Rounds::TriviaRounds> roundModel;
  std::string previousSSOTicket;
  bool questionRequested = false;

  void Awake() override;
  void Start() override;

  // Controls and operations run by name.
  void OnClickLeave();
  void OnClickInformation();
  void OnClickContinueInformation();
  void OnPanelSelected();
  void HideLoading();
  void HideSplash();
  void OnDoneLoading();
  void QuitKavori();
  AndroidObject GetCurrentActivity();

  // Round selection and screen moves.
  void OnRoundsDataReceived(const Rounds::TriviaRounds& rounds);
  void CheckRoundGameState();
  void OnLeftClick();
  void OnRightClick();
  void OnLeaderboardToggle();
  void OnGoToQuestions();
  void OnGoToQuestionsFromResultsScreen();
  void OnSeeYourResults();

  // Start-up and the backend's answers.
  void OnConfigReady();
  void OnBoardingAssetsDone();
  void OnPicksTicketReady();
  void OnNeedsNewUserProfile();
  void OnConfirmUsername(const std::string& name);
  void OnUserAvailableReceived(bool available);
  void OnProfanityError(const std::string& message);
  void OnUserProfilePostSuccessful();
  void OnUserProfileReceived(const UserProfile::UserProfile& profile);
  void OnLeaderboardRoundReceived(const Leaderboard::LeaderBoardRound& board);
  void OnLeaderboardSeasonReceived(const Leaderboard::LeaderBoardSeason& board);
  void OnUserRankingSeasonReceived(const UserRanking::UserRankingSeason& ranking);
  void OnUserRankingRoundReceived(const UserRanking::UserRankingRound& ranking);
  void OnQuestionsReceived(const Questions::TriviaQuestions& questions);
  void OnUserAnswersReceived(const User::UserAnswer& answers);
  void OnBackToLeaderboard();
  void OnResultRankingReceived(const UserRanking::UserRankingRound& ranking);
  void OnCommunitySummaryReceived(const Community::CommunitySummary& summary);

  // The table lives in the source file, where the screen types are complete.
  KV_REFLECT_DECLARE(TriviaMediator)

 private:
  // Steps to the round at `index`, as both step controls do.
  void SelectRound(int32_t index);
  // The game-state rule applied to one round at the current time.
  void ApplyGameState(const Rounds::Round& round);
};

}  // namespace kv::trivia
