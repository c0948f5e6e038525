#include "trivia/screens/question_screen.h"

#include <algorithm>

#include "media/image_downloader.h"

namespace kv::trivia {

void QuestionScreen::Awake() {
  GameScreen::Awake();
  Model = QuestionsScreenModel{};
}

void QuestionScreen::Start() {
  if (auto* downloader = media::ImageDownloader::Instance.get()) {
    downloader->ImageDownloadingDone.Add(this,
                                         [this](const std::string& url) { OnImageDownloadingDone(url); });
  }
}

void QuestionScreen::SetModel(QuestionsScreenModel& model) {
  isRoundOver = model.IsRoundOver;
  if (auto* downloader = media::ImageDownloader::Instance.get()) {
    StartRoutine(downloader->GetTexture2DFromURL(Model.SponsorURL));
  }
  const size_t count = model.QuestionsData.size();
  for (size_t i = 0; i < count; ++i) {
    if (!questionCard) break;
    QuestionCardModel& cardModel = model.QuestionsData[i];
    Object& copy = questionCard.Instantiate(object().scene(), nullptr);
    cardModel.QuestionTitle = "Question " + std::to_string(i + 1) + " of " + std::to_string(count);
    cardModel.IsRoundOver = model.IsRoundOver;
    if (auto* card = copy.Get<QuestionCard>()) {
      card->SetModel(cardModel);
      card->OptionSelected.Add(this, [this](int32_t option) { OnOptionSelected(option); });
    }
    if (scrollController) scrollController->AddPanel(copy);
    ++numberOfCards;
  }
  if (!isRoundOver && userSumamryQuestionCard) {
    Object& copy = userSumamryQuestionCard.Instantiate(object().scene(), nullptr);
    // Left with its template text until answers are applied or one is given.
    userSummary = copy.Get<UserSummaryQuestionCard>();
    if (scrollController) scrollController->AddPanel(copy);
    ++numberOfCards;
  }
}

void QuestionScreen::UpdateUserAnswer(const User::UserAnswer& userAnswer) {
  if (Content) {
    const auto& children = Content->children();
    // While the round is open the last panel is the summary card.
    size_t cards = children.size();
    if (!isRoundOver && cards > 0) --cards;
    for (size_t i = 0; i < cards; ++i) {
      auto* card = children[i]->Get<QuestionCard>();
      if (!card) continue;
      auto entry =
          std::find_if(userAnswer.Answers.begin(), userAnswer.Answers.end(),
                       [card](const User::Answers& a) { return a.QuestionUUID == card->questionUUID; });
      if (entry == userAnswer.Answers.end()) continue;
      card->userAnswerKey = entry->ChoiceKey;
      if (entry->ChoiceKey == "null") {
        card->UpdateUserNumericalAnswer(entry->Answer);
      } else {
        card->UpdateUserAnswer(entry->ChoiceKey, card->hasCorrectAnswer);
      }
    }
  }
  if (!isRoundOver) RefreshSummary();
}

void QuestionScreen::DeleteAllQuestionCards() {
  // The count is never reset, so later calls ask for more removals than there are panels; the
  // surplus finds the scroller empty and does nothing.
  for (int32_t i = 0; i < numberOfCards; ++i) {
    if (scrollController) scrollController->RemoveLastPanel();
  }
}

void QuestionScreen::OnOptionSelected(int32_t) {
  RefreshSummary();
}

void QuestionScreen::RefreshSummary() {
  // The answers may arrive after the cards were cleared: then there is no summary card to redraw.
  if (auto* summary = userSummary.get(); summary && summary->object().parent() == Content)
    summary->SetModel();
}

void QuestionScreen::OnImageDownloadingDone(const std::string& url) {
  if (url != Model.SponsorURL) return;
  const auto& lookup = media::ImageDownloader::UltimateHeadshotLookup;
  auto it = lookup.find(url);
  if (it != lookup.end() && sponsorImg) sponsorImg->SetPicture(it->second);
}

void QuestionScreen::OnClickBackToLeaderboard() {
  BackToLeaderboard();
}

void QuestionScreen::OnClickSponsor() {}

}  // namespace kv::trivia
