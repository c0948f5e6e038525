// The question screen: the round's questions as a row of cards in a paged scroller, followed (while
// the round is open) by a summary card. The controller fills the model in place and hands it back:
//
//   auto& model = questionScreen->GetModel();
//   model.IsRoundOver = false;
//   model.QuestionsData = {...};
//   questionScreen->SetModel(model);             // builds the cards
//   questionScreen->UpdateUserAnswer(answers);   // marks the user's stored answers
//   questionScreen->DeleteAllQuestionCards();    // on the way back to the main screen
#pragma once

#include <cstdint>

#include "platform/callback.h"
#include "platform/frame_loop.h"
#include "platform/paged_scroller.h"
#include "platform/widgets.h"
#include "trivia/backend/records.h"
#include "trivia/screens/question_card.h"
#include "trivia/screens/question_models.h"
#include "ui/game_screen.h"

namespace kv::trivia {

class QuestionScreen : public ui::GameScreen, public ui::TriviaGameScreenInterface<QuestionsScreenModel> {
 public:
  Image* sponsorImg = nullptr;
  PagedContentController* scrollController = nullptr;
  ObjectTemplate questionCard;             // one question card
  ObjectTemplate userSumamryQuestionCard;  // the summary card
  int32_t numberOfCards = 0;               // cards added since the scene started; never reset
  Callback<> BackToLeaderboard;
  bool isRoundOver = false;                   // the model's IsRoundOver at the last build
  Weak<UserSummaryQuestionCard> userSummary;  // the summary card of the last open-round build
  Object* Content = nullptr;                  // the scroller's content: the cards in display order
  QuestionsScreenModel Model;

  void Awake() override;
  void Start() override;

  QuestionsScreenModel& GetModel() override { return Model; }
  void SetModel(QuestionsScreenModel& model) override;
  void UpdateUserAnswer(const User::UserAnswer& userAnswer);
  void DeleteAllQuestionCards();
  void OnOptionSelected(int32_t optionId);
  void OnImageDownloadingDone(const std::string& url);
  void OnClickBackToLeaderboard();
  void OnClickSponsor();

  KV_REFLECT(QuestionScreen, t.Field("screenCG", &Self::screenCG); t.Field("sponsorImg", &Self::sponsorImg);
             t.Field("scrollController", &Self::scrollController);
             t.Computed("questionCard", [](const Self& s) { return static_cast<bool>(s.questionCard); });
             t.Computed("userSumamryQuestionCard",
                        [](const Self& s) { return static_cast<bool>(s.userSumamryQuestionCard); });
             t.Field("numberOfCards", &Self::numberOfCards); t.Field("isRoundOver", &Self::isRoundOver);
             t.Computed("userSummary", [](const Self& s) { return s.userSummary.get(); });
             t.Field("Content", &Self::Content); t.Field("Model", &Self::Model);
             t.Op("ShowScreen", &Self::RaiseShowScreen); t.Op("HideScreen", &Self::RaiseHideScreen);
             t.Op("SetModel", &Self::RedrawFromModel);
             t.Op("DeleteAllQuestionCards", &Self::DeleteAllQuestionCards);
             t.Op("OnOptionSelected", &Self::OnOptionSelected);
             t.Op("OnImageDownloadingDone", &Self::OnImageDownloadingDone);
             t.Op("OnClickBackToLeaderboard", &Self::OnClickBackToLeaderboard);
             t.Op("OnClickSponsor", &Self::OnClickSponsor);)

 private:
  void RaiseShowScreen() { ShowScreen(); }
  void RaiseHideScreen() { HideScreen(); }
  void RedrawFromModel() { SetModel(Model); }
  void RefreshSummary();
};

}  // namespace kv::trivia
