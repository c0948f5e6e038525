// The trivia home screen: the selected round's title, the questions or results control (by game
// state), the weekly / all-season leaderboard with its toggle, the user's own row, and the controls
// that step to the previous or next round. Every control only raises a callback; the controller
// fills the model and asks for a redraw.
//
//   MainScreenModel& m = mainScreen->GetModel();
//   m.UserRoundRanking = ranking;
//   mainScreen->SetModel(m);      // state controls, title, leaderboard data, user row
//   mainScreen->UpdateView();     // state controls, toggle, visible list, user row (season ranking)
#pragma once

#include <optional>
#include <string>

#include "platform/frame_loop.h"
#include "platform/texture.h"
#include "platform/widgets.h"
#include "trivia/screens/game_state.h"
#include "trivia/screens/leaderboard_screen.h"
#include "trivia/screens/models.h"
#include "ui/game_screen.h"

namespace kv::trivia {

// The user's own standing.
class LeaderBoardRow : public Component {
 public:
  Text* Rank = nullptr;
  Text* UserName = nullptr;
  Text* Score = nullptr;

  // Rank and points in decimal, the name as it is.
  void Show(const UserRanking::Ranking& ranking);

  KV_REFLECT(LeaderBoardRow, t.Field("Rank", &Self::Rank); t.Field("UserName", &Self::UserName);
             t.Field("Score", &Self::Score);)
};

// Where the main screen reads the leaderboard view it is to show: a field of the trivia controller,
// published by the controller that holds the controller's slot, so that the screens need not know the
// controller. Like an instance slot, the first live owner takes it and a destroyed owner frees it.
class LeaderboardViewSlot {
 public:
  void Claim(const LifeOwner& owner, const LeaderboardViewState& view) {
    if (get()) return;
    owner_ = owner.life();
    view_ = &view;
  }
  const LeaderboardViewState* get() const { return owner_ && owner_->alive ? view_ : nullptr; }

 private:
  LifeRef owner_;
  const LeaderboardViewState* view_ = nullptr;
};

class MainScreen : public ui::GameScreen, public ui::TriviaGameScreenInterface<MainScreenModel> {
 public:
  Object* postTime = nullptr;        // hidden at every redraw, never shown
  Text* gameTime = nullptr;          // not written by the logic
  Object* quizTime = nullptr;        // holds the questions control
  Object* seeYourResults = nullptr;  // holds the results control
  Text* lastUpdated = nullptr;       // not written by the logic
  Object* weekTransform = nullptr;   // visible only in the weekly view
  Text* weekText = nullptr;
  LeaderBoardRow* userBoardRow = nullptr;
  LeaderBoardScreen* leaderBoardScreen = nullptr;
  Image* toggleImage = nullptr;
  TexturePtr weeklySelected;
  TexturePtr allSeasonSelected;
  Callback<> LeaderboardToggle;
  Callback<> SeeYourResult;
  MainScreenModel Model;
  // The view the toggle shows; copied from the controller at every UpdateView.
  LeaderboardViewState currentLeaderboardViewState = LeaderboardViewState::AllSeason;
  static inline LeaderboardViewSlot LeaderboardView;
  Callback<> RightClick;
  Callback<> LeftClick;
  Callback<> GoToQuestions;

  void Awake() override;
  void Start() override;

  MainScreenModel& GetModel() override { return Model; }
  void SetModel(MainScreenModel& model) override;
  void UpdateView();

  void OnClickLeaderboardToggle();
  void OnClickLeft();
  void OnClickRight();
  void OnClickGoToQuestions();
  void OnClickSeeYourResults();

  KV_REFLECT(MainScreen, t.Field("screenCG", &Self::screenCG); t.Field("postTime", &Self::postTime);
             t.Field("gameTime", &Self::gameTime); t.Field("quizTime", &Self::quizTime);
             t.Field("seeYourResults", &Self::seeYourResults); t.Field("lastUpdated", &Self::lastUpdated);
             t.Field("weekTransform", &Self::weekTransform); t.Field("weekText", &Self::weekText);
             t.Field("userBoardRow", &Self::userBoardRow);
             t.Field("leaderBoardScreen", &Self::leaderBoardScreen);
             t.Field("toggleImage", &Self::toggleImage);
             t.Computed("weeklySelected", [](const Self& s) { return PictureName(s.weeklySelected); });
             t.Computed("allSeasonSelected", [](const Self& s) { return PictureName(s.allSeasonSelected); });
             t.Field("Model", &Self::Model);
             t.Field("currentLeaderboardViewState", &Self::currentLeaderboardViewState);
             t.Op("OnClickLeaderboardToggle", &Self::OnClickLeaderboardToggle);
             t.Op("OnClickLeft", &Self::OnClickLeft); t.Op("OnClickRight", &Self::OnClickRight);
             t.Op("OnClickGoToQuestions", &Self::OnClickGoToQuestions);
             t.Op("OnClickSeeYourResults", &Self::OnClickSeeYourResults);
             t.Op("UpdateView", &Self::UpdateView);)

 private:
  static std::optional<std::string> PictureName(const TexturePtr& picture) {
    if (!picture) return std::nullopt;
    return picture->name;
  }
  void ShowStateControls(GameState state);
};

}  // namespace kv::trivia
