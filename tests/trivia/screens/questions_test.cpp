// The question screen and its cards, built by the scene builder: the cards a build makes, answering,
// the stored answers, pictures, videos and malformed questions.
#include <string>
#include <vector>

#include "tests/trivia/screens/question_fixture.h"

namespace kv::test {
namespace {

// Runs the question screen in a simulated scene and checks what its cards show, post and log. A
// test boots the screen first, then Build turns question models into cards, and input follows as
// button presses, direct handler calls or stored answers given to UpdateUserAnswer. Results are
// read back from the widgets, the recorded requests and the log; Mark notes a position so that a
// later read skips what came before it. Tests that build in a loop clear the old cards at the end
// of each pass, so that Card(0) is the new one.
const Color kWhite{1, 1, 1, 1};
const Color kBlack{0, 0, 0, 1};

// ---- Building ---------------------------------------------------------------------------------

TEST_F(QuestionsTest, AnOpenRoundBuildsNumberedCardsThenTheSummaryAndClearingEmptiesTheScroller) {
  BootScreen();
  // False builds an open round. Three questions give four panels, because the summary card is
  // added after them.
  Build(false,
        {ChoiceCard("q1", 4, 1), ChoiceCard("q2", 4, 2, QuestionType::Image), NumericalCard("q3", "42")});

  // An ASSERT, because the loop below indexes the cards and a short list must stop the test here.
  ASSERT_EQ(Panels(), 4u);
  EXPECT_EQ(screen->numberOfCards, 4);
  for (size_t i = 0; i < 3; ++i) {
    QuestionCard& c = Card(i);
    // The title counts questions and leaves the summary out, so it says "of 3" while numberOfCards
    // is 4.
    EXPECT_EQ(c.title->text(), "Question " + std::to_string(i + 1) + " of 3");
    EXPECT_EQ(c.model.QuestionTitle, c.title->text());
    EXPECT_FALSE(c.model.IsRoundOver);
    EXPECT_TRUE(Shown(c.newGO));
    EXPECT_FALSE(Shown(c.notAnswered));
    // An open round shows what the question is worth (questionsPointValue). The points earned
    // (pointValue) and the notAnswered mark belong to a finished round.
    EXPECT_FALSE(Shown(c.pointValue));
    EXPECT_TRUE(Shown(c.questionsPointValue));
  }
  EXPECT_EQ(Card(0).questionsPointValue->text(), "10 pts");
  EXPECT_EQ(Card(2).questionsPointValue->text(), "25 pts");
  EXPECT_NE(screen->Content->children().back()->Get<UserSummaryQuestionCard>(), nullptr);
  EXPECT_EQ(screen->userSummary.get(), &Summary());
  // The summary keeps its template text until something refreshes it.
  EXPECT_EQ(Summary().questionTitle->text(), "YOUR ANSWERS");

  // Text layout: labels in upper case, keys and the correct slot from the choices.
  QuestionCard& text = Card(0);
  EXPECT_TRUE(Shown(text.questionTextGO));
  EXPECT_TRUE(Shown(text.optionsGO));
  EXPECT_FALSE(Shown(text.questionImage));
  EXPECT_FALSE(Shown(text.optionsImageGO));
  EXPECT_EQ(text.questionText->text(), "Who scored?");
  EXPECT_EQ(text.optionsText[3]->text(), "CHOICE 3");
  // Slot i keeps the key of choice i. The key, not the slot number, is what a click posts and what
  // a stored answer is matched against.
  EXPECT_EQ(text.key, (std::array<std::string, 4>{"k0", "k1", "k2", "k3"}));
  EXPECT_EQ(text.correctChoice, 1);
  // Picture layout.
  QuestionCard& picture = Card(1);
  EXPECT_FALSE(Shown(picture.questionTextGO));
  EXPECT_TRUE(Shown(picture.questionImage));
  EXPECT_TRUE(Shown(picture.optionsImageGO));
  EXPECT_EQ(picture.imageOptionText[0]->text(), "CHOICE 0");
  EXPECT_EQ(picture.correctChoice, 2);
  // Numerical layout.
  QuestionCard& numerical = Card(2);
  EXPECT_FALSE(Shown(numerical.optionsGO));
  EXPECT_FALSE(Shown(numerical.optionsImageGO));
  EXPECT_TRUE(Shown(numerical.questionTextGO));
  EXPECT_FALSE(Shown(numerical.questionImage));
  EXPECT_TRUE(Shown(numerical.numericalQuestion));
  EXPECT_TRUE(Shown(numerical.submit));
  // A numerical card has no option slot to mark, so the index is -1; 0 would point at the first
  // option.
  EXPECT_EQ(numerical.correctChoice, -1);

  screen->DeleteAllQuestionCards();
  // Read with no step in between: the panels leave the scroller during the call itself.
  EXPECT_EQ(Panels(), 0u);
  // The count is never reset: a second visit adds to it, and clearing again still empties.
  Build(false, {ChoiceCard("q1", 4, 1)});
  // The first build left 4, and one question plus its summary add 2, giving 6. The title below
  // still says "1 of 1", so it cannot come from this running count.
  EXPECT_EQ(screen->numberOfCards, 6);
  EXPECT_EQ(Card(0).title->text(), "Question 1 of 1");
  screen->DeleteAllQuestionCards();
  EXPECT_EQ(Panels(), 0u);
  // The scene-wide search for leftover cards is made after one more frame, whereas the panel count
  // is already zero right after clearing.
  Step();
  EXPECT_TRUE(rt.FindComponents("QuestionCard").empty());
}

TEST_F(QuestionsTest, ARoundOverBuildHasNoSummaryLocksEveryOptionAndShowsTheCorrectOnes) {
  BootScreen();
  // True builds a finished round: three questions give exactly three panels.
  Build(true,
        {ChoiceCard("q1", 4, 3), ChoiceCard("q2", 4, 0, QuestionType::Image), NumericalCard("q3", "42")});

  ASSERT_EQ(Panels(), 3u);
  EXPECT_EQ(screen->numberOfCards, 3);
  for (size_t i = 0; i < 3; ++i) {
    QuestionCard& c = Card(i);
    EXPECT_TRUE(c.model.IsRoundOver);
    EXPECT_FALSE(Shown(c.newGO));
    EXPECT_TRUE(Shown(c.notAnswered));
    EXPECT_FALSE(Shown(c.questionsPointValue));
    EXPECT_FALSE(Shown(c.pointValue)) << "left hidden until an applied answer earns it";
  }
  // The text is ready at build time although the label is still hidden.
  EXPECT_EQ(Card(0).pointValue->text(), "+10");
  for (size_t i = 0; i < 2; ++i) {
    QuestionCard& c = Card(i);
    // Each layout has its own row of buttons: a text card uses Options and a picture card
    // OptionsImage. Card 2 is numerical, so the loop stops before it.
    const std::vector<Image*>& shown = i == 0 ? c.Options : c.OptionsImage;
    for (int slot = 0; slot < 4; ++slot) {
      EXPECT_FALSE(shown[slot]->object().Get<Button>()->interactable) << "card " << i << " slot " << slot;
      // The correct slot is 3 on card 0 and 0 on card 1, so both ends of the row are covered.
      EXPECT_EQ(PictureName(shown[slot]), slot == c.correctChoice ? "correctAnswer" : "btnDefault")
          << "card " << i << " slot " << slot;
    }
  }
  // Numerical: the guess and the correct number, nothing to type.
  QuestionCard& numerical = Card(2);
  EXPECT_FALSE(Shown(numerical.numericalQuestion));
  EXPECT_FALSE(Shown(numerical.submit));
  EXPECT_FALSE(Shown(numerical.numericalAnswer));
  EXPECT_TRUE(Shown(numerical.yourGuessNumerical));
  // The dash stands in for a guess while no stored answer has been applied.
  EXPECT_EQ(numerical.yourGuessNumerical->text(), "-");
  EXPECT_EQ(numerical.correctAnswerNumerical->text(), "42");
  EXPECT_TRUE(Shown(numerical.correctAnswerNumerical));
  const auto logs = LogTexts();
  // With no stored answer the guess is logged empty, so the line ends right after the colon and
  // space.
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Your Guess: "), logs.end());

  // A click that reaches a locked card posts nothing.
  const size_t mark = Mark();
  // The handlers are called directly, so this tests the card's own guard and does not lean on the
  // buttons being non-interactable.
  Card(0).OnClickOption(1);
  numerical.OnClickNumericalQuestionSubmit();
  Step(2);
  EXPECT_TRUE(Requests("POST", mark).empty());
  // Slot 3 is the correct one on this card, so a default picture on slot 1 shows that the click
  // marked nothing.
  EXPECT_EQ(PictureName(Card(0).Options[1]), "btnDefault");
}

// ---- Answering while the round is open --------------------------------------------------------

TEST_F(QuestionsTest, EveryOptionClickPostsAndOnlyTheLastChoiceStaysSelected) {
  BootScreen();
  Build(false, {ChoiceCard("q1", 4, 1), ChoiceCard("q2", 4)});
  QuestionCard& c = Card(0);
  std::vector<int32_t> raised;
  // Collects the slot index raised by each click, to compare with the keys that were posted.
  c.OptionSelected.Add(nullptr, [&](int32_t i) { raised.push_back(i); });
  const size_t mark = Mark();

  // The first choice goes through the button and the second straight to its handler; both must
  // have the same effect.
  c.Options[2]->object().Get<Button>()->Press();
  c.OnClickOption(0);
  Step(2);

  // Changing the choice does not replace the earlier post: slot 2 sends k2, then slot 0 sends k0,
  // in click order.
  EXPECT_EQ(AnswerBodies(),
            (std::vector<Json>{Json::parse(R"({"Answer":{"QuestionUUID":"q1","ChoiceKey":"k2"}})"),
                               Json::parse(R"({"Answer":{"QuestionUUID":"q1","ChoiceKey":"k0"}})")}));
  for (const Json& r : Requests("POST", mark)) EXPECT_EQ(r["headers"]["X-Vorrak-Ticket"], "PICKS-1");
  for (int slot = 0; slot < 4; ++slot) {
    // The selection is drawn on both rows of buttons, including the picture row that this text
    // card keeps hidden.
    for (const auto* buttons : {&c.Options, &c.OptionsImage}) {
      EXPECT_EQ(PictureName((*buttons)[slot]), slot == 0 ? "selectedAnswer" : "btnDefault") << slot;
    }
    EXPECT_EQ(c.optionsText[slot]->color, slot == 0 ? kBlack : kWhite);
    EXPECT_EQ(c.imageOptionText[slot]->color, slot == 0 ? kBlack : kWhite);
  }
  EXPECT_EQ(raised, (std::vector<int32_t>{2, 0}));
  EXPECT_TRUE(c.HasAnswered);
  EXPECT_TRUE(c.isPlayed);
  const auto logs = LogTexts("", mark);
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Selected Key:k0"), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Selected UUID:q1"), logs.end());
  // Two clicks on one card count as one answered question, so the summary says 1 out of 2.
  EXPECT_EQ(Summary().questionTitle->text(), "1 out of 2 answered");
  EXPECT_EQ(Summary().IndicatorPictures(), (Json{"answered", "notAnswered"}));
}

TEST_F(QuestionsTest, ANumberIsPostedAsTypedAndResubmitUncountsItUntilTheNextSubmit) {
  BootScreen();
  Build(false, {NumericalCard("q1", "42"), ChoiceCard("q2", 4)});
  QuestionCard& c = Card(0);
  const size_t mark = Mark();

  // Typing alone posts nothing; the body checked below comes from the one press of submit.
  c.numericalQuestion->Type("42");
  c.submit->Press();
  Step(2);
  // A number travels as text in the Answer field, and the body has no ChoiceKey.
  EXPECT_EQ(AnswerBodies(),
            (std::vector<Json>{Json::parse(R"({"Answer":{"QuestionUUID":"q1","Answer":"42"}})")}));
  EXPECT_EQ(c.numericalAnswer->text(), "42");
  EXPECT_TRUE(Shown(c.numericalAnswer));
  EXPECT_FALSE(Shown(c.numericalQuestion));
  EXPECT_FALSE(Shown(c.submit));
  EXPECT_EQ(Summary().questionTitle->text(), "1 out of 2 answered");

  // The shown answer is itself a button. Pressing it brings back the input field with the old text
  // and clears HasAnswered, which takes the card out of the summary's count.
  c.numericalAnswer->object().Get<Button>()->Press();  // resubmit
  Step(2);
  EXPECT_EQ(Requests("POST", mark).size(), 1u) << "nothing is posted until the next submit";
  EXPECT_EQ(c.numericalQuestion->text(), "42");
  EXPECT_TRUE(Shown(c.numericalQuestion));
  EXPECT_TRUE(Shown(c.submit));
  EXPECT_FALSE(Shown(c.numericalAnswer));
  EXPECT_FALSE(c.HasAnswered);
  EXPECT_EQ(Summary().questionTitle->text(), "0 out of 2 answered");

  // Type sets the whole text: the field still holds 42, yet what gets posted is 7 and not 427.
  c.numericalQuestion->Type("7");
  c.OnClickNumericalQuestionSubmit();
  Step(2);
  // An ASSERT, since the next line reads the second body by index.
  ASSERT_EQ(AnswerBodies().size(), 2u);
  EXPECT_EQ(AnswerBodies()[1]["Answer"]["Answer"], "7");
}

// ---- Stored answers ----------------------------------------------------------------------------

TEST_F(QuestionsTest, StoredAnswersOfAnOpenRoundMarkTheCardsAndCountInTheSummary) {
  BootScreen();
  Build(false, {ChoiceCard("q1", 4, 1), NumericalCard("q2", "42"), ChoiceCard("q3", 4)});
  trivia::User::UserAnswer answers;
  // Each entry holds the question id, the choice key and the typed number. Entries are matched to
  // cards by id, so their order does not matter; q1 appears twice to test duplicates, and "other"
  // belongs to no card.
  answers.Answers = {{"q2", "null", "12"}, {"q1", "k3", ""}, {"q1", "k0", ""}, {"other", "k1", ""}};
  screen->UpdateUserAnswer(answers);

  QuestionCard& choice = Card(0);
  EXPECT_EQ(choice.userAnswerKey, "k3") << "the first entry for a question wins";
  EXPECT_EQ(PictureName(choice.Options[3]), "selectedAnswer");
  EXPECT_EQ(choice.optionsText[3]->color, kBlack);
  EXPECT_EQ(PictureName(choice.Options[0]), "btnDefault");
  EXPECT_TRUE(choice.HasAnswered);
  QuestionCard& numerical = Card(1);
  // The choice key of a numerical entry is the text "null"; the card takes its answer from the
  // third field instead.
  EXPECT_EQ(numerical.numericalAnswer->text(), "12");
  EXPECT_TRUE(Shown(numerical.numericalAnswer));
  EXPECT_FALSE(Shown(numerical.numericalQuestion));
  EXPECT_FALSE(Shown(numerical.submit));
  EXPECT_TRUE(numerical.HasAnswered);
  EXPECT_FALSE(Card(2).HasAnswered);
  // q1 and q2 count and q3 has no entry. The duplicate q1 and the unknown id add nothing, so four
  // entries give 2 out of 3.
  EXPECT_EQ(Summary().questionTitle->text(), "2 out of 3 answered");
  const auto logs = LogTexts();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Numerical Answer: 12"), logs.end());
  Step(2);
  EXPECT_TRUE(AnswerBodies().empty()) << "applying stored answers posts nothing";
}

TEST_F(QuestionsTest, StoredAnswersOfAFinishedRoundShowRightWrongAndUnrevealedChoices) {
  struct Case {
    const char* name;
    // Copied into the model's HasCorrectAnswer. It decides how a wrong choice is drawn:
    // inCorrectAnswer when true, the neutral selectedAnswer when false.
    bool revealed;
    const char* stored;
    std::vector<std::string> pictures;  // slots 0-3 after applying
    // Whether the earned points become visible, which among these cases happens only for the right
    // choice.
    bool points;
  };
  const std::vector<Case> cases = {
      {"wrong", true, "k2", {"btnDefault", "correctAnswer", "inCorrectAnswer", "btnDefault"}, false},
      {"right", true, "k1", {"btnDefault", "correctAnswer", "btnDefault", "btnDefault"}, true},
      {"not revealed", false, "k2", {"btnDefault", "correctAnswer", "selectedAnswer", "btnDefault"}, false},
  };
  BootScreen();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The correct choice is slot 1, so k1 is right and k2 is wrong in the cases above.
    auto model = ChoiceCard("q1", 4, 1);
    model.HasCorrectAnswer = k.revealed;
    Build(true, {model});
    trivia::User::UserAnswer answers;
    answers.Answers = {{"q1", k.stored, ""}};
    screen->UpdateUserAnswer(answers);
    QuestionCard& c = Card(0);
    // Applying a stored answer hides the mark that a finished round shows from the build on.
    EXPECT_FALSE(Shown(c.notAnswered));
    std::vector<std::string> pictures;
    for (Image* slot : c.Options) pictures.push_back(PictureName(slot));
    EXPECT_EQ(pictures, k.pictures);
    EXPECT_EQ(Shown(c.pointValue), k.points);
    EXPECT_FALSE(Shown(c.questionsPointValue));
    // In a finished round the stored answer is drawn but HasAnswered stays false, unlike in an
    // open round.
    EXPECT_FALSE(c.HasAnswered);
    screen->DeleteAllQuestionCards();
  }
}

TEST_F(QuestionsTest, AStoredNumberEarnsThePointsOnlyWhenItIsExactlyTheCorrectText) {
  struct Case {
    const char* stored;
    bool points;
  };
  BootScreen();
  // "042" has the same numeric value as "42" but is a different text, so a comparison of parsed
  // numbers would fail this case.
  for (const Case& k : {Case{"42", true}, Case{"41", false}, Case{"042", false}}) {
    SCOPED_TRACE(k.stored);
    Build(true, {NumericalCard("q1", "42")});
    trivia::User::UserAnswer answers;
    answers.Answers = {{"q1", "null", k.stored}};
    screen->UpdateUserAnswer(answers);
    QuestionCard& c = Card(0);
    EXPECT_EQ(c.yourGuessNumerical->text(), k.stored);
    EXPECT_EQ(Shown(c.pointValue), k.points);
    // The label reads +25 in all three cases; a wrong number changes whether it is visible, not
    // what it says.
    EXPECT_EQ(c.pointValue->text(), "+25");
    EXPECT_FALSE(Shown(c.notAnswered));
    EXPECT_FALSE(Shown(c.numericalQuestion));
    screen->DeleteAllQuestionCards();
  }
}

TEST_F(QuestionsTest, AnswersArrivingAfterTheCardsWereClearedChangeNothing) {
  BootScreen();
  Build(false, {ChoiceCard("q1", 4)});
  // No frame runs between this and the next update, so the answers arrive while the cleared cards
  // are still going away. The second update, after two frames, covers the time when they are gone.
  screen->DeleteAllQuestionCards();
  trivia::User::UserAnswer answers;
  answers.Answers = {{"q1", "k0", ""}};
  screen->UpdateUserAnswer(answers);  // the summary card is on its way out: no refresh, no crash
  Step(2);
  screen->UpdateUserAnswer(answers);
  EXPECT_EQ(Panels(), 0u);
  // The screen's reference to the summary reads as null once the card is gone, so later updates
  // have nothing to refresh.
  EXPECT_EQ(screen->userSummary.get(), nullptr);
}

// ---- The summary card ---------------------------------------------------------------------------

struct SummaryCase {
  // Passed to BootScreen as the configured message; an empty string selects the card's own text.
  const char* configured;
  const char* shown;
};
class SummaryTextTest : public QuestionsTest, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(SummaryTextTest, TheMessageComesFromTheConfigurationUnlessItIsEmpty) {
  BootScreen(GetParam().configured);
  Build(false, {ChoiceCard("q1", 4), ChoiceCard("q2", 4)});
  // An empty set of answers is enough to refresh the summary. Without this call the card would
  // still show its template text.
  screen->UpdateUserAnswer({});
  EXPECT_EQ(Summary().usersumamryText->text(), GetParam().shown);
  EXPECT_EQ(Summary().questionTitle->text(), "0 out of 2 answered");
  EXPECT_EQ(Summary().IndicatorPictures(), (Json{"notAnswered", "notAnswered"}));
  // A refresh replaces the row of indicators rather than adding to it.
  Card(1).OnClickOption(0);
  EXPECT_EQ(Summary().IndicatorPictures(), (Json{"notAnswered", "answered"}));
}

INSTANTIATE_TEST_SUITE_P(Configured, SummaryTextTest,
                         ::testing::Values(SummaryCase{"Great work this week!", "Great work this week!"},
                                           SummaryCase{
                                               "", "Come back when the round is over to see how you did."}),
                         [](const ::testing::TestParamInfo<SummaryCase>& info) {
                           // The test names go by position, so reordering the values above would
                           // swap them.
                           return info.index == 0 ? std::string("ConfiguredText")
                                                  : std::string("EmptyKeepsTheCardsOwn");
                         });

// ---- Malformed questions ------------------------------------------------------------------------

TEST_F(QuestionsTest, CardsWithNoFewOrTooManyChoicesShowWhatTheyHaveAndNeverPostAnEmptyKey) {
  struct Case {
    // How many choices the model gets; a card has four slots.
    int choices;
    // Index into the model's choices, with -1 for none. It may lie beyond the last slot.
    int correct;
    // Slots left visible: the number of choices, capped at 4.
    int shown;
    int expected_correct;
  };
  BootScreen();
  // With six choices the correct one is at index 5, which has no slot, so the card holds -1 and
  // not 5. With two choices index 1 fits and is kept.
  for (const Case& k : {Case{0, -1, 0, -1}, Case{2, 1, 2, 1}, Case{6, 5, 4, -1}}) {
    for (QuestionType type : {QuestionType::Text, QuestionType::Image, QuestionType::Video}) {
      SCOPED_TRACE(std::to_string(k.choices) + " choices, type " + std::to_string(static_cast<int>(type)));
      Build(false, {ChoiceCard("q1", k.choices, k.correct, type)});
      QuestionCard& c = Card(0);
      // Picture and video cards share the OptionsImage row; only the text layout uses Options.
      const std::vector<Image*>& buttons = type == QuestionType::Text ? c.Options : c.OptionsImage;
      const std::vector<Text*>& labels = type == QuestionType::Text ? c.optionsText : c.imageOptionText;
      for (int slot = 0; slot < 4; ++slot) {
        // Unused slots are hidden and have an empty label and key. With two choices, slots 0 and 1
        // show and slots 2 and 3 are blank.
        EXPECT_EQ(Shown(buttons[slot]), slot < k.shown) << slot;
        EXPECT_EQ(labels[slot]->text(), slot < k.shown ? "CHOICE " + std::to_string(slot) : "") << slot;
        EXPECT_EQ(c.key[slot], slot < k.shown ? "k" + std::to_string(slot) : "") << slot;
      }
      EXPECT_EQ(c.correctChoice, k.expected_correct);

      const size_t mark = Mark();
      // Clicks the blank slots: all four with no choices, slots 2 and 3 with two, and none with
      // six. The calls after it try indexes outside the row on both sides.
      for (int slot = k.shown; slot < 4; ++slot) c.OnClickOption(slot);
      c.OnClickOption(-1);
      c.OnClickOption(7);
      // A stored empty key must not mark an empty slot; a key beyond the fourth choice marks nothing.
      trivia::User::UserAnswer answers;
      answers.Answers = {{"q1", "", ""}};
      screen->UpdateUserAnswer(answers);
      answers.Answers = {{"q1", "k5", ""}};
      screen->UpdateUserAnswer(answers);
      Step(2);
      EXPECT_TRUE(Requests("POST", mark).empty());
      EXPECT_FALSE(c.HasAnswered);
      for (Image* b : buttons) EXPECT_NE(PictureName(b), "selectedAnswer");
      // After the refused input a valid click must still post exactly once. The last visible slot
      // is used, so six choices give slot 3 and k3; a card with no choices has nothing to click.
      if (k.shown > 0) {
        c.OnClickOption(k.shown - 1);
        Step(2);
        ASSERT_EQ(Requests("POST", mark).size(), 1u);
        // The recorded body is a string that itself holds JSON, so it is parsed before the key is
        // read.
        EXPECT_EQ(Json::parse(Requests("POST", mark)[0]["body"].get<std::string>())["Answer"]["ChoiceKey"],
                  "k" + std::to_string(k.shown - 1));
      }
      screen->DeleteAllQuestionCards();
    }
  }
}

// ---- Pictures and videos ------------------------------------------------------------------------

TEST_F(QuestionsTest, PicturesArriveOnTheirCardsAndTheSponsorAndAreReusedOnTheNextVisit) {
  const std::string question = "https://res.test/q.png";
  const std::string numeric = "https://res.test/n.png";
  const std::string sponsor = "https://res.test/prize.png";
  // The replies are registered before the screen boots, so they are in place when Build starts the
  // downloads.
  for (const std::string& url : {question, numeric, sponsor}) routes.push_back(Answer("GET", url, Png(2, 2)));
  BootScreen();
  auto image = ChoiceCard("q1", 4, 0, QuestionType::Image);
  image.ImageURL = question;
  Build(false, {image, NumericalCard("q2", "3", numeric)}, sponsor);
  // Read before a frame has run: the download begins during the build.
  EXPECT_TRUE(Card(0).downloadingImage);
  EXPECT_TRUE(Card(1).downloadingImage);
  // A numerical question with a picture address uses the picture layout and hides the text one.
  EXPECT_TRUE(Shown(Card(1).questionImage));
  EXPECT_FALSE(Shown(Card(1).questionTextGO));
  Step(3);

  EXPECT_EQ(PictureName(Card(0).image), question);
  EXPECT_EQ(PictureName(Card(1).image), numeric);
  EXPECT_EQ(PictureName(screen->sponsorImg), sponsor);
  const auto logs = LogTexts();
  // One line for each of the two cards is the least expected; more are allowed.
  EXPECT_GE(std::count(logs.begin(), logs.end(), "Image downloaded"), 2);

  // Back to the main screen and in again: the stored pictures show at once, nothing is fetched.
  screen->DeleteAllQuestionCards();
  // A frame passes between the visits, as when the player leaves the screen and comes back.
  Step();
  const size_t mark = Mark();
  Build(false, {image, NumericalCard("q2", "3", numeric)}, sponsor);
  // Checked before a step, so the picture can only come from the store and not from a new
  // download.
  EXPECT_EQ(PictureName(Card(0).image), question);
  EXPECT_EQ(PictureName(Card(1).image), numeric);
  Step(3);
  for (const Json& r : Requests("GET", mark)) EXPECT_NE(r["url"], question);
}

TEST_F(QuestionsTest, ACardClearedInTheFrameItsPictureArrivesNoLongerListens) {
  const std::string question = "https://res.test/q.png";
  routes.push_back(Answer("GET", question, Png(2, 2)));
  BootScreen();
  // Someone ahead of the card in the listener list leaves the screen as the picture is announced.
  media::ImageDownloader::Instance->ImageDownloadingDone.Add(nullptr,
                                                             [this, question](const std::string& url) {
                                                               // The filter keeps the announcement of another
                                                               // picture from clearing the cards too early.
                                                               if (url == question)
                                                                 screen->DeleteAllQuestionCards();
                                                             });
  auto image = ChoiceCard("q1", 4, 0, QuestionType::Image);
  image.ImageURL = question;
  Build(false, {image});
  const size_t mark = Mark();
  Step(4);
  // Proves that the picture did arrive. Without this, a failed download would also give zero log
  // lines and the test would pass for the wrong reason.
  ASSERT_TRUE(media::ImageDownloader::UltimateHeadshotLookup.contains(question)) << Stream();
  EXPECT_EQ(Panels(), 0u);
  const auto logs = LogTexts("", mark);
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "Image downloaded"), 0);
}

TEST_F(QuestionsTest, AVideoCardPlaysAtOnceIntoItsRenderTargetFromItsFirstFrame) {
  BootScreen();
  auto video = ChoiceCard("q1", 4, 2, QuestionType::Video);
  video.VideoURL = kVideoUrl;
  Build(false, {video, ChoiceCard("q2", 4)});
  QuestionCard& c = Card(0);
  ASSERT_NE(c.videoPlayer, nullptr);
  EXPECT_TRUE(Shown(c.videoPlayer));
  // Playing starts within Build, before a frame has run.
  EXPECT_TRUE(c.videoPlayer->isPlaying());
  EXPECT_EQ(c.videoPlayer->url, kVideoUrl);
  // The render target does not exist yet; it is there after the first step below.
  EXPECT_EQ(c.rt, nullptr);
  EXPECT_FALSE(Shown(c.questionTextGO));
  EXPECT_FALSE(Shown(c.questionImage));
  EXPECT_TRUE(Shown(c.optionsImageGO));
  EXPECT_EQ(c.imageOptionText[2]->text(), "CHOICE 2");
  EXPECT_EQ(c.videoQuestionText->text(), "Who scored?");
  EXPECT_FALSE(Shown(Card(1).videoPlayer)) << "other cards keep the player hidden";

  Step();
  ASSERT_NE(c.rt, nullptr);
  EXPECT_EQ(c.rt->width, 853);
  EXPECT_EQ(c.rt->height, 480);
  // The player must write into the same texture the card shows, so its target is compared with the
  // one the card holds.
  EXPECT_EQ(c.videoPlayer->target, c.rt.get());
  EXPECT_EQ(PictureName(c.videoRenderer), "rt");
  Step(30);
  // Thirty steps move the video about fifteen frames, or one video frame for every two steps. The
  // range allows one frame either way.
  EXPECT_GE(c.videoPlayer->frame(), 14);
  EXPECT_LE(c.videoPlayer->frame(), 16);
}

TEST_F(QuestionsTest, TheBackControlRaisesBackToLeaderboard) {
  BootScreen();
  int raised = 0;
  screen->BackToLeaderboard.Add(nullptr, [&] { ++raised; });
  screen->object().scene().Find("BackToLeaderboardButton")->Get<Button>()->Press();
  EXPECT_EQ(raised, 1);
  // The sponsor's handler must not raise the same event, so the count stays at 1.
  screen->OnClickSponsor();
  EXPECT_EQ(raised, 1);
}

}  // namespace
}  // namespace kv::test
