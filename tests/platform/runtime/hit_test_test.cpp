// Which control a click reaches: topmost in tree order, through groups that let touches by, never
// through inactive objects or groups whose controls are off.
#include "platform/hit_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

#include "platform/ar.h"
#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv::view {
namespace {

// A 1080 x 1920 screen, so canvas and screen pixels are the same.
class HitTestTest : public ::testing::Test {
 protected:
  void Build(std::function<void(Scene&)> builder) {
    runtime_.RegisterScene(0, std::move(builder));
    runtime_.Boot(0);
  }
  Hit At(float x, float y) { return HitTest(*runtime_.scene(), x, y, 1080, 1920); }

  static Button& MakeButton(Scene& s, const char* name, Rect rect, Object* parent = nullptr) {
    Object& o = s.CreateObject(name, parent);
    auto& b = o.Add<Button>();
    b.rect = rect;
    return b;
  }

  Runtime runtime_;
};

TEST_F(HitTestTest, TopmostControlTakesTheClickAndMissesGoToTheWorld) {
  Button *under = nullptr, *over = nullptr;
  Build([&](Scene& s) {
    under = &MakeButton(s, "Under", {100, 100, 400, 400});
    over = &MakeButton(s, "Over", {300, 300, 400, 400});  // later: drawn on top
  });
  EXPECT_EQ(At(350, 350).button, over);
  EXPECT_EQ(At(150, 150).button, under);
  EXPECT_EQ(At(650, 650).button, over);
  const Hit miss = At(900, 1500);
  EXPECT_FALSE(miss.over_control());
  EXPECT_EQ(miss.button, nullptr);
}

TEST_F(HitTestTest, AnImageOnTopBlocksUnlessItIsNoTouchTarget) {
  Button* button = nullptr;
  Image* cover = nullptr;
  Build([&](Scene& s) {
    button = &MakeButton(s, "Play", {0, 0, 500, 500});
    cover = &s.CreateObject("Cover").Add<Image>();
    cover->rect = {0, 0, 1080, 1920};
  });
  const Hit blocked = At(100, 100);
  EXPECT_EQ(blocked.caught, cover);
  EXPECT_EQ(blocked.button, nullptr);
  EXPECT_TRUE(blocked.over_control());
  cover->raycastTarget = false;
  EXPECT_EQ(At(100, 100).button, button);
}

// A full-screen panel in a fade group over a button: the group's flags decide.
TEST_F(HitTestTest, FadeGroupsBlockOrLetTouchesThrough) {
  struct Case {
    const char* name;
    bool blocks, interactable, panel_button_wins, under_button_wins;
  };
  const Case cases[] = {
      {"blocking, interactable", true, true, true, false},
      {"blocking, not interactable", true, false, false, false},
      {"not blocking", false, true, false, true},
      {"not blocking, not interactable", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Button *under = nullptr, *inner = nullptr;
    // One runtime at a time: each case loads its own scene into the fixture's.
    runtime_.RegisterScene(1, [&](Scene& s) {
      under = &MakeButton(s, "Under", {0, 0, 1080, 1920});
      Object& panel = s.CreateObject("Panel");
      auto& group = panel.Add<FadeGroup>();
      group.blocks_touches = c.blocks;
      group.interactable = c.interactable;
      auto& backing = panel.Add<Image>();
      backing.rect = {0, 0, 1080, 1920};
      inner = &MakeButton(s, "Inner", {100, 100, 200, 200}, &panel);
    });
    runtime_.Boot(1);
    const Hit on_inner = At(150, 150);
    const Hit on_backing = At(800, 800);
    EXPECT_EQ(on_inner.button == inner, c.panel_button_wins);
    EXPECT_EQ(on_inner.button == under, c.under_button_wins);
    EXPECT_EQ(on_backing.button == under, c.under_button_wins);
  }
}

TEST_F(HitTestTest, NestedGroupOfNoBlockingLetsThroughEvenUnderABlockingOne) {
  Button* under = nullptr;
  Build([&](Scene& s) {
    under = &MakeButton(s, "Under", {0, 0, 1080, 1920});
    Object& outer = s.CreateObject("Outer");
    outer.Add<FadeGroup>();  // blocks
    Object& inner = s.CreateObject("Inner", &outer);
    inner.Add<FadeGroup>().blocks_touches = false;
    inner.Add<Image>();
  });
  EXPECT_EQ(At(500, 500).button, under);
}

TEST_F(HitTestTest, HiddenObjectsDisabledWidgetsAndOffControlsTakeNothing) {
  Button *under = nullptr, *top = nullptr;
  Object* hidden = nullptr;
  Build([&](Scene& s) {
    under = &MakeButton(s, "Under", {0, 0, 1080, 1920});
    hidden = &s.CreateObject("HiddenParent");
    top = &MakeButton(s, "Top", {0, 0, 500, 500}, hidden);
  });
  EXPECT_EQ(At(100, 100).button, top);
  hidden->SetActive(false);
  EXPECT_EQ(At(100, 100).button, under);
  hidden->SetActive(true);
  top->SetEnabled(false);
  EXPECT_EQ(At(100, 100).button, under);
  top->SetEnabled(true);
  top->interactable = false;  // a control that is off still covers what lies below
  const Hit off = At(100, 100);
  EXPECT_EQ(off.caught, top);
  EXPECT_EQ(off.button, nullptr);
}

TEST_F(HitTestTest, AnImageOnAControlsObjectOrChildClicksThatControl) {
  Button* button = nullptr;
  InputField* field = nullptr;
  Build([&](Scene& s) {
    button = &MakeButton(s, "Card", {0, 0, 1080, 600});
    Object& face = s.CreateObject("Face", &button->object());
    face.Add<Image>().rect = {0, 0, 1080, 600};
    Object& name = s.CreateObject("Name");
    field = &name.Add<InputField>();
    field->rect = {0, 1000, 1080, 200};
  });
  EXPECT_EQ(At(500, 300).button, button);
  EXPECT_EQ(At(500, 1100).field, field);
  field->interactable = false;
  EXPECT_EQ(At(500, 1100).field, nullptr);
}

TEST_F(HitTestTest, PlacesFollowTheScreenScaleAndAnchor) {
  Button* bottom = nullptr;
  Build([&](Scene& s) {
    bottom = &MakeButton(s, "Bottom", {0, 1720, 540, 200});
    bottom->anchor = Anchor::Bottom;
  });
  // Half the reference width, and taller than its proportion: the button stays at the bottom.
  EXPECT_EQ(HitTest(*runtime_.scene(), 100, 1190, 540, 1200).button, bottom);
  EXPECT_EQ(HitTest(*runtime_.scene(), 100, 900, 540, 1200).button, nullptr);
}

// World-space canvases take touches through their event camera: the camera's ray through the point
// against the canvas's plane, then the canvas's own widgets.
class WorldCanvasHitTest : public HitTestTest {
 protected:
  // A 0.1 m square canvas (100 x 100 reference pixels at 0.001) with a button over its right half,
  // `distance` ahead of the camera and `right` metres to the right.
  static Button& CanvasButton(Scene& s, const char* name, float distance, float right, Component* camera) {
    Object& o = s.CreateObject(name);
    o.transform().position = {right, 0, distance};
    o.transform().scale = {0.001f, 0.001f, 0.001f};
    auto& canvas = o.Add<Canvas>();
    canvas.rect = {0, 0, 100, 100};
    canvas.worldCamera = camera;
    return MakeButton(s, "Play", {50, 0, 50, 100}, &o);
  }
  // Where a point `right` metres to the right and `up` metres up at that distance lands on the
  // 1080 x 1920 screen: 60° of view from top to bottom.
  static std::pair<float, float> OnScreen(float right, float up, float distance) {
    const float half_h = distance * std::tan(3.14159265f / 6), half_w = half_h * 1080 / 1920;
    return {540 + right / half_w * 540, 960 - up / half_h * 960};
  }
  Hit AtWorld(float right, float up, float distance) {
    const auto [x, y] = OnScreen(right, up, distance);
    return At(x, y);
  }
};

TEST_F(WorldCanvasHitTest, ATapReachesTheCanvasControlThroughItsEventCameraOnly) {
  Button* play = nullptr;
  Canvas* canvas = nullptr;
  Build([&](Scene& s) {
    Component& camera = s.CreateObject("AR Camera").Add<ar::ARCamera>();
    play = &CanvasButton(s, "Panel", 0.5f, 0.1f, &camera);
    canvas = play->object().parent()->Get<Canvas>();
  });
  // The canvas spans 0.05 to 0.15 m to the right; its button is the right half of it.
  EXPECT_EQ(AtWorld(0.125f, 0.02f, 0.5f).button, play);
  EXPECT_TRUE(AtWorld(0.125f, 0.02f, 0.5f).over_control());
  EXPECT_EQ(AtWorld(0.075f, 0.02f, 0.5f).button, nullptr);  // the left half catches nothing
  EXPECT_FALSE(AtWorld(0.075f, 0.02f, 0.5f).over_control());
  EXPECT_EQ(AtWorld(0.125f, 0.06f, 0.5f).button, nullptr);  // above it
  canvas->worldCamera = nullptr;
  EXPECT_EQ(AtWorld(0.125f, 0.02f, 0.5f).button, nullptr);
  EXPECT_FALSE(AtWorld(0.125f, 0.02f, 0.5f).over_control());
}

TEST_F(WorldCanvasHitTest, ScreenControlsOverACanvasKeepTheTouchAndTheNearerCanvasWins) {
  Button *far = nullptr, *near = nullptr, *screen = nullptr;
  Object* screen_obj = nullptr;
  Build([&](Scene& s) {
    Component& camera = s.CreateObject("AR Camera").Add<ar::ARCamera>();
    near = &CanvasButton(s, "Near", 0.4f, 0, &camera);  // made first: nearness decides, not order
    far = &CanvasButton(s, "Far", 0.8f, 0, &camera);
    screen = &MakeButton(s, "Screen", {500, 800, 300, 300});
    screen_obj = &screen->object();
  });
  const auto [x, y] = OnScreen(0.02f, 0, 0.4f);
  EXPECT_EQ(At(x, y).button, screen);
  screen_obj->SetActive(false);
  EXPECT_EQ(At(x, y).button, near);
  near->object().parent()->SetActive(false);
  EXPECT_EQ(At(x, y).button, far);
}

}  // namespace
}  // namespace kv::view
