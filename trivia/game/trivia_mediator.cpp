/*
 * Runs the trivia scene as a chain of callbacks, each of which changes a screen model, fades an
 * overlay or sends the next request. Awake takes the instance slot and hooks the image and config
 * events; Start settles whose name is stored, then subscribes to the backend and the screens. A
 * ready ticket leads to the profile, the profile to OnDoneLoading, and the rounds answer to the
 * current round's board and ranking. The fields currentRoundUUID, currentRoundIndex and roundModel
 * carry the chosen round to later requests. Handlers write through the reference from GetModel,
 * and many then pass it to SetModel.
 */
#include "trivia/game/trivia_mediator.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include <openssl/evp.h>

#include "config/config.h"
#include "host/host_bridge.h"
#include "media/server_load_image.h"
#include "platform/device.h"
#include "platform/json.h"
#include "platform/paged_scroller.h"
#include "platform/preferences.h"
#include "platform/tween.h"
#include "trivia/backend/trivia_backend_data_fetcher.h"
#include "trivia/screens/main_screen.h"
#include "trivia/screens/question_screen.h"
#include "trivia/screens/result_screen.h"
#include "trivia/screens/username_screen.h"

namespace kv::trivia {
namespace {

// Start sets this timer before it looks for a backend, so the loading overlay fades even if no
// profile answer comes.
constexpr float kLoadingFallbackSeconds = 10;
constexpr float kHideLoadingSeconds = 3;
// Counted from HideLoading, not from start-up. After OnDoneLoading the loading overlay starts to
// fade at 3 s and the splash at 4.5 s, ending at 5 s, unless another timer has started them
// sooner.
constexpr float kHideSplashSeconds = 1.5f;
constexpr float kOverlayFadeSeconds = 0.5f;
// Matches the header, splash and instruction pictures that OnConfigReady gives addresses to.
// OnBoardingAssetsDone tests for equality, so a change in the number of pictures must be made here
// too.
constexpr int32_t kOnBoardingAssets = 3;

// Looks the backend up on each call instead of keeping a pointer. The result can be null, so
// callers test it first.
TriviaBackendDataFetcher* Backend() {
  return TriviaBackendDataFetcher::Instance.get();
}

// Current UTC time in whole milliseconds, compared with round times as a floating-point number.
double NowMs() {
  // A double holds whole numbers exactly up to 2^53, about 9.0e15. Present-day UTC milliseconds
  // are near 1.7e12, so the conversion loses nothing.
  return static_cast<double>(UtcNowMs());
}

std::string RecordText(const auto& record) {
  return ToJson(record).dump();
}

// An earlier build kept "sha256:" and the ticket's hex SHA-256 in "previous_sso_ticket" in place of
// the ticket. Such a value still names its ticket: the fan who wrote it is no new fan.
std::string LegacyTicketDigest(const std::string& ticket) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // EVP_Digest returns 1 on success. The empty string given on failure cannot equal a stored value
  // that starts with "sha256:", so a failed digest counts as a different ticket.
  if (EVP_Digest(ticket.data(), ticket.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) return {};
  std::string out = "sha256:";
  for (unsigned int i = 0; i < size; ++i) {
    char hex[3];
    // Two digits and the closing null fill the three characters. The zero padding matters: byte 10
    // must give "0a", not "a", for the text to keep its 64 digits after the prefix.
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

// Two empty strings count as the same ticket, so a start without a ticket and without a stored one
// keeps the name. Start writes the preference only on a mismatch, so a stored digest that matches
// stays in its old form.
bool SameTicket(const std::string& ticket, const std::string& previous) {
  if (previous == ticket) return true;
  // The prefix is tested before the digest is computed, so ordinary stored tickets cost no
  // hashing.
  return !ticket.empty() && previous.starts_with("sha256:") && previous == LegacyTicketDigest(ticket);
}

// A question whose choice list is absent gets no card. A record that cannot tell an absent list from
// an empty one gives every question a card.
template <class Question>
bool HasChoiceList(const Question& q) {
  // The branch is chosen at compile time, since has_value would not compile for a plain vector.
  if constexpr (IsOptional<std::remove_cvref_t<decltype(q.Choices)>>::value) {
    return q.Choices.has_value();
  } else {
    return true;
  }
}
// Call this only after HasChoiceList has returned true, because dereferencing an empty optional is
// undefined. The result refers into the question and lives no longer than it does.
template <class Question>
const std::vector<Questions::Choice>& ChoiceList(const Question& q) {
  if constexpr (IsOptional<std::remove_cvref_t<decltype(q.Choices)>>::value) {
    return *q.Choices;
  } else {
    return q.Choices;
  }
}

}  // namespace

// ---- A. Creation ----------------------------------------------------------------------------

void TriviaMediator::Awake() {
  // The claim comes first because both the test below and the image listener ask who holds the
  // slot.
  Instance.Claim(this);
  // Only the controller in the slot counts the pictures and answers the main screen, as if each
  // server image and the main screen looked the controller up themselves.
  if (Instance.get() == this) MainScreen::LeaderboardView.Claim(*this, CurrentLeaderboardGameState);
  media::ServerLoadImage::ImageArrived.Add(this, [this] {
    // The slot is tested when a picture arrives, not when the listener is added, so a controller
    // outside the slot leaves its own count unchanged.
    if (Instance.get() != this) return;
    ++OnBoardingAssetDownloaded;
    Log("On Boarding Asset: " + std::to_string(OnBoardingAssetDownloaded));
  });
  IsDebug = false;
  // Added now, so it runs before the image downloader's listener (added on its first frame) and the
  // three addresses are set before any of the pictures can arrive.
  if (config::Config* config = config::Config::Instance.get()) {
    config->ConfigReady.Add(this, [this] { OnConfigReady(); });
  }
}

// Needs a live Config instance, which holds when the config's own callback runs it. Without a
// model the picture addresses stay as they were.
void TriviaMediator::OnConfigReady() {
  const auto& model = config::Config::Instance->ConfigModel;
  if (!model) return;
  if (header) header->ImageURL = model->trivia.header;
  if (splashScreen) {
    // The fade group and its picture sit on the same object, so the image is looked up from there
    // and may be absent.
    if (auto* image = splashScreen->object().Get<media::ServerLoadImage>())
      image->ImageURL = model->trivia.splash;
  }
  if (informationScreen) {
    if (auto* image = informationScreen->object().Get<media::ServerLoadImage>()) {
      image->ImageURL = model->trivia.instruction;
    }
  }
}

// ---- B. First frame -------------------------------------------------------------------------

void TriviaMediator::Start() {
  Invoke("HideLoading", kLoadingFallbackSeconds);
  OnBoardingAssetDownlaingDone.Add(this, [this] { OnBoardingAssetsDone(); });

  // Another fan signed in (or a ticket is seen for the first time): the stored name is not theirs.
  const std::string ticket = prefs().GetString("sso_ticket", "");
  if (!SameTicket(ticket, prefs().GetString("previous_sso_ticket", ""))) {
    prefs().SetString("kavori_username", "NA");
    // Storing the ticket makes the next start with it count as the same fan. For example, ""
    // stored and "T1" now resets the name to "NA"; a second start with "T1" leaves the name alone.
    prefs().SetString("previous_sso_ticket", ticket);
  }
  // The ticket check above works without a backend. Without one Start ends here, so the screens'
  // callbacks are not connected either, and only the timer and listener set earlier remain.
  TriviaBackendDataFetcher* backend = Backend();
  if (!backend) {
    LogError("No trivia backend in the scene");
    return;
  }
  backend->SSOTicket = ticket;

  // The order matters where two listeners share one callback (rows 11 and 21).
  backend->PicksTicketReady.Add(this, [this] { OnPicksTicketReady(); });
  backend->NeedsNewUserProfile.Add(this, [this] { OnNeedsNewUserProfile(); });
  if (usernameScreen) {
    usernameScreen->ConfirmUsername.Add(this, [this](const std::string& name) { OnConfirmUsername(name); });
  }
  backend->UserAvailableReceived.Add(this, [this](bool available) { OnUserAvailableReceived(available); });
  backend->ProfanityError.Add(this, [this](const std::string& message) { OnProfanityError(message); });
  backend->UserProfilePostSuccessful.Add(this, [this] { OnUserProfilePostSuccessful(); });
  backend->UserProfileReceived.Add(this,
                                   [this](const UserProfile::UserProfile& p) { OnUserProfileReceived(p); });
  backend->LeaderboardRoundReceived.Add(
      this, [this](const Leaderboard::LeaderBoardRound& b) { OnLeaderboardRoundReceived(b); });
  backend->LeaderboardSeasonReceived.Add(
      this, [this](const Leaderboard::LeaderBoardSeason& b) { OnLeaderboardSeasonReceived(b); });
  backend->UserRankingSeasonReveived.Add(
      this, [this](const UserRanking::UserRankingSeason& r) { OnUserRankingSeasonReceived(r); });
  backend->UserRankingRoundReceived.Add(
      this, [this](const UserRanking::UserRankingRound& r) { OnUserRankingRoundReceived(r); });
  backend->RoundsReceived.Add(this, [this](const Rounds::TriviaRounds& r) { OnRoundsDataReceived(r); });
  if (mainScreen) {
    mainScreen->LeaderboardToggle.Add(this, [this] { OnLeaderboardToggle(); });
    mainScreen->LeftClick.Add(this, [this] { OnLeftClick(); });
    mainScreen->RightClick.Add(this, [this] { OnRightClick(); });
    mainScreen->GoToQuestions.Add(this, [this] { OnGoToQuestions(); });
    mainScreen->SeeYourResult.Add(this, [this] { OnSeeYourResults(); });
  }
  backend->QuestionsReveived.Add(this,
                                 [this](const Questions::TriviaQuestions& q) { OnQuestionsReceived(q); });
  backend->UserAnswersReceived.Add(this, [this](const User::UserAnswer& a) { OnUserAnswersReceived(a); });
  if (questionScreen) questionScreen->BackToLeaderboard.Add(this, [this] { OnBackToLeaderboard(); });
  // This is the second listener on the callback: one round ranking updates the main screen's model
  // and also the result screen's score. The request made in OnSeeYourResults therefore refreshes
  // both.
  backend->UserRankingRoundReceived.Add(
      this, [this](const UserRanking::UserRankingRound& r) { OnResultRankingReceived(r); });
  backend->CommunitySummaryReceived.Add(
      this, [this](const Community::CommunitySummary& s) { OnCommunitySummaryReceived(s); });
  if (resultScreen) resultScreen->GoToQuestions.Add(this, [this] { OnGoToQuestionsFromResultsScreen(); });
}

void TriviaMediator::OnBoardingAssetsDone() {
  // Acts at a count of exactly 3. At any other count the overlay is left to the timers set
  // elsewhere.
  if (OnBoardingAssetDownloaded == kOnBoardingAssets) Invoke("HideLoading", kHideLoadingSeconds);
}

// ---- Controls -------------------------------------------------------------------------------

void TriviaMediator::OnClickLeave() {
  QuitKavori();
}

void TriviaMediator::OnClickInformation() {
  if (!informationScreen) return;
  tween::Alpha(*informationScreen, 1, kOverlayFadeSeconds);
  // The touch flags switch at once while the fade takes half a second. The panel takes touches
  // from the start of its fade-in, and OnClickContinueInformation releases them at the start of
  // the fade-out.
  informationScreen->blocks_touches = true;
  informationScreen->interactable = true;
}

void TriviaMediator::OnClickContinueInformation() {
  if (!informationScreen) return;
  tween::Alpha(*informationScreen, 0, kOverlayFadeSeconds);
  informationScreen->blocks_touches = false;
  informationScreen->interactable = false;
}

void TriviaMediator::OnPanelSelected() {
  Log("Current Pannel" + std::to_string(questionScroller ? questionScroller->CurrentPanel() : 0));
}

void TriviaMediator::QuitKavori() {
  host::QuitKavori();
}

AndroidObject TriviaMediator::GetCurrentActivity() {
  return host::GetCurrentActivity();
}

// ---- F. Overlays ----------------------------------------------------------------------------

void TriviaMediator::HideLoading() {
  if (loadingScreen) tween::Alpha(*loadingScreen, 0, kOverlayFadeSeconds);
  // Set even when there is no loading overlay, since the splash still has to go. Several paths
  // schedule HideLoading, so it can run more than once; a repeat fades towards the same 0.
  Invoke("HideSplash", kHideSplashSeconds);
}

void TriviaMediator::HideSplash() {
  if (splashScreen) tween::Alpha(*splashScreen, 0, kOverlayFadeSeconds);
}

// ---- C, D, E. Session, profile, username, end of loading -----------------------------------

void TriviaMediator::OnPicksTicketReady() {
  if (TriviaBackendDataFetcher* backend = Backend()) backend->GetUserProfile();
}

// A new fan chooses a name before anything else is loaded: OnDoneLoading is not called here but
// after the profile has been posted. The delayed HideLoading then uncovers the username screen.
void TriviaMediator::OnNeedsNewUserProfile() {
  if (usernameScreen) usernameScreen->ShowScreen();
  Invoke("HideLoading", kHideLoadingSeconds);
}

void TriviaMediator::OnConfirmUsername(const std::string& name) {
  // Only asks whether the name is free. It is stored once OnUserAvailableReceived gets a positive
  // answer.
  if (TriviaBackendDataFetcher* backend = Backend()) backend->PostUserAvailable(name);
}

void TriviaMediator::OnUserAvailableReceived(bool available) {
  TriviaBackendDataFetcher* backend = Backend();
  if (!usernameScreen || !backend) return;
  if (!available) {
    usernameScreen->SetActiveWarningMessage(true, kUsernameTakenWarning);
    return;
  }
  // The field as it reads now: the user may have typed on while the answer was on its way.
  prefs().SetString("kavori_username", usernameScreen->GetUserNameInput());
  // No name is passed along, so the preference is written before this call.
  backend->CreateNewUserProfile();
}

void TriviaMediator::OnProfanityError(const std::string& message) {
  if (usernameScreen) usernameScreen->SetActiveWarningMessage(true, message);
}

void TriviaMediator::OnUserProfilePostSuccessful() {
  if (usernameScreen) usernameScreen->HideScreen();
  OnDoneLoading();
}

void TriviaMediator::OnUserProfileReceived(const UserProfile::UserProfile& profile) {
  // A profile without a name is treated as unfinished. The rounds and season data wait until a
  // name has been confirmed and posted.
  if (profile.Profile.UserName.empty()) {
    if (usernameScreen) usernameScreen->ShowScreen();
    return;
  }
  if (usernameScreen) usernameScreen->HideScreen();
  OnDoneLoading();
}

void TriviaMediator::OnDoneLoading() {
  if (TriviaBackendDataFetcher* backend = Backend()) {
    // The season requests need no round. The round's own board and ranking do, so
    // OnRoundsDataReceived asks for them once it knows the UUID.
    backend->GetRounds();
    backend->GetLeaderboardSeason();
    backend->GetUserRankingSeason();
  }
  // Both callers in this file have already hidden the screen; this covers a run through the
  // operation registered under this name.
  if (usernameScreen) usernameScreen->HideScreen();
  Invoke("HideLoading", kHideLoadingSeconds);
}

// ---- Leaderboards and rankings --------------------------------------------------------------

namespace {

// The board as the model keeps it: the backend's own shared board when it is the one being delivered
// (no copy of a list that may hold 800,000 leaders), else a copy.
template <class Board>
std::shared_ptr<const Board> Kept(const Board& board) {
  if (TriviaBackendDataFetcher* backend = Backend()) {
    // The model outlives the callback, so it must hold an owner and not just the reference. The
    // board is const because the backend may share it. A null result here, or no backend, leads to
    // the full copy below.
    if (std::shared_ptr<const Board> shared = backend->Delivered(board)) return shared;
  }
  return std::make_shared<const Board>(board);
}

}  // namespace

void TriviaMediator::OnLeaderboardRoundReceived(const Leaderboard::LeaderBoardRound& board) {
  if (!mainScreen) return;
  MainScreenModel& model = mainScreen->GetModel();
  model.LeaderBoardRound = Kept(board);
  // Marks which board has just arrived. The user's own choice is kept separately in
  // CurrentLeaderboardGameState, which this handler leaves alone.
  model.CurrentLeaderboardView = LeaderboardViewState::Weekly;
  mainScreen->SetModel(model);
}

void TriviaMediator::OnLeaderboardSeasonReceived(const Leaderboard::LeaderBoardSeason& board) {
  if (!mainScreen) return;
  MainScreenModel& model = mainScreen->GetModel();
  model.LeaderBoardSeason = Kept(board);
  model.CurrentLeaderboardView = LeaderboardViewState::AllSeason;
  mainScreen->SetModel(model);
}

void TriviaMediator::OnUserRankingSeasonReceived(const UserRanking::UserRankingSeason& ranking) {
  if (!mainScreen) return;
  MainScreenModel& model = mainScreen->GetModel();
  model.UserSeasonRanking = ranking;
  Log(ranking.Ranking.Name);
  mainScreen->SetModel(model);
}

void TriviaMediator::OnUserRankingRoundReceived(const UserRanking::UserRankingRound& ranking) {
  if (!mainScreen) return;
  MainScreenModel& model = mainScreen->GetModel();
  model.UserRoundRanking = ranking;
  mainScreen->SetModel(model);
}

// The ranking and the community summary may arrive in either order. Each handler writes only its
// own fields of the shared result model, so neither undoes the other.
void TriviaMediator::OnResultRankingReceived(const UserRanking::UserRankingRound& ranking) {
  if (!resultScreen) return;
  ResultsScreenModel& model = resultScreen->GetModel();
  model.Score = ranking.Ranking.Points;
  resultScreen->SetModel(model);
}

void TriviaMediator::OnCommunitySummaryReceived(const Community::CommunitySummary& summary) {
  if (!resultScreen) return;
  ResultsScreenModel& model = resultScreen->GetModel();
  model.PlayerAverage = summary.RoundStats.AveragePoints;
  model.HighestScore = summary.RoundStats.HighestStreakPoints;
  resultScreen->SetModel(model);
}

// ---- Rounds and game state ------------------------------------------------------------------

void TriviaMediator::OnRoundsDataReceived(const Rounds::TriviaRounds& rounds) {
  Log(RecordText(rounds));
  // An empty list leaves no current round: nothing to request, the state stays as it is.
  TriviaBackendDataFetcher* backend = Backend();
  if (rounds.Rounds.empty() || !backend) return;
  // The backend's order decides, not the times: the last round is the current one.
  const Rounds::Round& current = rounds.Rounds.back();
  // The list is copied because the step controls and CheckRoundGameState read it long after this
  // callback has ended.
  roundModel = rounds;
  currentRoundUUID = current.UUID;
  backend->GetLeaderboardRound(currentRoundUUID);
  // With three rounds the index is 2 and the total 3. The empty list was turned away above, so the
  // index cannot become -1 here.
  currentRoundIndex = static_cast<int32_t>(rounds.Rounds.size()) - 1;
  totalRounds = static_cast<int32_t>(rounds.Rounds.size());
  // Title and game state are written straight into the model. The SetModel call is left to the
  // handlers of the board and ranking requested here.
  if (mainScreen) mainScreen->GetModel().WeekTitle = current.Title;
  if (questionScreen) questionScreen->GetModel().SponsorURL = rounds.SeasonPrizeImageUrl;
  Log("Current UUID: " + currentRoundUUID);
  backend->GetUserRankingRound(currentRoundUUID);
  ApplyGameState(roundModel->Rounds.back());
}

void TriviaMediator::ApplyGameState(const Rounds::Round& round) {
  const double now = NowMs();
  Log("Times: " + std::to_string(round.EndTime) + " , " + std::to_string(static_cast<int64_t>(now)));
  if (!mainScreen) return;
  // A reference, so the assignments below change the screen's model directly.
  GameState& state = mainScreen->GetModel().CurrentGameState;
  const double start = static_cast<double>(round.StartTime);
  const double end = static_cast<double>(round.EndTime);
  // Strict comparisons, each check overwriting the previous: a time exactly on a bound changes nothing.
  if (now > end) state = GameState::PostGame;
  // With start 1000 and end 2000, a time of 999 gives PreGame, 1500 OnGoing and 2001 PostGame,
  // while 2000 keeps the earlier state. If the bounds were reversed, start 2000 and end 1000, a
  // time of 1500 would pass the first and last checks and end as PreGame.
  if (now > start && now < end) state = GameState::OnGoing;
  if (now < start) state = GameState::PreGame;
}

void TriviaMediator::CheckRoundGameState() {
  // This can run by name before any rounds exist, and the index is a public field, so both are
  // checked before the list is read.
  if (!roundModel || currentRoundIndex < 0 ||
      currentRoundIndex >= static_cast<int32_t>(roundModel->Rounds.size())) {
    return;
  }
  ApplyGameState(roundModel->Rounds[static_cast<size_t>(currentRoundIndex)]);
}

// Needs a stored round list and an index inside it. The two step controls guarantee this by
// testing for rounds and wrapping the index.
void TriviaMediator::SelectRound(int32_t index) {
  currentRoundIndex = index;
  const Rounds::Round& round = roundModel->Rounds[static_cast<size_t>(index)];
  currentRoundUUID = round.UUID;
  if (mainScreen) mainScreen->GetModel().WeekTitle = round.Title;
  // Reads currentRoundIndex, so it must follow the assignment above.
  CheckRoundGameState();
  if (TriviaBackendDataFetcher* backend = Backend()) {
    backend->GetLeaderboardRound(currentRoundUUID);
    backend->GetUserRankingRound(currentRoundUUID);
  }
  Log(currentRoundUUID);
}

// Stepping before any round list (or with an empty one) has nothing to step through.
void TriviaMediator::OnLeftClick() {
  if (!roundModel || totalRounds <= 0) return;
  const int32_t index = currentRoundIndex - 1;
  // Wraps backwards: with three rounds, stepping left from 0 gives -1 and selects 2. With a single
  // round the same one is selected and its data requested again.
  SelectRound(index < 0 ? totalRounds - 1 : index);
}

void TriviaMediator::OnRightClick() {
  if (!roundModel || totalRounds <= 0) return;
  const int32_t index = currentRoundIndex + 1;
  // Wraps forwards: with three rounds, stepping right from 2 gives 3, which is out of range, and
  // selects 0.
  SelectRound(index < totalRounds ? index : 0);
}

void TriviaMediator::OnLeaderboardToggle() {
  TriviaBackendDataFetcher* backend = Backend();
  // The weekly request uses the round last stepped to, not necessarily the newest.
  if (CurrentLeaderboardGameState == LeaderboardViewState::AllSeason) {
    CurrentLeaderboardGameState = LeaderboardViewState::Weekly;
    if (backend) backend->GetLeaderboardRound(currentRoundUUID);
  } else {
    CurrentLeaderboardGameState = LeaderboardViewState::AllSeason;
    if (backend) backend->GetLeaderboardSeason();
  }
  // Must follow the switch, because the main screen reads the view from this controller. It does
  // not wait for the requested board, which reaches the model later through its own handler.
  if (mainScreen) mainScreen->UpdateView();
}

// ---- Screen moves ---------------------------------------------------------------------------

void TriviaMediator::OnGoToQuestions() {
  // Both ways to the questions end in OnQuestionsReceived, which replaces the question list but
  // keeps this flag. It is false when coming from the main screen and true from the results.
  if (questionScreen) questionScreen->GetModel().IsRoundOver = false;
  if (TriviaBackendDataFetcher* backend = Backend()) backend->GetQuestions(currentRoundUUID);
}

void TriviaMediator::OnGoToQuestionsFromResultsScreen() {
  if (TriviaBackendDataFetcher* backend = Backend()) backend->GetQuestions(currentRoundUUID);
  if (questionScreen) questionScreen->GetModel().IsRoundOver = true;
  // Hidden here because OnQuestionsReceived hides only the main screen.
  if (resultScreen) resultScreen->HideScreen();
}

void TriviaMediator::OnSeeYourResults() {
  if (TriviaBackendDataFetcher* backend = Backend()) {
    backend->GetUserRankingRound(currentRoundUUID);
    backend->GetCommunitySummary(currentRoundUUID);
  }
  if (mainScreen) mainScreen->HideScreen();
  if (questionScreen) questionScreen->HideScreen();
  // Shown without waiting for the two answers; until they arrive the model keeps its earlier
  // values.
  if (resultScreen) resultScreen->ShowScreen();
}

void TriviaMediator::OnBackToLeaderboard() {
  if (!questionScreen) return;
  questionScreen->DeleteAllQuestionCards();
  questionScreen->HideScreen();
  if (mainScreen) mainScreen->ShowScreen();
}

// ---- G. Questions and answers ---------------------------------------------------------------

void TriviaMediator::OnQuestionsReceived(const Questions::TriviaQuestions& questions) {
  if (!questionScreen) return;
  if (mainScreen) mainScreen->HideScreen();
  questionScreen->ShowScreen();
  QuestionsScreenModel& screen_model = questionScreen->GetModel();
  // The model belongs to the screen and survives between visits. Without clearing, a second visit
  // to five questions would list ten.
  screen_model.QuestionsData.clear();
  for (const Questions::Question& q : questions.Questions) {
    // Skipped questions make the card list shorter than the question list, so positions in the two
    // need not agree. QuestionUUID ties a card to its question.
    if (!HasChoiceList(q)) continue;
    QuestionCardModel card;
    card.QuestionText = q.Text;
    card.IsMedia = q.IsMedia;
    card.CorrectNumericalAnswer = std::to_string(q.CorrectAnswer);
    card.HasCorrectAnswer = q.HasCorrectAnswer;
    // Text is the starting type and remains for a question without media, or with a media type
    // other than exactly "image" or "video". In those cases no media address is set.
    card.QuestionType = QuestionType::Text;
    if (q.IsMedia) {
      if (q.MediaType == "image") {
        card.QuestionType = QuestionType::Image;
        card.ImageURL = q.MediaURL;
      } else if (q.MediaType == "video") {
        card.QuestionType = QuestionType::Video;
        card.VideoURL = q.MediaURL;
      }
    }
    // Wins over the media type; the picture address stays, a numerical card shows it.
    if (q.QuestionType == "numerical") {
      card.IsNumerical = true;
      card.QuestionType = QuestionType::Numerical;
    }
    // Reading the list is allowed because questions without one were skipped above. A present but
    // empty list gives a card with no options.
    for (const Questions::Choice& c : ChoiceList(q)) {
      Questions::Choice choice;
      choice.Key = c.Key;
      choice.Text = c.Text;
      choice.IsCorrect = c.IsCorrect;
      card.Options.push_back(std::move(choice));
    }
    card.QuestionUUID = q.UUID;
    card.PointValue = q.PointValue;
    screen_model.QuestionsData.push_back(std::move(card));
  }
  questionScreen->SetModel(screen_model);
  // Requested after SetModel, so the questions are with the screen before OnUserAnswersReceived
  // passes the answers on.
  if (TriviaBackendDataFetcher* backend = Backend()) backend->GetUserAnswers(currentRoundUUID);
}

void TriviaMediator::OnUserAnswersReceived(const User::UserAnswer& answers) {
  Log("Got User Answers: " + RecordText(answers));
  if (questionScreen) questionScreen->UpdateUserAnswer(answers);
}

// ---- Reflection -----------------------------------------------------------------------------

const ReflectionTable& TriviaMediator::StaticReflection() {
  // Built once, on the first call, and kept for the rest of the program, so the returned reference
  // stays valid.
  static const ReflectionTable table = [] {
    ReflectionTable table("TriviaMediator");
    TableBuilder<TriviaMediator> t(table);
    using Self = TriviaMediator;
    // The quoted names are separate from the C++ identifiers: renaming a member does not rename
    // its entry, and code that looks it up by text must be kept in step.
    t.Field("mainScreen", &Self::mainScreen);
    t.Field("questionScreen", &Self::questionScreen);
    t.Field("resultScreen", &Self::resultScreen);
    t.Field("loadingScreen", &Self::loadingScreen);
    t.Field("splashScreen", &Self::splashScreen);
    t.Field("usernameScreen", &Self::usernameScreen);
    t.Field("informationScreen", &Self::informationScreen);
    t.Field("questionScroller", &Self::questionScroller);
    t.Field("content", &Self::content);
    t.Field("dynamicController", &Self::dynamicController);
    t.Field("header", &Self::header);
    t.Field("IsDebug", &Self::IsDebug);
    t.Field("OnBoardingAssetDownloaded", &Self::OnBoardingAssetDownloaded);
    t.Field("CurrentLeaderboardGameState", &Self::CurrentLeaderboardGameState);
    t.Field("currentRoundUUID", &Self::currentRoundUUID);
    t.Field("currentRoundIndex", &Self::currentRoundIndex);
    t.Field("totalRounds", &Self::totalRounds);
    t.Field("roundModel", &Self::roundModel);
    t.Field("previousSSOTicket", &Self::previousSSOTicket);
    t.Field("questionRequested", &Self::questionRequested);
    t.Op("OnClickLeave", &Self::OnClickLeave);
    t.Op("OnClickInformation", &Self::OnClickInformation);
    t.Op("OnClickContinueInformation", &Self::OnClickContinueInformation);
    t.Op("OnPanelSelected", &Self::OnPanelSelected);
    // The Invoke calls above pass "HideLoading" and "HideSplash" as text, so these entries and
    // those calls must use the same spelling.
    t.Op("HideLoading", &Self::HideLoading);
    t.Op("HideSplash", &Self::HideSplash);
    t.Op("OnDoneLoading", &Self::OnDoneLoading);
    t.Op("QuitKavori", &Self::QuitKavori);
    t.Op("CheckRoundGameState", &Self::CheckRoundGameState);
    t.Op("OnLeftClick", &Self::OnLeftClick);
    t.Op("OnRightClick", &Self::OnRightClick);
    t.Op("OnLeaderboardToggle", &Self::OnLeaderboardToggle);
    t.Op("OnGoToQuestions", &Self::OnGoToQuestions);
    t.Op("OnGoToQuestionsFromResultsScreen", &Self::OnGoToQuestionsFromResultsScreen);
    t.Op("OnSeeYourResults", &Self::OnSeeYourResults);
    t.Op("OnPicksTicketReady", &Self::OnPicksTicketReady);
    t.Op("OnNeedsNewUserProfile", &Self::OnNeedsNewUserProfile);
    // Operations may take a plain argument, here a string and below a bool. The handlers that take
    // whole backend records, such as OnQuestionsReceived, have no entry.
    t.Op("OnConfirmUsername", &Self::OnConfirmUsername);
    t.Op("OnUserAvailableReceived", &Self::OnUserAvailableReceived);
    t.Op("OnProfanityError", &Self::OnProfanityError);
    t.Op("OnUserProfilePostSuccessful", &Self::OnUserProfilePostSuccessful);
    t.Op("OnBackToLeaderboard", &Self::OnBackToLeaderboard);
    return table;
  }();
  return table;
}

}  // namespace kv::trivia
