// The screen base's fades and completion calls.
#include <string>
#include <vector>

#include "platform/widgets.h"
#include "tests/support/media_fixture.h"
#include "ui/game_screen.h"

namespace kv::test {
namespace {

using ui::GameScreen;

// The tests use this as their time tolerance, because a completion can only be noticed on a frame.
constexpr double kFrame = 1.0 / 60.0;

// A screen whose own show listener, added after the base step, records what it sees.
class ProbeScreen : public GameScreen {
 public:
  std::vector<std::string> trace;
  void Awake() override {
    // The base adds its own ShowScreen listener here, and listeners run in the order they were
    // added. Calling it later would let the probe see the switches before the base has set them.
    GameScreen::Awake();
    ShowScreen.Add(this, [this] {
      trace.push_back(std::string("subclass listener, interactable=") +
                      (screenCG && screenCG->interactable ? "1" : "0"));
    });
    // The time is stored as text with six decimals, far finer than a frame, and Completions parses
    // it back.
    ShowScreenComplete.Add(this, [this] { trace.push_back("shown@" + std::to_string(runtime().time())); });
    HideScreenComplete.Add(this, [this] { trace.push_back("hidden@" + std::to_string(runtime().time())); });
  }
  KV_REFLECT(ProbeScreen, t.Field("screenCG", &Self::screenCG);)
};

class GameScreenTest : public MediaFixture {
 protected:
  // The screen starts at the given alpha, with matching switches.
  void BootScreen(float alpha) {
    Boot(0, [=, this](Scene& s) {
      Object& o = s.CreateObject("Screen");
      // The test never assigns screenCG; the screen finds the group on its own object.
      group = &o.Add<FadeGroup>();
      group->alpha = alpha;
      // Any visible alpha starts with both switches on, and alpha 0 starts with both off.
      group->interactable = group->blocks_touches = alpha > 0;
      screen = &o.Add<ProbeScreen>();
    });
    Step();
  }
  // Completion calls of one kind ("shown" or "hidden") by their times.
  std::vector<double> Completions(const std::string& kind) const {
    std::vector<double> out;
    for (const auto& t : screen->trace) {
      if (t.starts_with(kind + "@")) out.push_back(std::stod(t.substr(kind.size() + 1)));
    }
    return out;
  }

  FadeGroup* group = nullptr;
  ProbeScreen* screen = nullptr;
};

TEST_F(GameScreenTest, ShowingAVisibleScreenSwitchesInputOnAtOnceAndStillCompletesAfterHalfASecond) {
  BootScreen(1);
  // The alpha is already 1 while the switches are off, so the fade has no distance to cover but
  // must still take its full time.
  group->interactable = group->blocks_touches = false;
  const double shown_at = rt.time();
  screen->ShowScreen();
  // The base step ran first: the subclass listener already sees the switches on.
  EXPECT_EQ(screen->trace, (std::vector<std::string>{"subclass listener, interactable=1"}));
  EXPECT_TRUE(group->interactable);
  EXPECT_TRUE(group->blocks_touches);

  // The completion is boxed in: none three frames before the half second, exactly one by a frame
  // after it.
  RunTo(shown_at + 0.5 - 3 * kFrame);
  EXPECT_TRUE(Completions("shown").empty());
  RunTo(shown_at + 0.5 + kFrame);
  ASSERT_EQ(Completions("shown").size(), 1u);
  EXPECT_NEAR(Completions("shown")[0], shown_at + 0.5, 1.5 * kFrame);
  EXPECT_EQ(group->alpha, 1.f);
}

TEST_F(GameScreenTest, ShowFadesInFromHiddenOverHalfASecond) {
  BootScreen(0);
  const double shown_at = rt.time();
  screen->ShowScreen();
  RunTo(shown_at + 0.25);
  // Only strictly between the ends, so the test does not depend on the shape of the fade curve.
  EXPECT_GT(group->alpha, 0.f);
  EXPECT_LT(group->alpha, 1.f);
  RunTo(shown_at + 0.5 + kFrame);
  EXPECT_EQ(group->alpha, 1.f);
  EXPECT_EQ(Completions("shown").size(), 1u);
}

TEST_F(GameScreenTest, HidingStopsTouchesAtOnceWhileTheScreenIsStillVisible) {
  BootScreen(1);
  const double hidden_at = rt.time();
  screen->HideScreen();
  EXPECT_FALSE(group->interactable);
  EXPECT_FALSE(group->blocks_touches);
  RunTo(hidden_at + 0.2);
  EXPECT_GT(group->alpha, 0.f);  // partly visible, yet not taking touches
  EXPECT_FALSE(group->interactable);
  // Hiding takes 0.4 seconds, shorter than the 0.5 of showing.
  RunTo(hidden_at + 0.4 + kFrame);
  EXPECT_EQ(group->alpha, 0.f);
  ASSERT_EQ(Completions("hidden").size(), 1u);
  EXPECT_NEAR(Completions("hidden")[0], hidden_at + 0.4, 1.5 * kFrame);
}

TEST_F(GameScreenTest, TwoHidesOfAHiddenScreenCompleteTwice) {
  BootScreen(0);
  const double hidden_at = rt.time();
  // The second call must not replace the first one's pending completion: both are reported,
  // although the alpha never changes.
  screen->HideScreen();
  screen->HideScreen();
  RunTo(hidden_at + 0.4 - 3 * kFrame);
  EXPECT_TRUE(Completions("hidden").empty());
  RunTo(hidden_at + 0.4 + kFrame);
  EXPECT_EQ(Completions("hidden").size(), 2u);
  EXPECT_EQ(group->alpha, 0.f);
}

TEST_F(GameScreenTest, AScreenWithoutAFadeGroupWarnsAtCreationAndAtEveryShow) {
  ProbeScreen* bare = nullptr;
  Boot(0, [&](Scene& s) { bare = &s.CreateObject("Bare").Add<ProbeScreen>(); });
  Step();
  bare->ShowScreen();
  bare->HideScreen();
  // Runs past the length of both fades, so a late warning would be counted too. The two expected
  // lines belong to creation and the show; the hide adds none.
  RunTo(1.0);
  const std::string warning = "<color=yellow>Bare does not have a CanvasGroup</color>";
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{warning, warning}));
  EXPECT_EQ(bare->screenCG, nullptr);
}

}  // namespace
}  // namespace kv::test
