// The result screen of an ended round: the user's points, the community's average and highest streak
// points, and a control that opens the round's questions in their round-over view.
//
//   ResultsScreenModel& m = resultScreen->GetModel();
//   m.Score = ranking.Ranking.Points;
//   resultScreen->SetModel(m);
#pragma once

#include "platform/frame_loop.h"
#include "platform/widgets.h"
#include "trivia/screens/models.h"
#include "ui/game_screen.h"

namespace kv::trivia {

class ResultScreen : public ui::GameScreen, public ui::TriviaGameScreenInterface<ResultsScreenModel> {
 public:
  Callback<> GoToQuestions;
  Object* winner = nullptr;   // the winner layout
  Object* regular = nullptr;  // the regular layout
  Text* scoreWinner = nullptr;
  Text* scoreRegular = nullptr;
  Text* playerAverage = nullptr;
  Text* highestScore = nullptr;
  ResultsScreenModel model;

  ResultsScreenModel& GetModel() override { return model; }
  // Stores the model and redraws the layout it selects.
  void SetModel(ResultsScreenModel& model) override;

  void OnClickGoToQuestions();
  // Opens PrizeURL in the browser when there is one.
  void OnClickUnlockPrize();

  KV_REFLECT(ResultScreen, t.Field("screenCG", &Self::screenCG); t.Field("winner", &Self::winner);
             t.Field("regular", &Self::regular); t.Field("scoreWinner", &Self::scoreWinner);
             t.Field("scoreRegular", &Self::scoreRegular); t.Field("playerAverage", &Self::playerAverage);
             t.Field("highestScore", &Self::highestScore); t.Field("model", &Self::model);
             t.Op("OnClickGoToQuestions", &Self::OnClickGoToQuestions);
             t.Op("OnClickUnlockPrize", &Self::OnClickUnlockPrize);)
};

}  // namespace kv::trivia
