// The towel scene's components on the scene as the builder makes it: design flips and their wrap, the
// tap check's conditions, the controls' reactions, the video controller's states, the information
// towel's wind, and the race between information pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/ar.h"
#include "platform/cloth.h"
#include "platform/device.h"
#include "platform/hit_test.h"
#include "platform/rendering.h"
#include "platform/sim/sim_video.h"
#include "platform/video.h"
#include "platform/vision/targets.h"
#include "scenes/scenes.h"
#include "tests/support/sim_harness.h"
#include "towel/canvas_controller.h"
#include "towel/towel.h"
#include "towel/towel_controller.h"
#include "towel/video_player_controller.h"

namespace kv::test {
namespace {

using towel::CanvasController;
using towel::TowelController;
using towel::VideoPlayerController;

const std::string kBase = "https://res.test/lgq/shared/lgq_kwb/Kavori/Images/";

sim::ScriptedRoute Picture(const std::string& url, bool prefix = true, double after = 0) {
  sim::ScriptedRoute r;
  r.url = url;
  r.prefix = prefix;
  r.after = after;
  r.body = "not a picture";  // each answer becomes the stand-in, named after its address
  return r;
}

class TowelSceneTest : public SimHarness {
 protected:
  void SetUp() override {
    record_android = true;
    ar::ResetInput();
    sim::SetVideoCatalog({{"default", {1000, 100}}});
    sim::InstallSimVideoPlayers();
  }
  void TearDown() override {
    input() = InputState{};
    SetVideoPlayerFactory(nullptr);
    sim::SetVideoCatalog({});
    SimHarness::TearDown();
  }
  void BootScene() {
    routes.insert(routes.begin(), Picture(kBase));
    Boot(scenes::kTowel, scenes::BuildTowelScene);
    Step();
  }
  static TowelController& Ctl() { return *TowelController::Instance.get(); }
  static towel::Towel& TheTowel() { return *Ctl().towel; }
  static VideoPlayerController& Video() { return *VideoPlayerController::Instance.get(); }
  CanvasController& Controls() {
    return *static_cast<CanvasController*>(rt.FindComponents("CanvasController")[0]);
  }
  ar::ImageTarget& Target() { return *static_cast<ar::ImageTarget*>(rt.FindComponents("ImageTarget")[0]); }
  void Tap(bool hit, const std::string& tag, bool over_control = false) {
    input().pointer_went_down = true;
    input().pointer_over_control = over_control;
    input().pointer_ray = {hit, tag};
    Step();
    input().EndFrame();
  }
  double Now() const { return rt.time(); }
  // The scene booted with every design in, the towel found and tapped: its information copy is open.
  Object* OpenInformationTowel() {
    BootScene();
    RunTo(1.0);
    Target().Found("ZephylTowel");
    Step();
    Tap(true, "towel");
    RunTo(Now() + 0.7);
    return TheTowel().cloth.get();
  }
  std::string MainTex() const {
    const TexturePtr t = TheTowel().towelMaterial->mainTexture();
    return t ? t->name : "";
  }
};

// Flip table: direction, start, end, and where the towel waits while it is out of view.
struct FlipCase {
  bool next;
  int from;
  int to;
  float out_x;  // step 1's target, and the opposite side step 6 jumps to
};

class FlipTest : public TowelSceneTest, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(FlipTest, SlidesOutChangesDesignAndSlidesBackFromTheOtherSide) {
  const FlipCase c = GetParam();
  BootScene();
  RunTo(1.0);  // every design in
  Target().Found("ZephylTowel");
  Step();
  Ctl().CurrentTowel = c.from;
  const size_t mark = Mark();
  c.next ? TheTowel().OnNextTowelClick() : TheTowel().OnPrevTowelClick();
  RunTo(Now() + 0.25);
  EXPECT_EQ(Ctl().CurrentTowel, c.from) << "the design changes only once out of view";
  EXPECT_GT(TheTowel().object().transform().position.x * c.out_x, 0) << "sliding out to its side";
  RunTo(Now() + 0.3);
  EXPECT_EQ(Ctl().CurrentTowel, c.to);
  EXPECT_EQ(MainTex(), kBase + "ZephylTowels_high_res/" + std::to_string(c.to) + ".png");
  EXPECT_TRUE(Ctl().TowelRenderer->enabled());
  EXPECT_LT(TheTowel().object().transform().position.x * c.out_x, 0) << "coming back from the other side";
  RunTo(Now() + 0.6);
  EXPECT_FLOAT_EQ(TheTowel().object().transform().position.x, 0);
  const auto logs = LogTexts("", mark);
  ASSERT_GE(logs.size(), 2u);
  EXPECT_EQ(logs[0], std::to_string(c.to));
  EXPECT_EQ(logs[1], "----------" + kBase + "ZephylTowelsInformation/" + std::to_string(c.to) + ".png");
}

INSTANTIATE_TEST_SUITE_P(Table, FlipTest,
                         ::testing::Values(FlipCase{true, 3, 4, -5}, FlipCase{true, 24, 0, -5},
                                           FlipCase{false, 7, 6, 5}, FlipCase{false, 0, 24, 5}));

// An index outside the 25 designs (from anything but a scenario, which is refused before it runs) is
// one error line; the towel goes on from the last valid design instead of reading past its slots.
TEST_F(TowelSceneTest, AnIndexOutsideTheDesignsIsOneErrorAndTheLastValidDesignStays) {
  BootScene();
  RunTo(1.0);
  Target().Found("ZephylTowel");
  Step();
  Ctl().CurrentTowel = 5;
  TheTowel().OnNextTowelClick();
  RunTo(Now() + 1.2);
  ASSERT_EQ(Ctl().CurrentTowel, 6);
  const size_t mark = Mark();
  Ctl().CurrentTowel = 99;
  TheTowel().OnPrevTowelClick();
  RunTo(Now() + 1.2);
  EXPECT_EQ(Ctl().CurrentTowel, 5);
  EXPECT_EQ(MainTex(), kBase + "ZephylTowels_high_res/5.png");
  Ctl().CurrentTowel = -1;
  Target().Found("ZephylTowel");
  Step();
  EXPECT_EQ(Ctl().CurrentTowel, 5);
  EXPECT_EQ(LogTexts("error", mark),
            (std::vector<std::string>{"TowelController.CurrentTowel: 99 is outside its range 0..24",
                                      "TowelController.CurrentTowel: -1 is outside its range 0..24"}));
}

TEST_F(TowelSceneTest, TwoQuickFlipsBothLand) {
  BootScene();
  RunTo(1.0);
  TheTowel().OnNextTowelClick();
  RunTo(Now() + 0.2);
  TheTowel().OnNextTowelClick();
  RunTo(Now() + 1.5);
  EXPECT_EQ(Ctl().CurrentTowel, 2);
  EXPECT_FLOAT_EQ(TheTowel().object().transform().position.x, 0);
}

// Tap conditions: only a hit on the towel, off the controls, while neither rising nor playing opens it.
struct TapCase {
  const char* what;
  bool hit;
  const char* tag;
  bool over_control;
  bool video;
  bool rising;
  bool opens;
  bool open = false;  // an information copy already open
};

class TapTest : public TowelSceneTest, public ::testing::WithParamInterface<TapCase> {};

TEST_P(TapTest, OnlyAnAllowedHitOnTheTowelRaisesIt) {
  const TapCase c = GetParam();
  BootScene();
  RunTo(1.0);
  Target().Found("ZephylTowel");
  Step();
  if (c.video) Video().PlayARVideo();
  if (c.rising) TheTowel().infoTowelActive = true;
  Object* first = nullptr;
  if (c.open) {
    Tap(true, "towel");
    RunTo(Now() + 0.8);
    first = TheTowel().cloth.get();
    ASSERT_NE(first, nullptr);
  }
  const size_t mark = Mark();
  Tap(c.hit, c.tag, c.over_control);
  RunTo(Now() + 0.8);
  const auto logs = LogTexts("", mark);
  ASSERT_FALSE(logs.empty()) << c.what;
  EXPECT_EQ(logs.front(), "OnPointerClick") << c.what;
  if (c.open) {
    // Still the one copy: no second pause, no second roll-down.
    EXPECT_EQ(TheTowel().cloth.get(), first);
    EXPECT_EQ(rt.FindComponents("InformationTowel").size(), 1u);
    EXPECT_EQ(CountLog("In Pause Player"), 1);
    EXPECT_EQ(CountLog("Rolling down cloth"), 1);
    return;
  }
  EXPECT_EQ(Ctl().isInformationTowelVisible, c.opens) << c.what;
  EXPECT_EQ(TheTowel().cloth.get() != nullptr, c.opens) << c.what;
  if (c.opens) {
    EXPECT_FALSE(TheTowel().infoTowelActive);
    EXPECT_FALSE(Ctl().TowelRenderer->enabled());
    EXPECT_FLOAT_EQ(TheTowel().object().transform().position.y, towel::Towel::kRiseY);
  } else {
    EXPECT_FLOAT_EQ(TheTowel().object().transform().position.y, 0) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TapTest,
    ::testing::Values(TapCase{"accepted", true, "towel", false, false, false, true},
                      TapCase{"no hit", false, "", false, false, false, false},
                      TapCase{"other tag", true, "Untagged", false, false, false, false},
                      TapCase{"over a control", true, "towel", true, false, false, false},
                      TapCase{"during a video", true, "towel", false, true, false, false},
                      TapCase{"while rising", true, "towel", false, false, true, false},
                      TapCase{"information already open", true, "towel", false, false, false, false, true}));

TEST_F(TowelSceneTest, InformationTowelOpensPausesTheVideoAndClosesBackToTheTowel) {
  BootScene();
  RunTo(1.0);
  Target().Found("ZephylTowel");
  Step();
  std::vector<std::string> order;
  Ctl().ResetInformationTowel.Add(nullptr, [&] { order.push_back("reset"); });
  Ctl().IsInformationTowelActive.Add(nullptr, [&](bool a) { order.push_back(a ? "open" : "closed"); });
  const size_t mark = Mark();
  Tap(true, "towel");
  RunTo(Now() + 0.7);
  Object* copy = TheTowel().cloth.get();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->parent(), TheTowel().infoTowelParent);
  EXPECT_EQ(order, (std::vector<std::string>{"open"}));
  EXPECT_EQ(CountLog("In Pause Player"), 1);

  // The wind is the third child; stopping it leaves the cloth simulating without it.
  ASSERT_GT(copy->children().size(), towel::Towel::kWindChild);
  Object* wind = copy->children()[towel::Towel::kWindChild];
  EXPECT_NE(wind->Get<ClothWind>(), nullptr);
  TheTowel().StopWind();
  EXPECT_FALSE(wind->active());
  TheTowel().RollDownCloth();
  EXPECT_FLOAT_EQ(copy->Get<Cloth>()->applied_tether_scale(), 2);

  copy->Get<towel::InformationTowel>()->OnClickClose();
  RunTo(Now() + 0.55);
  EXPECT_EQ(TheTowel().cloth.get(), nullptr);
  RunTo(Now() + 0.05);
  EXPECT_FLOAT_EQ(TheTowel().object().transform().position.y, 0);
  EXPECT_FALSE(Ctl().isInformationTowelVisible);
  EXPECT_TRUE(Ctl().TowelRenderer->enabled());
  // Reset before the towel says it is no longer open.
  EXPECT_EQ(order, (std::vector<std::string>{"open", "reset", "closed"}));
  EXPECT_EQ(CountLog("Close"), 1);
  EXPECT_EQ(LogTexts("", mark).front(), "OnPointerClick");
  // With no copy open, the wind has nothing to stop.
  TheTowel().StopWind();
}

// Nothing outside the scene rolls the information towel down on a phone: its copy does it itself,
// showing the cloth, then stops the wind once the cloth has settled.
TEST_F(TowelSceneTest, InformationTowelRollsDownAndStopsItsWindByItself) {
  Object* copy = OpenInformationTowel();
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->Get<Renderer>()->enabled()) << "rolled up as it appears";
  const cloth::ClothSolver& sim = copy->Get<Cloth>()->solver();
  const float top = sim.rest_position(sim.size() - 1).y, bottom_rest = sim.rest_position(0).y;
  RunTo(Now() + 0.3);
  EXPECT_TRUE(copy->Get<Renderer>()->enabled());
  EXPECT_FLOAT_EQ(copy->Get<Cloth>()->applied_tether_scale(), 2);
  EXPECT_EQ(CountLog("Rolling down cloth"), 1);
  // 0.2 s into its unrolling: some rows are down, the rest still on the roll at the top edge.
  EXPECT_GT(sim.rolled_rows(), 0);
  EXPECT_LT(sim.rolled_rows(), sim.rows() - 1);
  EXPECT_GT(sim.position(sim.columns() / 2).y, bottom_rest + 0.4f * (top - bottom_rest))
      << "still coming down";
  Object* wind = copy->children()[towel::Towel::kWindChild];
  EXPECT_TRUE(wind->active()) << "the wind blows while the cloth settles";
  RunTo(Now() + 1.0);
  EXPECT_FALSE(wind->active());
  EXPECT_EQ(CountLog("Rolling down cloth"), 1);
  EXPECT_EQ(sim.rolled_rows(), 0);
  // Without its wind it calms and hangs down its whole length.
  const double moving = sim.KineticEnergy();
  RunTo(Now() + 4.0);
  EXPECT_LT(sim.KineticEnergy(), 0.1 * moving);
  EXPECT_NEAR(sim.position(sim.columns() / 2).y, bottom_rest, 0.05f * (top - bottom_rest));
}

// At the scene's own breeze the towel waves: over 10 s its bottom edge moves 6 to 15 cm (RMS) about
// where it hangs on average, and the folds travel across it: the left quarter's motion shows up in
// the right quarter's a tenth of a second to a second later.
TEST_F(TowelSceneTest, TheTowelWavesInTheBreezeAndItsFoldsTravelAcrossIt) {
  BootScene();
  RunTo(1.0);
  Target().Found("ZephylTowel");
  const cloth::ClothSolver& sim = Video().cloth->Get<Cloth>()->solver();
  RunTo(3.0);  // past the first gust's swing
  const int cols = sim.columns(), quarter = cols / 4;
  std::vector<std::vector<Vec3>> bottom;  // per step, the bottom row
  double last = sim.time();
  for (int frame = 0; frame < 1200 && bottom.size() < 500; ++frame) {
    Step();
    if (sim.time() == last) continue;
    last = sim.time();
    bottom.emplace_back();
    for (int c = 0; c < cols; ++c) bottom.back().push_back(sim.position(c));
  }
  ASSERT_EQ(bottom.size(), 500u) << "the towel's cloth steps while the target is in view";
  const auto steps = static_cast<int>(bottom.size());
  auto mean = [&](auto at) {
    Vec3 m;
    for (int k = 0; k < steps; ++k) {
      const Vec3 p = at(k);
      m = {m.x + p.x / steps, m.y + p.y / steps, m.z + p.z / steps};
    }
    return m;
  };
  double square = 0;
  for (int c = 0; c < cols; ++c) {
    const Vec3 m = mean([&](int k) { return bottom[k][c]; });
    for (int k = 0; k < steps; ++k) {
      const Vec3 p = bottom[k][c];
      square += std::pow(p.x - m.x, 2) + std::pow(p.y - m.y, 2) + std::pow(p.z - m.z, 2);
    }
  }
  const double rms = std::sqrt(square / (steps * cols));
  EXPECT_GE(rms, 0.06);
  EXPECT_LE(rms, 0.15);

  auto side = [&](int first) {
    return [&, first](int k) {
      Vec3 m;
      for (int c = first; c < first + quarter; ++c) {
        m = {m.x + bottom[k][c].x / quarter, m.y + bottom[k][c].y / quarter, m.z + bottom[k][c].z / quarter};
      }
      return m;
    };
  };
  const auto left = side(0), right = side(cols - quarter);
  const Vec3 lm = mean(left), rm = mean(right);
  double best = -INFINITY;
  int best_lag = 0;
  for (int lag = -100; lag <= 100; ++lag) {  // ±2 s
    double sum = 0;
    for (int k = std::max(0, -lag); k < std::min(steps, steps - lag); ++k) {
      const Vec3 a = left(k), b = right(k + lag);
      sum += (a.x - lm.x) * (b.x - rm.x) + (a.y - lm.y) * (b.y - rm.y) + (a.z - lm.z) * (b.z - rm.z);
    }
    if (sum > best) {
      best = sum;
      best_lag = lag;
    }
  }
  const double lag_s = std::abs(best_lag) * Runtime::kFixedStep;
  EXPECT_GE(lag_s, 0.1) << "rms " << rms;
  EXPECT_LE(lag_s, 1.0) << "rms " << rms;
  RecordProperty("rms_m", std::to_string(rms));
  RecordProperty("lag_s", std::to_string(lag_s));
}

// Both cloths hang over the printed towel the camera finds, as large as it is printed: the target's
// printed width, and the height its picture's proportions give.
TEST_F(TowelSceneTest, BothClothsAreAsLargeAsThePrintedTowel) {
  const vision::TargetSpec* printed = nullptr;
  for (const vision::TargetSpec& t : vision::kTargets) {
    if (std::string(t.name) == "ZephylTowel") printed = &t;
  }
  ASSERT_NE(printed, nullptr);
  const auto w = static_cast<float>(printed->width_m);
  const float h = w * static_cast<float>(printed->height_px) / static_cast<float>(printed->width_px);
  // The cloth's pinned top corners are the printed towel's, in the target's own space (y up).
  auto expect_over_the_print = [&](const Cloth& cloth) {
    Mat4 to_target;
    ASSERT_TRUE(WorldMatrix(Target().object()).InverseAffine(to_target));
    const Mat4 m = to_target * WorldMatrix(cloth.object());
    const cloth::ClothSolver& sim = cloth.solver();
    const Vec3 left = m.Point(sim.rest_position(sim.size() - sim.columns()));
    const Vec3 right = m.Point(sim.rest_position(sim.size() - 1));
    const Vec3 bottom = m.Point(sim.rest_position(0));
    EXPECT_NEAR(left.x, -w / 2, 1e-5f) << cloth.object().name();
    EXPECT_NEAR(right.x, w / 2, 1e-5f) << cloth.object().name();
    EXPECT_NEAR(left.y, h / 2, 1e-5f) << cloth.object().name();
    EXPECT_NEAR(right.y, h / 2, 1e-5f) << cloth.object().name();
    EXPECT_NEAR(bottom.y, -h / 2, 1e-5f) << cloth.object().name();
    EXPECT_NEAR(left.z, 0, 1e-5f) << cloth.object().name();
  };
  BootScene();
  RunTo(1.0);
  Target().Found("ZephylTowel", {.position = {0.1f, -0.05f, 0.9f}, .rotation = {10, 20, 5}});
  Step();
  expect_over_the_print(*Video().cloth->Get<Cloth>());
  Tap(true, "towel");
  RunTo(Now() + 0.7);
  Object* copy = TheTowel().cloth.get();
  ASSERT_NE(copy, nullptr);
  expect_over_the_print(*copy->Get<Cloth>());
}

// The cloth simulates in the world, so that moving the target swings it; but a towel put somewhere
// new (a design sliding in from the side, the target found elsewhere after a loss) starts there at
// rest, hanging in its own shape, instead of swinging in from where it was.
struct PlacementCase {
  const char* what;
  enum Kind { kNext, kPrevious, kFoundElsewhere, kMoved } kind;
  bool swings;  // some particle leaves its rest place by more than a few centimetres
};

class PlacementTest : public TowelSceneTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, AReplacedTowelStartsAtRestAndAMovedTargetSwingsIt) {
  const PlacementCase c = GetParam();
  BootScene();
  RunTo(1.0);
  Target().Found("ZephylTowel");
  RunTo(3.0);  // waving in its breeze
  Object& cloth_obj = *Video().cloth;
  const cloth::ClothSolver& sim = cloth_obj.Get<Cloth>()->solver();
  auto farthest = [&] {  // from the rest shape, in the cloth's own space
    float d = 0;
    for (int i = 0; i < sim.size(); ++i) {
      const Vec3 p = sim.position(i), r = sim.rest_position(i);
      d = std::max(d, std::hypot(p.x - r.x, p.y - r.y, p.z - r.z));
    }
    return d;
  };
  // Stills the breeze, so that what moves the cloth is the placing alone.
  cloth_obj.children()[0]->SetActive(false);
  Transform& towel_at = TheTowel().object().transform();
  Transform& target_at = Target().object().transform();
  float worst = 0;
  // Judged on the steps the cloth takes from the placing on.
  auto watch = [&](int frames) {
    const double from = sim.time();
    for (int k = 0; k < frames; ++k) {
      Step();
      if (sim.time() > from) worst = std::max(worst, farthest());
    }
  };
  switch (c.kind) {
    case PlacementCase::kNext:
    case PlacementCase::kPrevious: {
      c.kind == PlacementCase::kNext ? TheTowel().OnNextTowelClick() : TheTowel().OnPrevTowelClick();
      // Out to one side, then over to the other, where the new design comes in: from there on it
      // hangs still, all the way back over the target.
      while (std::abs(towel_at.position.x) < towel::Towel::kSlideX - 1e-4f) Step();
      while (std::abs(towel_at.position.x) > towel::Towel::kSlideX - 1e-4f) Step();
      while (towel_at.position.x != 0) watch(1);
      break;
    }
    case PlacementCase::kFoundElsewhere:
      Target().Lost();
      RunTo(Now() + 1.0);
      Target().Found("ZephylTowel", {.position = {0.3f, 0.1f, 0.8f}});
      watch(30);
      break;
    case PlacementCase::kMoved:
      // From rest, the fan sweeps the towel 30 cm in depth in a sixth of a second: through the
      // towel's face, so that the air and the cloth's weight hold it back and it swings. (Slid along
      // its own plane, a towel held along its whole top edge follows almost as one piece.)
      cloth_obj.Get<Cloth>()->Teleport();
      for (int k = 0; k < 10; ++k) {
        target_at.position.z += 0.03f;
        watch(1);
      }
      watch(30);
      break;
  }
  RecordProperty("farthest_m", std::to_string(worst));
  if (c.swings) {
    EXPECT_GT(worst, 0.05f) << c.what;
  } else {
    EXPECT_LT(worst, 0.02f) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PlacementTest,
                         ::testing::Values(PlacementCase{"next design", PlacementCase::kNext, false},
                                           PlacementCase{"previous design", PlacementCase::kPrevious, false},
                                           PlacementCase{"found elsewhere", PlacementCase::kFoundElsewhere,
                                                         false},
                                           PlacementCase{"moved", PlacementCase::kMoved, true}));

// From the default found pose's 0.5 m (where the towel is wider than the phone's view of it), the
// gallery's 0.85 m and the generated camera clip's 1.3 m, the information towel's close control is on
// the screen and takes a tap there.
TEST_F(TowelSceneTest, InformationTowelCloseControlIsOnScreenAndTakesATap) {
  // The configuration names the splash, so that the splash hides and lets touches by.
  sim::ScriptedRoute config = Picture("https://res.test/lgq/shared/lgq_kwb/Kavori/config.json", false);
  config.body = R"({"zephylTowel": {"splash": "https://res.test/img/towel_splash.png"}})";
  routes = {config, Picture("https://res.test/img/towel_splash.png", false)};
  BootScene();
  RunTo(6.0);  // past the splash
  Target().Found("ZephylTowel", {.position = {0, 0, 0.85f}});
  Step();
  Tap(true, "towel");
  RunTo(Now() + 0.7);
  Object* copy = TheTowel().cloth.get();
  ASSERT_NE(copy, nullptr);
  Step();  // the copy's first frame gives its canvas the camera
  Canvas& canvas = *copy->Get<towel::InformationTowel>()->canvas;
  const Button* close = nullptr;
  for (Object* child : canvas.object().children()) {
    if (child->name() == "CloseButton") close = child->Get<Button>();
  }
  ASSERT_NE(close, nullptr);
  for (const float distance : {0.5f, 0.85f, 1.3f}) {
    SCOPED_TRACE(distance);
    Target().object().transform().position = {0, 0, distance};
    // The canvas's rectangle lies centred on its object, y up; the camera sees 60 degrees tall.
    const Rect& area = canvas.rect;
    const Rect& r = close->rect;
    const Vec3 centre =
        WorldMatrix(canvas.object())
            .Point({r.x + r.width / 2 - area.width / 2, area.height / 2 - (r.y + r.height / 2), 0});
    const auto width = static_cast<float>(ScreenWidth()), height = static_cast<float>(ScreenHeight());
    const float half_h = centre.z * std::tan(3.14159265f / 6), half_w = half_h * width / height;
    const float x = (1 + centre.x / half_w) * width / 2, y = (1 - centre.y / half_h) * height / 2;
    EXPECT_GT(x, 0);
    EXPECT_LT(x, width);
    EXPECT_GT(y, 0);
    EXPECT_LT(y, height);
    EXPECT_EQ(HitTest(*rt.scene(), x, y, ScreenWidth(), ScreenHeight()).button, close);
  }
}

TEST_F(TowelSceneTest, ClosedOutOfViewTheTowelStaysHidden) {
  Object* copy = OpenInformationTowel();
  Target().Lost();
  Step();
  copy->Get<towel::InformationTowel>()->OnClickClose();
  RunTo(Now() + 0.7);
  EXPECT_FALSE(Ctl().TowelRenderer->enabled());
  EXPECT_FALSE(Ctl().isInformationTowelVisible);
}

TEST_F(TowelSceneTest, OnlyTheLatestInformationPictureIsShown) {
  // Design 3's picture is slow, design 4's quick: the user flipped past 3 before it arrived.
  routes.push_back(Picture(kBase + "ZephylTowelsInformation/3.png", false, 0.5));
  routes.push_back(Picture(kBase + "ZephylTowelsInformation/4.png", false, 0.05));
  BootScene();
  RunTo(1.0);
  Ctl().CurrentTowel = 3;
  TheTowel().SetTowelTexture(nullptr);
  Step();
  Ctl().CurrentTowel = 4;
  TheTowel().SetTowelTexture(nullptr);
  RunTo(Now() + 1.0);
  const TexturePtr shown = TheTowel().informationTowel->mainTexture();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->name, kBase + "ZephylTowelsInformation/4.png");
}

TEST_F(TowelSceneTest, FoundAppliesTheCurrentSlotWhateverTheNameAndLostKeepsIt) {
  BootScene();
  RunTo(1.0);
  Ctl().CurrentTowel = 7;
  Target().Found("SomethingElse");
  Step();
  EXPECT_TRUE(Ctl().isTowelMarkerVisible);
  EXPECT_EQ(MainTex(), kBase + "ZephylTowels_high_res/7.png");
  EXPECT_TRUE(TheTowel().object().Get<Collider>()->enabled());
  Ctl().isTextureDonloaded = true;
  Target().Lost();
  Step();
  EXPECT_FALSE(Ctl().isTowelMarkerVisible);
  EXPECT_FALSE(Ctl().isTextureDonloaded);
  EXPECT_EQ(Ctl().CurrentTowel, 7);
}

TEST_F(TowelSceneTest, AllFailingDesignsStillAnnounceOnceAfterTheLast) {
  // No route for the designs: all 25 fail, the stand-in goes into each slot.
  Boot(scenes::kTowel, scenes::BuildTowelScene);
  int announced = 0;
  Ctl().AllTowelsTextureDownloaded.Add(nullptr, [&] { ++announced; });
  RunTo(2.0);
  EXPECT_EQ(announced, 1);
  for (const TexturePtr& t : Ctl().towelTextures) ASSERT_NE(t, nullptr);
  EXPECT_EQ(Ctl().towelTextures[24]->name, kBase + "ZephylTowels_high_res/24.png");
  const auto logs = LogTexts("log");
  EXPECT_EQ(logs.back(), "<color=green>All Textures Downloaded!</color>");
}

// The controls' reactions: each row from a set state, then the groups and the camera control.
struct ReactionCase {
  const char* event;
  bool in_view;
  bool downloaded;
  float towel_alpha;  // after the fade
  bool towel_enabled;
  float global_alpha;
  bool camera_shown;
};

class ReactionTest : public TowelSceneTest, public ::testing::WithParamInterface<ReactionCase> {};

TEST_P(ReactionTest, EachEventDoesWhatItsRowSays) {
  const ReactionCase c = GetParam();
  BootScene();
  RunTo(1.0);  // the designs are in: nothing else moves the groups meanwhile
  CanvasController& k = Controls();
  Ctl().isTowelMarkerVisible = c.in_view;
  k.isTowelTextureDownloaded = c.downloaded;
  k.towelNavigation->alpha = 0.5f;
  k.towelNavigation->interactable = k.towelNavigation->blocks_touches = true;
  k.globalNavigation->alpha = 0.5f;
  k.cameraButton->object().SetActive(false);
  const std::string e = c.event;
  if (e == "found") k.OnTrackingFound("ZephylTowel");
  if (e == "lost") k.OnTrackingLost();
  if (e == "downloaded") k.OnTowelTextureDownloaded();
  if (e == "info open") k.OnInformationTowelActive(true);
  if (e == "info closed") k.OnInformationTowelActive(false);
  if (e == "reset") k.OnResetInformationtowel();
  if (e == "video play") k.OnVideoPlay();
  if (e == "video hide") k.OnVideoHide();
  // The camera control is judged in the same frame: every frame hides it while the target is away.
  EXPECT_EQ(k.cameraButton->object().active(), c.camera_shown) << c.event;
  RunTo(Now() + 0.6);
  EXPECT_FLOAT_EQ(k.towelNavigation->alpha, c.towel_alpha) << c.event;
  EXPECT_EQ(k.towelNavigation->interactable, c.towel_enabled) << c.event;
  EXPECT_EQ(k.towelNavigation->blocks_touches, c.towel_enabled) << c.event;
  EXPECT_FLOAT_EQ(k.globalNavigation->alpha, c.global_alpha) << c.event;
}

INSTANTIATE_TEST_SUITE_P(Table, ReactionTest,
                         ::testing::Values(ReactionCase{"found", true, true, 1, true, 0.5f, true},
                                           ReactionCase{"found", true, false, 0.5f, true, 0.5f, true},
                                           ReactionCase{"lost", false, true, 0, true, 0.5f, false},
                                           ReactionCase{"downloaded", true, false, 1, true, 0.5f, false},
                                           ReactionCase{"downloaded", false, false, 0.5f, true, 0.5f, false},
                                           ReactionCase{"info open", false, true, 0, false, 0, true},
                                           ReactionCase{"info closed", true, true, 0.5f, true, 1, true},
                                           ReactionCase{"info closed", true, false, 0.5f, true, 1, false},
                                           ReactionCase{"reset", true, true, 1, true, 0.5f, false},
                                           ReactionCase{"reset", false, true, 0.5f, true, 0.5f, false},
                                           ReactionCase{"video play", true, true, 0, false, 0.5f, false},
                                           ReactionCase{"video hide", false, true, 1, true, 0.5f, false}));

// The video controller's states: where found and lost go, and what back and the end do.
TEST_F(TowelSceneTest, VideoStatesRouteTargetEventsAndEndAtNinetySevenPercent) {
  BootScene();
  RunTo(0.5);
  int found = 0, lost = 0, hidden = 0;
  Ctl().TrackingFound.Add(nullptr, [&](const std::string&) { ++found; });
  Ctl().TrackingLost.Add(nullptr, [&] { ++lost; });
  Video().VideoHide.Add(nullptr, [&] { ++hidden; });
  Target().Found("ZephylTowel");
  Step();
  EXPECT_EQ(found, 1);
  EXPECT_FALSE(Video().videoPlayerGO->active());

  Video().PlayARVideo();  // no video → playing
  EXPECT_TRUE(Video().isVideoActive);
  EXPECT_TRUE(Video().videoPlayerGO->active());
  EXPECT_FALSE(Ctl().TowelRenderer->enabled());
  EXPECT_FALSE(Video().cloth->active());
  RunTo(Now() + 1.0);
  Target().Lost();  // playing → paused by loss; the towel controller hears nothing
  Step();
  EXPECT_EQ(lost, 0);
  EXPECT_FALSE(Video().videoPlayer->isPlaying());
  const int64_t paused_at = Video().videoPlayer->frame();
  RunTo(Now() + 10);  // the scheduled reset finds it paused and leaves it
  EXPECT_EQ(Video().videoPlayer->frame(), paused_at);
  EXPECT_TRUE(Video().isVideoActive);
  Target().Found("ZephylTowel");  // paused → playing, from where it was
  Step();
  EXPECT_EQ(found, 1);
  EXPECT_TRUE(Video().videoPlayer->isPlaying());
  EXPECT_GE(Video().videoPlayer->frame(), paused_at);

  // 1000 frames: over at 970, not before.
  while (Video().videoPlayer->frame() < 960) Step();
  EXPECT_TRUE(Video().isVideoActive);
  RunTo(Now() + 0.2);
  EXPECT_FALSE(Video().isVideoActive);
  EXPECT_EQ(hidden, 1);
  EXPECT_TRUE(Ctl().TowelRenderer->enabled());
  EXPECT_TRUE(Video().cloth->active());
  Target().Lost();  // no video: to the towel controller again
  Step();
  EXPECT_EQ(lost, 1);
}

// A player has no frame count until its video has loaded: the end check waits for one.
TEST_F(TowelSceneTest, AVideoWithoutAFrameCountYetKeepsPlaying) {
  sim::SetVideoCatalog({});  // the address has no entry: frame 0 of 0 for as long as it plays
  BootScene();
  RunTo(0.5);
  Target().Found("ZephylTowel");
  Step();
  Video().PlayARVideo();
  RunTo(Now() + 0.5);
  EXPECT_TRUE(Video().isVideoActive);
  EXPECT_TRUE(Video().videoPlayerGO->active());
  EXPECT_FALSE(Ctl().TowelRenderer->enabled());
}

TEST_F(TowelSceneTest, LostDuringTheVideoThenBackShowsTheClothFromBefore) {
  BootScene();
  RunTo(0.5);
  Target().Found("ZephylTowel");
  Step();
  Video().PlayARVideo();
  RunTo(Now() + 0.5);
  Target().Lost();
  Step();
  const size_t mark = Mark();
  Controls().OnClickBack();
  EXPECT_FALSE(Video().isVideoActive);
  EXPECT_TRUE(Ctl().TowelRenderer->enabled());
  EXPECT_TRUE(Video().cloth->active());  // isTowelMarkerVisible kept its value from before the video
  EXPECT_EQ(LogTexts("", mark), (std::vector<std::string>{"Closing Video"}));
  EXPECT_TRUE(Events("pref", mark).empty());
  EXPECT_TRUE(Events("android", mark).empty());
}

TEST_F(TowelSceneTest, HeldBackKeyQuitsOnEveryFrameWithoutWriting) {
  BootScene();
  RunTo(0.5);
  const size_t mark = Mark();
  input().key_held[0] = true;
  Step(3);
  input().key_held[0] = false;
  Step();
  size_t quits = 0;
  // Not every bridge event has a method (a field read has a field); value() reads a missing key safely.
  for (const Json& e : Events("android", mark)) quits += e.value("method", "") == "quitKavoriActivity";
  EXPECT_EQ(quits, 3u);
  EXPECT_TRUE(Events("pref", mark).empty());
  EXPECT_EQ(CountLog("Quiting Kavori"), 0);
}

TEST_F(TowelSceneTest, WavingTowelFollowsTheClock) {
  BootScene();
  auto* animator = static_cast<towel::WavingTowelAnimator*>(rt.FindComponents("WavingTowelAnimator")[0]);
  ASSERT_EQ(animator->wavingTowelImages.size(), 12u);
  EXPECT_EQ(animator->FrameAt(2.35), 11u);  // 23 mod 12
  EXPECT_EQ(animator->FrameAt(0.05), 0u);
  Target().Found("ZephylTowel");  // the decorations sit over the target
  RunTo(2.35);
  ASSERT_NE(animator->towelMat, nullptr);
  EXPECT_EQ(animator->towelMat->mainTexture(), animator->wavingTowelImages[11]);
}

}  // namespace
}  // namespace kv::test
