// One question of the round as a card of the question screen, and the summary card that counts the
// answered ones. A card is laid out once, right after it is copied from its template:
//
//   Object& copy = questionCard.Instantiate(scene, nullptr);
//   auto* card = copy.Get<QuestionCard>();
//   card->SetModel(cardModel);                 // text, picture, video or numerical layout
//   card->OptionSelected.Add(this, [this](int32_t i) { OnOptionSelected(i); });
//
// While the round is open a click on an option (or a submitted number) is posted to the backend at
// once; when the round is over the card shows the correct option, the user's answer and the points.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/callback.h"
#include "platform/frame_loop.h"
#include "platform/texture.h"
#include "platform/video.h"
#include "platform/widgets.h"
#include "trivia/screens/question_models.h"

namespace kv::trivia {

inline constexpr int kOptionSlots = 4;
inline constexpr int kVideoWidth = 853;
inline constexpr int kVideoHeight = 480;

class QuestionCard : public Component {
 public:
  int32_t correctChoice = -1;        // slot of the correct option, -1 when none is known
  std::vector<Image*> Options;       // the four option buttons of the text layout
  std::vector<Image*> OptionsImage;  // the four option buttons of the picture layout
  bool HasAnswered = false;          // read by the summary card
  Text* questionText = nullptr;
  Text* imageQuestionText = nullptr;
  Text* videoQuestionText = nullptr;
  std::vector<Text*> optionsText;      // labels of the text layout's options
  std::vector<Text*> imageOptionText;  // labels of the picture layout's options
  TexturePtr correctAnswer;
  TexturePtr inCorrectAnswer;
  TexturePtr selectedAnswer;
  TexturePtr btnDefault;
  FadeGroup* cg = nullptr;
  Object* questionTextGO = nullptr;
  Object* optionsGO = nullptr;
  Object* questionImage = nullptr;
  Object* optionsImageGO = nullptr;
  Text* title = nullptr;
  Object* newGO = nullptr;              // shown on answerable cards
  Object* notAnswered = nullptr;        // shown on round-over cards until the user's answer is applied
  Text* pointValue = nullptr;           // "+10", round over
  Text* questionsPointValue = nullptr;  // "10 pts", round open
  Image* image = nullptr;
  VideoPlayer* videoPlayer = nullptr;
  Image* videoRenderer = nullptr;
  InputField* numericalQuestion = nullptr;
  Button* submit = nullptr;
  Text* numericalAnswer = nullptr;
  Text* yourGuessNumerical = nullptr;      // round over: the user's number
  Text* correctAnswerNumerical = nullptr;  // round over: the correct number
  bool hasCorrectAnswer = false;
  std::unique_ptr<RenderTarget> rt;  // made on the card's first frame
  Callback<int32_t> OptionSelected;  // the option's slot, or -1 for a numerical submit or resubmit
  std::array<std::string, kOptionSlots> key{};
  std::string userAnswerKey;
  std::string questionUUID;
  std::string imageURL;  // the picture this card waits for
  TexturePtr t;          // the last picture looked up for `image`
  bool downloadingImage = false;
  QuestionCardModel model;
  bool isPlayed = false;
  int32_t selectedOption = -1;
  bool isCorrect = false;
  int32_t correctOption = -1;

  void Start() override;
  void OnDisable() override;

  void SetModel(const QuestionCardModel& cardModel);
  QuestionCardModel& GetModel() { return model; }

  void OnClickOption(int32_t optionID);
  void OnClickNumericalQuestionSubmit();
  void OnClickResubmit();
  // A stored multiple-choice answer; optionID is the choice's key.
  // A video card's image follows its surface's picture: the live frames once the player draws.
  void Update() override;
  void UpdateUserAnswer(const std::string& optionID, bool hasCorrectAnswer);
  void UpdateUserNumericalAnswer(const std::string& answer);
  // The card's listener on the image downloader's announcements.
  void OnImageDownloadingDone(const std::string& url);

  KV_REFLECT(QuestionCard, t.Field("correctChoice", &Self::correctChoice); t.Field("Options", &Self::Options);
             t.Field("OptionsImage", &Self::OptionsImage); t.Field("HasAnswered", &Self::HasAnswered);
             t.Field("questionText", &Self::questionText);
             t.Field("imageQuestionText", &Self::imageQuestionText);
             t.Field("videoQuestionText", &Self::videoQuestionText);
             t.Field("optionsText", &Self::optionsText); t.Field("imageOptionText", &Self::imageOptionText);
             t.Computed("correctAnswer", [](const Self& c) { return PictureJson(c.correctAnswer); });
             t.Computed("inCorrectAnswer", [](const Self& c) { return PictureJson(c.inCorrectAnswer); });
             t.Computed("selectedAnswer", [](const Self& c) { return PictureJson(c.selectedAnswer); });
             t.Computed("btnDefault", [](const Self& c) { return PictureJson(c.btnDefault); });
             t.Field("cg", &Self::cg); t.Field("questionTextGO", &Self::questionTextGO);
             t.Field("optionsGO", &Self::optionsGO); t.Field("questionImage", &Self::questionImage);
             t.Field("optionsImageGO", &Self::optionsImageGO); t.Field("title", &Self::title);
             t.Field("newGO", &Self::newGO); t.Field("notAnswered", &Self::notAnswered);
             t.Field("pointValue", &Self::pointValue);
             t.Field("questionsPointValue", &Self::questionsPointValue); t.Field("image", &Self::image);
             t.Field("videoPlayer", &Self::videoPlayer); t.Field("videoRenderer", &Self::videoRenderer);
             t.Field("numericalQuestion", &Self::numericalQuestion); t.Field("submit", &Self::submit);
             t.Field("numericalAnswer", &Self::numericalAnswer);
             t.Field("yourGuessNumerical", &Self::yourGuessNumerical);
             t.Field("correctAnswerNumerical", &Self::correctAnswerNumerical);
             t.Field("hasCorrectAnswer", &Self::hasCorrectAnswer);
             t.Computed("rt", [](const Self& c) { return RenderTargetJson(c.rt.get()); });
             t.Field("key", &Self::key); t.Field("userAnswerKey", &Self::userAnswerKey);
             t.Field("questionUUID", &Self::questionUUID); t.Field("imageURL", &Self::imageURL);
             t.Computed("t", [](const Self& c) { return PictureJson(c.t); });
             t.Field("downloadingImage", &Self::downloadingImage); t.Field("model", &Self::model);
             t.Field("isPlayed", &Self::isPlayed); t.Field("selectedOption", &Self::selectedOption);
             t.Field("isCorrect", &Self::isCorrect); t.Field("correctOption", &Self::correctOption);
             t.Op("OnClickOption", &Self::OnClickOption);
             t.Op("OnClickNumericalQuestionSubmit", &Self::OnClickNumericalQuestionSubmit);
             t.Op("OnClickResubmit", &Self::OnClickResubmit);
             t.Op("UpdateUserAnswer", &Self::UpdateUserAnswer);
             t.Op("UpdateUserNumericalAnswer", &Self::UpdateUserNumericalAnswer);
             t.Op("OnImageDownloadingDone", &Self::OnImageDownloadingDone);)

 private:
  static Json RenderTargetJson(const RenderTarget* target);
  void FillOptions(const std::vector<Image*>& buttons, const std::vector<Text*>& labels);
  void ApplyRoundOverNumerical();
  void StartPictureDownload();
  void ShowPictureIfStored();
  void SetSlot(int slot, const TexturePtr& picture, const Color* label_color);
  void ResetSlots();
  // Choices this card holds in its slots (at most four).
  int FilledSlots() const;

  // Owns the card's listener on the downloader, so that a card taken off the screen stops listening.
  std::unique_ptr<LifeOwner> listening_;
};

class UserSummaryQuestionCard : public Component {
 public:
  Object* questionsIndicator = nullptr;  // holds one indicator per question
  ObjectTemplate indictor;               // one indicator: an object with an Image
  TexturePtr answered;
  TexturePtr notAnswered;
  Text* questionTitle = nullptr;    // "3 out of 5 answered"
  Text* usersumamryText = nullptr;  // the configurable summary message

  // Recounts the question cards before it in its parent and redraws.
  void SetModel();
  // The pictures of the indicators shown, in order (dumped as "indicators").
  Json IndicatorPictures() const;

  KV_REFLECT(UserSummaryQuestionCard, t.Field("questionsIndicator", &Self::questionsIndicator);
             t.Computed("indictor", [](const Self& c) { return static_cast<bool>(c.indictor); });
             t.Computed("answered", [](const Self& c) { return PictureJson(c.answered); });
             t.Computed("notAnswered", [](const Self& c) { return PictureJson(c.notAnswered); });
             t.Field("questionTitle", &Self::questionTitle);
             t.Field("usersumamryText", &Self::usersumamryText);
             t.Computed("indicators", [](const Self& c) { return c.IndicatorPictures(); });
             t.Op("SetModel", &Self::SetModel);)
};

}  // namespace kv::trivia
