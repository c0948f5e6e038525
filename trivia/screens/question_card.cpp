/*
 * Lays a question out in one of four layouts, takes the user's answer and later marks the stored
 * one, while a second card counts the answered questions beside it. SetModel comes first: it
 * copies the model and fills the slot keys and the correct slot that the click handlers and
 * UpdateUserAnswer rely on. Clicks on an open round change the look, set HasAnswered, post to the
 * backend and then raise OptionSelected. Pictures arrive through the downloader's shared store,
 * looked up by url at layout time and again on an announcement. The summary card reads HasAnswered
 * from the siblings placed before it, so it has to be redrawn after an answer changes.
 */
#include "trivia/screens/question_card.h"

#include <algorithm>
#include <cctype>

#include "config/config.h"
#include "media/image_downloader.h"
#include "platform/device.h"
#include "trivia/backend/trivia_backend_data_fetcher.h"

namespace kv::trivia {
namespace {

constexpr Color kWhite{1, 1, 1, 1};
constexpr Color kBlack{0, 0, 0, 1};

void Show(Object* object, bool shown) {
  if (object) object->SetActive(shown);
}
// Switches the whole object the widget sits on, so what lies beneath it goes too. A null widget is
// skipped, which lets a template leave parts out.
void Show(Component* widget, bool shown) {
  if (widget) widget->object().SetActive(shown);
}
void SetText(Text* text, std::string value) {
  if (text) text->SetText(std::move(value));
}

// Works byte by byte. The unsigned char parameter matters, because toupper is undefined for the
// negative values a plain char can hold.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

template <class T>
T* Slot(const std::vector<T*>& slots, int i) {
  // The sign is tested before the cast, since -1 as size_t would be a huge index. With three
  // entries, slot 3 gives null, and callers treat null as a slot to skip.
  return i >= 0 && static_cast<size_t>(i) < slots.size() ? slots[i] : nullptr;
}

TexturePtr Stored(const std::string& url) {
  const auto& lookup = media::ImageDownloader::UltimateHeadshotLookup;
  auto it = lookup.find(url);
  return it == lookup.end() ? nullptr : it->second;
}

}  // namespace

// Gives JSON null until Start has made the surface.
Json QuestionCard::RenderTargetJson(const RenderTarget* target) {
  if (!target) return nullptr;
  return Json{
      {"width", target->width}, {"height", target->height}, {"picture", PictureJson(target->picture)}};
}

void QuestionCard::Start() {
  // The surface exists from the first frame on, so a video that started at layout time shows from
  // here. The simulated player draws nothing, so the surface carries its size and name, no pixels.
  rt = std::make_unique<RenderTarget>();
  rt->width = kVideoWidth;
  rt->height = kVideoHeight;
  // Black until the player draws its first frame: a picture without pixels would show as white.
  auto surface = std::make_shared<Texture>();
  surface->width = 1;
  surface->height = 1;
  surface->rgba = {0, 0, 0, 255};
  surface->name = "rt";
  rt->picture = std::move(surface);
  // The player gets a plain pointer, while the card keeps ownership of the surface through rt.
  if (videoPlayer) videoPlayer->target = rt.get();
  if (videoRenderer) videoRenderer->SetPicture(rt->picture);
}

void QuestionCard::Update() {
  // Compares picture pointers, so the image is set again only when the surface has been given
  // another picture. Before Start there is no rt and nothing happens.
  if (videoRenderer && rt && videoRenderer->picture() != rt->picture) videoRenderer->SetPicture(rt->picture);
}

void QuestionCard::OnDisable() {
  // A card leaves the screen only when the scroller removes it; from then on it waits for nothing.
  listening_.reset();
}

int QuestionCard::FilledSlots() const {
  // Two choices give 2, six give 4, so an index below this result is valid for both model.Options
  // and key.
  return static_cast<int>(std::min<size_t>(model.Options.size(), kOptionSlots));
}

void QuestionCard::SetModel(const QuestionCardModel& cardModel) {
  model = cardModel;
  SetText(title, model.QuestionTitle);
  SetText(questionText, model.QuestionText);
  SetText(imageQuestionText, model.QuestionText);
  SetText(videoQuestionText, model.QuestionText);
  questionUUID = model.QuestionUUID;
  // Cleared before FillOptions looks for the correct choice, so a model without one leaves -1,
  // which matches no slot.
  correctChoice = -1;
  hasCorrectAnswer = model.HasCorrectAnswer;

  switch (model.QuestionType) {
    case QuestionType::Image:
      Show(questionTextGO, false);
      Show(optionsGO, false);
      Show(questionImage, true);
      Show(optionsImageGO, true);
      imageURL = model.ImageURL;
      // An image card looks in the store right after starting the download, so a picture that is
      // already there shows without waiting for an announcement.
      if (!downloadingImage && !imageURL.empty()) StartPictureDownload();
      ShowPictureIfStored();
      FillOptions(OptionsImage, imageOptionText);
      break;
    case QuestionType::Video:
      SetText(imageQuestionText, model.QuestionText);
      Show(questionTextGO, false);
      Show(optionsGO, false);
      Show(questionImage, false);
      Show(videoPlayer, true);
      // SetModel can run before the card's first frame, when rt is still null. Start then puts the
      // black surface in place.
      if (videoRenderer) videoRenderer->SetPicture(rt ? rt->picture : nullptr);
      if (videoPlayer) {
        videoPlayer->url = model.VideoURL;
        videoPlayer->Play();
      }
      FillOptions(OptionsImage, imageOptionText);
      for (int i = 0; i < FilledSlots(); ++i) {
        Log("Option Key: " + model.Options[i].Key + " Choice: " + model.Options[i].Text);
      }
      break;
    case QuestionType::Text:
      Show(questionTextGO, true);
      Show(optionsGO, true);
      Show(questionImage, false);
      Show(optionsImageGO, false);
      FillOptions(Options, optionsText);
      userAnswerKey = model.UserAnswer;
      break;
    case QuestionType::Numerical:
      // The numerical layout: no option groups; the question as text, or with its picture.
      Show(optionsGO, false);
      Show(optionsImageGO, false);
      Show(questionTextGO, !model.IsMedia);
      Show(questionImage, model.IsMedia);
      Show(numericalQuestion, true);
      Show(submit, true);
      if (!downloadingImage && model.IsMedia) {
        imageURL = model.ImageURL;
        StartPictureDownload();
      }
      // A picture stored before this card was built is never announced again; without this look-up a
      // second visit to the round would show an empty picture.
      if (model.IsMedia) ShowPictureIfStored();
      // Has to follow the Show calls above, because it hides the input field and submit button
      // they have just shown.
      if (model.IsRoundOver) ApplyRoundOverNumerical();
      break;
  }

  if (!model.IsRoundOver) {
    Show(newGO, true);
    Show(notAnswered, false);
    Show(pointValue, false);
    SetText(questionsPointValue, std::to_string(model.PointValue) + " pts");
    Show(questionsPointValue, true);
  } else {
    Show(questionsPointValue, false);
    Show(newGO, false);
    Show(notAnswered, true);
    // With 10 points this reads "+10", against "10 pts" while the round is open. The update
    // methods show it once the user's answer proves right.
    SetText(pointValue, "+" + std::to_string(model.PointValue));
  }
}

// Button, label and key share one index, so a click on slot 2 posts key[2]. With three choices,
// slots 0 to 2 are filled and slot 3 is hidden with its label and key emptied.
void QuestionCard::FillOptions(const std::vector<Image*>& buttons, const std::vector<Text*>& labels) {
  const int filled = FilledSlots();
  for (int i = 0; i < kOptionSlots; ++i) {
    Image* button = Slot(buttons, i);
    // A question with fewer than four choices shows only the slots it can fill.
    Show(button, i < filled);
    if (i >= filled) {
      key[i].clear();
      SetText(Slot(labels, i), "");
      continue;
    }
    const Questions::Choice& choice = model.Options[i];
    SetText(Slot(labels, i), Upper(choice.Text));
    key[i] = choice.Key;
    if (choice.IsCorrect) correctChoice = i;
    if (model.IsRoundOver && button) {
      if (auto* control = button->object().Get<Button>()) control->interactable = false;
      // The correct option is marked here, whatever the user chose, so UpdateUserAnswer only has
      // to mark a wrong one.
      if (choice.IsCorrect) button->SetPicture(correctAnswer);
    }
  }
}

void QuestionCard::ApplyRoundOverNumerical() {
  // Nothing to enter any more: the user's number beside the correct one.
  Show(questionsPointValue, false);
  Show(numericalAnswer, false);
  Show(submit, false);
  Log("Your Guess: " + model.UserNumericalAnswer);
  // The dash stands when the model holds no number; UpdateUserNumericalAnswer overwrites it with
  // the answer it is given.
  SetText(yourGuessNumerical, model.UserNumericalAnswer.empty() ? "-" : model.UserNumericalAnswer);
  Show(yourGuessNumerical, true);
  SetText(correctAnswerNumerical, model.CorrectNumericalAnswer);
  Show(correctAnswerNumerical, true);
  Show(numericalQuestion, false);
}

void QuestionCard::StartPictureDownload() {
  auto* downloader = media::ImageDownloader::Instance.get();
  if (!downloader) return;
  StartRoutine(downloader->GetTexture2DFromURL(imageURL));
  // The listener hangs on this owner rather than on the card, so OnDisable can end it by dropping
  // the owner while the card still exists.
  listening_ = std::make_unique<LifeOwner>();
  downloader->ImageDownloadingDone.Add(listening_.get(),
                                       [this](const std::string& url) { OnImageDownloadingDone(url); });
  // Reached only with a downloader present. Without one the flag stays false, and a later SetModel
  // can try again.
  downloadingImage = true;
}

void QuestionCard::ShowPictureIfStored() {
  if (imageURL.empty()) return;
  // When the url is not stored, the image and t keep what they had.
  if (TexturePtr stored = Stored(imageURL)) {
    t = stored;
    if (image) image->SetPicture(t);
  }
}

void QuestionCard::OnImageDownloadingDone(const std::string& url) {
  Log("Image downloaded");
  // The downloader is shared, so announcements for other cards' pictures arrive here too.
  if (url != imageURL) return;
  ShowPictureIfStored();
}

// Writes to both layouts without asking which is in use; missing buttons and labels are skipped. A
// null label_color leaves the label's colour alone.
void QuestionCard::SetSlot(int slot, const TexturePtr& picture, const Color* label_color) {
  if (Image* button = Slot(Options, slot)) button->SetPicture(picture);
  if (Image* button = Slot(OptionsImage, slot)) button->SetPicture(picture);
  if (label_color) {
    if (Text* label = Slot(optionsText, slot)) label->color = *label_color;
    if (Text* label = Slot(imageOptionText, slot)) label->color = *label_color;
  }
}

void QuestionCard::ResetSlots() {
  for (int i = 0; i < kOptionSlots; ++i) SetSlot(i, btnDefault, &kWhite);
}

void QuestionCard::OnClickOption(int32_t optionID) {
  // Buttons of a finished round are not interactable, and a slot without a choice is hidden; a call
  // that gets here anyway must not post an answer.
  if (model.IsRoundOver || optionID < 0 || optionID >= FilledSlots()) return;
  // Clears an earlier choice first, so changing from slot 0 to slot 2 leaves only slot 2 marked.
  ResetSlots();
  isPlayed = true;
  SetSlot(optionID, selectedAnswer, &kBlack);
  Log("Selected Key:" + key[optionID]);
  Log("Selected UUID:" + questionUUID);
  if (auto* backend = TriviaBackendDataFetcher::Instance.get()) {
    backend->PostUserAnswer(questionUUID, key[optionID], false);
  }
  // Set before the callback, so a listener that redraws the summary already finds this card
  // answered.
  HasAnswered = true;
  OptionSelected(optionID);
}

void QuestionCard::OnClickNumericalQuestionSubmit() {
  if (model.IsRoundOver) return;
  const std::string typed = numericalQuestion ? numericalQuestion->text() : std::string();
  // The label also keeps the submitted number for OnClickResubmit, which copies it back into the
  // input field.
  SetText(numericalAnswer, typed);
  Show(numericalQuestion, false);
  Show(submit, false);
  Show(numericalAnswer, true);
  HasAnswered = true;
  if (auto* backend = TriviaBackendDataFetcher::Instance.get())
    backend->PostUserAnswer(questionUUID, typed, true);
  OptionSelected(-1);
}

void QuestionCard::OnClickResubmit() {
  if (model.IsRoundOver) return;
  if (numericalQuestion)
    numericalQuestion->SetTextWithoutNotify(numericalAnswer ? numericalAnswer->text() : "");
  Show(numericalQuestion, true);
  Show(submit, true);
  Show(numericalAnswer, false);
  // The card counts as unanswered again until the next submit, although nothing is posted to the
  // backend here.
  HasAnswered = false;
  OptionSelected(-1);
}

// Marks a stored answer without posting it or raising OptionSelected. An open round shows it as
// selected and counts it as answered; a finished round shows it as selected until revealed is
// true, then as right or wrong.
void QuestionCard::UpdateUserAnswer(const std::string& optionID, bool revealed) {
  Show(notAnswered, false);
  // Only slots that hold a choice can match: an empty key must not mark a hidden slot.
  for (int i = 0; i < FilledSlots(); ++i) {
    if (key[i] != optionID) continue;
    if (!model.IsRoundOver) {
      SetSlot(i, selectedAnswer, &kBlack);
      HasAnswered = true;
    } else if (!revealed) {
      SetSlot(i, selectedAnswer, &kBlack);
    } else if (i == correctChoice) {
      // FillOptions has already given this slot the correct picture, so only the points are left
      // to show.
      Show(pointValue, true);
      Show(questionsPointValue, false);
      return;
    } else {
      Show(pointValue, false);
      SetSlot(i, inCorrectAnswer, nullptr);
    }
  }
}

void QuestionCard::UpdateUserNumericalAnswer(const std::string& answer) {
  Log("Numerical Answer: " + answer);
  Show(notAnswered, false);
  if (model.IsRoundOver) {
    SetText(yourGuessNumerical, answer);
    // Compared as text, as the backend sends both: "07" is not "7".
    if (answer == model.CorrectNumericalAnswer) {
      Show(pointValue, true);
      Show(questionsPointValue, false);
    }
  } else {
    SetText(numericalAnswer, answer);
    Show(numericalQuestion, false);
    Show(submit, false);
    Show(numericalAnswer, true);
    HasAnswered = true;
  }
}

// ---- UserSummaryQuestionCard --------------------------------------------------------------------

void UserSummaryQuestionCard::SetModel() {
  Object* parent = object().parent();
  std::vector<Object*> cards;
  if (parent) {
    for (Object* sibling : parent->children()) {
      // Only siblings ahead of this card are counted, so the summary belongs after the questions
      // in their parent.
      if (sibling == &object()) break;
      cards.push_back(sibling);
    }
  }
  if (questionsIndicator) {
    // Taken out at once so the new row is the only one; the runtime frees them at the end of the frame.
    while (!questionsIndicator->children().empty()) {
      Object& old = *questionsIndicator->children().back();
      // The loop ends because detaching shrinks the child list; Destroy alone would leave the
      // child there until the end of the frame.
      old.SetParent(nullptr);
      old.SetActive(false);
      old.scene().Destroy(old);
    }
  }
  int count = 0;
  for (Object* card : cards) {
    const auto* question = card->Get<QuestionCard>();
    // A sibling without a QuestionCard still gets an indicator and adds to the total, but as
    // unanswered.
    const bool done = question && question->HasAnswered;
    if (done) ++count;
    if (questionsIndicator && indictor) {
      Object& dot = indictor.Instantiate(object().scene(), questionsIndicator);
      if (auto* picture = dot.Get<Image>()) picture->SetPicture(done ? answered : notAnswered);
    }
  }
  if (auto* config = config::Config::Instance.get(); config && config->ConfigModel) {
    const std::string& message = config->ConfigModel->trivia.usersummaryText;
    if (!message.empty() && usersumamryText) usersumamryText->SetText(message);
  }
  if (questionTitle) {
    questionTitle->SetText(std::to_string(count) + " out of " + std::to_string(cards.size()) + " answered");
  }
}

Json UserSummaryQuestionCard::IndicatorPictures() const {
  Json out = Json::array();
  if (!questionsIndicator) return out;
  for (Object* dot : questionsIndicator->children()) {
    const auto* picture = dot->Get<Image>();
    // An indicator without an Image yields null instead of being left out, so positions still
    // match the cards.
    out.push_back(picture ? PictureJson(picture->picture()) : Json(nullptr));
  }
  return out;
}

}  // namespace kv::trivia
