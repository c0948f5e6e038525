// The question screen: a paged scroller of question cards between the sponsor picture and the back
// control, and the two card templates the screen copies from. It starts invisible and lets touches
// through; the controller shows it when the questions arrive. Layout is on the 1080 x 1920 reference
// canvas; a card fills the scroller's page.
#include <memory>
#include <string>

#include "platform/paged_scroller.h"
#include "platform/video.h"
#include "platform/widgets.h"
#include "scenes/club_look.h"
#include "scenes/trivia/content_helpers.h"
#include "scenes/trivia/trivia_content.h"
#include "trivia/screens/question_card.h"
#include "trivia/screens/question_screen.h"

namespace kv::scenes {
namespace {

// Builds the question screen's fixed parts at once and hands it two templates, one for question
// cards and one for the summary card, whose builders create a complete card under a given parent.
// Both builders share one set of pictures through a shared pointer. A card holds the text,
// picture, video and numerical layouts together in overlapping places, so the card works by
// switching objects on and off. Presses go from the buttons straight to the card's or the screen's
// methods.
constexpr float kPageX = 60;
// Shared by the scroller and the cards, so moving it shifts both. The scroller ends at 260 + 1420
// = 1680, above the back control at 1740.
constexpr float kPageY = 260;
// The canvas width less a margin of kPageX on both sides: 1080 - 2 * 60 = 960.
constexpr float kPageWidth = 960;

// One instance serves the cards of both templates, so copies point at the same textures instead of
// making new ones. The field initialisers create the pictures as soon as the struct is
// constructed.
struct CardPictures {
  TexturePtr correctAnswer = ScenePicture("correctAnswer", 46, 160, 67);
  TexturePtr inCorrectAnswer = ScenePicture("inCorrectAnswer", 200, 40, 40);
  TexturePtr selectedAnswer = ScenePicture("selectedAnswer", 255, 255, 255);
  TexturePtr btnDefault = ScenePicture("btnDefault", 28, 64, 150);
  TexturePtr answered = ScenePicture("answered", 46, 160, 67);
  TexturePtr notAnswered = ScenePicture("notAnswered", 120, 120, 120);
};

// Four option buttons in a column; each button's label is its first child.
void AddOptions(Scene& scene, Object& group, const std::string& prefix, float top, trivia::QuestionCard& card,
                const TexturePtr& picture, std::vector<Image*>& buttons, std::vector<Text*>& labels) {
  // Slots are 150 apart and 120 high, leaving gaps of 30. In the text layout top is 260 + 700 =
  // 960, so slot 2 starts at 1260.
  for (int i = 0; i < trivia::kOptionSlots; ++i) {
    const Rect rect{kPageX + 60, top + static_cast<float>(i) * 150, kPageWidth - 120, 120};
    Object& option = scene.CreateObject(prefix + std::to_string(i), &group);
    auto& image = option.Add<Image>();
    image.rect = rect;
    image.SetPicture(picture);
    auto& button = option.Add<Button>();
    button.rect = rect;
    // The index is captured by value, since the loop variable changes and then goes out of scope;
    // by reference, the handlers would not keep their own slot number.
    button.onClick.Add(&card, [&card, i] { card.OnClickOption(i); });
    // Labels and buttons are appended in slot order, so entry i of both vectors belongs to the
    // handler that passes i. This holds only if the vectors are empty on entry, and the order must
    // not change.
    labels.push_back(&look::Style(AddText(scene, &option, prefix + "Label" + std::to_string(i), rect),
                                  look::kButtonSize, look::kWhite));
    buttons.push_back(&image);
  }
}

// Creates a card in its starting state, with the text layout shown and the video, numerical and
// result parts inactive. The pictures pointer is dereferenced without a check, so it must not be
// null. The card component comes before the controls because their handlers refer to it.
Object& BuildQuestionCard(Scene& scene, Object* parent, const std::shared_ptr<CardPictures>& pictures) {
  Object& root = scene.CreateObject("QuestionCard", parent);
  auto& cg = root.Add<FadeGroup>();
  cg.rect = {kPageX, kPageY, kPageWidth, 1400};
  auto& card = root.Add<trivia::QuestionCard>();
  card.cg = &cg;
  card.correctAnswer = pictures->correctAnswer;
  card.inCorrectAnswer = pictures->inCorrectAnswer;
  card.selectedAnswer = pictures->selectedAnswer;
  card.btnDefault = pictures->btnDefault;

  // The card's panel, a shade lighter than the screen, carries everything below.
  auto& panel = root.Add<Image>();
  panel.rect = {kPageX, kPageY + 10, kPageWidth, 1380};
  panel.color = look::kNavy;
  panel.raycastTarget = false;
  card.title = &look::Style(AddText(scene, &root, "Title", {kPageX + 40, kPageY + 30, 600, 80}),
                            look::kBodySize, look::kWhite, TextAlign::Left);
  card.newGO = &scene.CreateObject("New", &root);
  look::Style(AddText(scene, card.newGO, "NewLabel", {kPageX + 760, kPageY + 30, 160, 80}, "NEW"),
              look::kSmallSize, look::kGold, TextAlign::Right);
  // Shares the top right corner with the NEW label: both end at x 980 and start at y 290. It
  // starts inactive so the two texts do not overlap.
  card.notAnswered = &scene.CreateObject("NotAnswered", &root);
  look::Style(AddText(scene, card.notAnswered, "NotAnsweredLabel", {kPageX + 600, kPageY + 30, 320, 80},
                      "NOT ANSWERED"),
              look::kSmallSize, look::kMuted, TextAlign::Right);
  card.notAnswered->SetActive(false);
  // Occupies the same rectangle as QuestionsPointValue below, at x 780 and y 370. This one starts
  // inactive, so just the other is seen at first.
  card.pointValue = &look::Style(AddText(scene, &root, "PointValue", {kPageX + 720, kPageY + 110, 200, 80}),
                                 look::kBodySize, look::kGold, TextAlign::Right);
  card.pointValue->object().SetActive(false);
  card.questionsPointValue =
      &look::Style(AddText(scene, &root, "QuestionsPointValue", {kPageX + 720, kPageY + 110, 200, 80}),
                   look::kSmallSize, look::kGold, TextAlign::Right);

  // Text layout.
  card.questionTextGO = &scene.CreateObject("QuestionTextGroup", &root);
  card.questionText = &look::Style(
      AddText(scene, card.questionTextGO, "QuestionText", {kPageX + 40, kPageY + 220, kPageWidth - 80, 360}),
      look::kTitleSize, look::kWhite);
  card.optionsGO = &scene.CreateObject("OptionsGroup", &root);
  AddOptions(scene, *card.optionsGO, "Option", kPageY + 700, card, pictures->btnDefault, card.Options,
             card.optionsText);

  // Picture layout; its option group also serves video questions, so it starts shown.
  card.questionImage = &scene.CreateObject("QuestionImage", &root);
  // The picture sits on the same object that is the parent of its caption, so deactivating
  // questionImage hides both.
  card.image = &card.questionImage->Add<Image>();
  card.image->rect = {kPageX + 40, kPageY + 200, kPageWidth - 80, 420};
  card.imageQuestionText = &look::Style(AddText(scene, card.questionImage, "ImageQuestionText",
                                                {kPageX + 40, kPageY + 630, kPageWidth - 80, 110}),
                                        look::kBodySize, look::kWhite);
  card.questionImage->SetActive(false);
  card.optionsImageGO = &scene.CreateObject("OptionsImageGroup", &root);
  // Starts 60 lower than the text layout's options, at y 1020 instead of 960, to clear the picture
  // (ends at 880) and its caption (890 to 1000). The labels and buttons go into separate vectors
  // from those of the text layout.
  AddOptions(scene, *card.optionsImageGO, "ImageOption", kPageY + 760, card, pictures->btnDefault,
             card.OptionsImage, card.imageOptionText);

  // Video layout, shown only by video questions.
  Object& video = scene.CreateObject("Video", &root);
  // The player, the picture and the caption all belong to the Video object, so the single
  // SetActive below hides the whole layout. The card receives pointers to these parts, not to the
  // object itself.
  card.videoPlayer = AddVideoPlayer(video);
  card.videoRenderer = &scene.CreateObject("VideoRenderer", &video).Add<Image>();
  card.videoRenderer->rect = {kPageX + 40, kPageY + 200, kPageWidth - 80, 450};
  card.videoQuestionText = &look::Style(
      AddText(scene, &video, "VideoQuestionText", {kPageX + 40, kPageY + 660, kPageWidth - 80, 90}),
      look::kBodySize, look::kWhite);
  video.SetActive(false);

  // Numerical layout.
  card.numericalQuestion = &scene.CreateObject("NumericalInput", &root).Add<InputField>();
  // The submitted answer below uses this same rectangle, so it appears in place of the input; the
  // two should not be active together.
  card.numericalQuestion->rect = {kPageX + 60, kPageY + 800, kPageWidth - 120, 140};
  card.numericalQuestion->object().SetActive(false);
  card.submit = &scene.CreateObject("Submit", &root).Add<Button>();
  card.submit->rect = {kPageX + 240, kPageY + 1000, kPageWidth - 480, 120};
  card.submit->color = look::kGold;
  card.submit->onClick.Add(&card, [&card] { card.OnClickNumericalQuestionSubmit(); });
  look::Style(AddText(scene, &card.submit->object(), "SubmitLabel", card.submit->rect, "SUBMIT"),
              look::kButtonSize, look::kNavy);
  card.submit->object().SetActive(false);
  // The submitted number is itself the control that reopens the input.
  card.numericalAnswer = &look::Style(
      AddText(scene, &root, "NumericalAnswer", {kPageX + 60, kPageY + 800, kPageWidth - 120, 140}),
      look::kTitleSize, look::kGold);
  // Added to the text's own object, so the touch area appears and disappears with the number.
  auto& resubmit = card.numericalAnswer->object().Add<Button>();
  resubmit.rect = card.numericalAnswer->rect;
  resubmit.onClick.Add(&card, [&card] { card.OnClickResubmit(); });
  card.numericalAnswer->object().SetActive(false);
  // The guess spans x 120 to 520 and the correct answer 560 to 960, side by side in the band of
  // the input. Both start inactive for that reason.
  card.yourGuessNumerical =
      &look::Style(AddText(scene, &root, "YourGuessNumerical", {kPageX + 60, kPageY + 800, 400, 140}),
                   look::kBodySize, look::kWhite);
  card.yourGuessNumerical->object().SetActive(false);
  card.correctAnswerNumerical =
      &look::Style(AddText(scene, &root, "CorrectAnswerNumerical", {kPageX + 500, kPageY + 800, 400, 140}),
                   look::kBodySize, look::kGold);
  card.correctAnswerNumerical->object().SetActive(false);
  return root;
}

Object& BuildSummaryCard(Scene& scene, Object* parent, const std::shared_ptr<CardPictures>& pictures) {
  Object& root = scene.CreateObject("UserSummaryQuestionCard", parent);
  auto& summary = root.Add<trivia::UserSummaryQuestionCard>();
  summary.answered = pictures->answered;
  summary.notAnswered = pictures->notAnswered;
  auto& panel = root.Add<Image>();
  panel.rect = {kPageX, kPageY + 10, kPageWidth, 1380};
  panel.color = look::kNavy;
  panel.raycastTarget = false;
  summary.questionTitle =
      &look::Style(AddText(scene, &root, "QuestionTitle", {kPageX + 40, kPageY + 100, kPageWidth - 80, 120},
                           "YOUR ANSWERS"),
                   look::kTitleSize, look::kGold);
  summary.questionsIndicator = &scene.CreateObject("QuestionsIndicator", &root);
  // Captures the shared pointer by value, so the pictures stay alive for as long as the template
  // does. Each dot starts with the not-answered picture and sits at the origin, with no position
  // of its own chosen here.
  summary.indictor = ObjectTemplate([pictures](Scene& s, Object* under) -> Object& {
    Object& dot = s.CreateObject("Indicator", under);
    auto& picture = dot.Add<Image>();
    picture.rect = {0, 0, 48, 48};
    picture.SetPicture(pictures->notAnswered);
    return dot;
  });
  summary.usersumamryText =
      &look::Style(AddText(scene, &root, "UserSummaryText", {kPageX + 40, kPageY + 500, kPageWidth - 80, 400},
                           "Come back when the round is over to see how you did."),
                   look::kBodySize, look::kWhite);
  return root;
}

}  // namespace

// Leaves the content object empty: cards come from the two templates, not from this function.
trivia::QuestionScreen& BuildQuestionScreen(Scene& scene, Object* parent) {
  Object& root = scene.CreateObject("QuestionScreen", parent);
  auto& group = root.Add<FadeGroup>();
  group.alpha = 0;
  group.interactable = false;
  group.blocks_touches = false;
  auto& screen = root.Add<trivia::QuestionScreen>();

  auto& sponsor = scene.CreateObject("Sponsor", &root);
  screen.sponsorImg = &sponsor.Add<Image>();
  // Beside the back control, clear of the header and the cards.
  screen.sponsorImg->rect = {680, 1750, 340, 120};
  auto& sponsorButton = sponsor.Add<Button>();
  sponsorButton.rect = screen.sponsorImg->rect;
  sponsorButton.onClick.Add(&screen, [&screen] { screen.OnClickSponsor(); });

  Object& scrollerObject = scene.CreateObject("QuestionScroller", &root);
  auto& scroller = scrollerObject.Add<PagedScroller>();
  // Spans the full canvas width, while a card is inset by 60 on either side. Its height of 1420
  // leaves 20 to spare below a card's 1400.
  scroller.rect = {0, kPageY, 1080, 1420};
  scroller.content = &scene.CreateObject("Content", &scrollerObject);
  auto& controller = scrollerObject.Add<PagedContentController>();
  controller.scroller = &scroller;
  screen.scrollController = &controller;
  // The same object the scroller uses as its content, so cards placed under it are the ones being
  // paged. It must be assigned after scroller.content is set.
  screen.Content = scroller.content;

  auto pictures = std::make_shared<CardPictures>();
  // The lambda holds its own copy of the shared pointer, because the local variable is gone once
  // this function returns.
  screen.questionCard = ObjectTemplate(
      [pictures](Scene& s, Object* under) -> Object& { return BuildQuestionCard(s, under, pictures); });
  screen.userSumamryQuestionCard = ObjectTemplate(
      [pictures](Scene& s, Object* under) -> Object& { return BuildSummaryCard(s, under, pictures); });

  auto& back = scene.CreateObject("BackToLeaderboardButton", &root).Add<Button>();
  back.rect = {40, 1740, 400, 140};
  back.color = look::kGold;
  back.onClick.Add(&screen, [&screen] { screen.OnClickBackToLeaderboard(); });
  look::Style(AddText(scene, &back.object(), "BackLabel", back.rect, "LEADERBOARD"), look::kButtonSize,
              look::kNavy);
  return screen;
}

}  // namespace kv::scenes
