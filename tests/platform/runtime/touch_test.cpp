// A finger's press and release: a click only when it comes up on the button it went down on, the
// focus to the field under it, a pointer handler told of both ends, and nothing pressed outliving
// its control.
#include "platform/touch.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/device.h"
#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv {
namespace {

struct Knob : Component, PointerHandler {
  int downs = 0, ups = 0;
  void OnPointerDown() override { ++downs; }
  void OnPointerUp() override { ++ups; }
  KV_REFLECT(Knob, )
};

class TouchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_.RegisterScene(0, [this](Scene& s) {
      ok_ = &s.CreateObject("Ok").Add<Button>();
      ok_->rect = {0, 0, 500, 500};
      ok_->onClick.Add(nullptr, [this] { ++clicks_; });
      field_ = &s.CreateObject("Name").Add<InputField>();
      field_->rect = {0, 600, 500, 200};
      Object& knob = s.CreateObject("Knob");
      knob.Add<Image>().rect = {0, 1000, 500, 500};
      knob_ = &knob.Add<Knob>();
    });
    runtime_.Boot(0);
    runtime_.RunFrame(0);
  }
  void TearDown() override { SetScreenInput(true); }
  Hit Down(float x, float y) { return touch_.Down(*runtime_.scene(), x, y, 1080, 1920); }
  Button* Up(float x, float y) { return touch_.Up(runtime_.scene(), x, y, 1080, 1920); }

  Runtime runtime_;
  Touch touch_;
  Button* ok_ = nullptr;
  InputField* field_ = nullptr;
  Knob* knob_ = nullptr;
  int clicks_ = 0;
};

TEST_F(TouchTest, AClickIsADownAndAnUpOnTheSameButton) {
  EXPECT_EQ(Down(100, 100).button, ok_);
  EXPECT_EQ(Up(400, 400), ok_);
  EXPECT_EQ(clicks_, 1);
  // Slid off before coming up, or let go while the screen takes no input: no click.
  Down(100, 100);
  EXPECT_EQ(Up(800, 100), nullptr);
  Down(100, 100);
  SetScreenInput(false);
  EXPECT_EQ(Up(100, 100), nullptr);
  EXPECT_EQ(clicks_, 1);
  EXPECT_FALSE(touch_.down());
}

TEST_F(TouchTest, TheFieldUnderTheFingerTakesTheFocusAndAnotherControlTakesItAway) {
  Down(100, 700);
  Up(100, 700);
  EXPECT_TRUE(field_->focused);
  Down(800, 1800);  // the world behind the controls: the focus stays
  Up(800, 1800);
  EXPECT_TRUE(field_->focused);
  Down(100, 100);
  EXPECT_FALSE(field_->focused);
}

TEST_F(TouchTest, APointerHandlerHearsBothEndsAndNothingOutlivesItsControl) {
  Down(100, 1100);
  EXPECT_EQ(knob_->downs, 1);
  Up(900, 1800);  // wherever the finger comes up
  EXPECT_EQ(knob_->ups, 1);
  // The button goes while the finger is on it: the release clicks nothing and touches nothing dead.
  Down(100, 100);
  runtime_.scene()->Destroy(ok_->object());
  runtime_.RunFrame(1.0 / 60);
  EXPECT_EQ(Up(100, 100), nullptr);
  EXPECT_EQ(clicks_, 0);
}

}  // namespace
}  // namespace kv
