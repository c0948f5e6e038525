// A component compiled from the frame loop's and the widgets' headers alone: it proves that they, and
// KV_REFLECT with every kind of field and operation, need nothing of the JSON library but its
// declarations. reflection_test.cpp reads it back.
#include "tests/platform/runtime/light_component.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/frame_loop.h"
#include "platform/tween.h"
#include "platform/widgets.h"

namespace kv::test {
namespace {

enum class Side { Left, Right };

}  // namespace
}  // namespace kv::test

KV_ENUM_NAMES(kv::test::Side, "Left", "Right")

namespace kv::test {
namespace {

class LightPanel : public Component {
 public:
  int32_t count = 4;
  uint16_t small = 7;
  std::string title = "light";
  bool shown = true;
  float speed = 0.5f;
  double scale = 2;
  Side side = Side::Right;
  std::vector<int32_t> ranks{3, 1};
  Text* label = nullptr;
  Object* screen = nullptr;
  std::string last_call;

  void Rename(std::string s) { last_call = "Rename " + s; }
  void Move(int32_t n, float f) { last_call = "Move " + std::to_string(n) + " " + std::to_string(f); }

  KV_REFLECT(LightPanel, t.Field("count", &Self::count); t.Field("small", &Self::small);
             t.Field("title", &Self::title); t.Field("shown", &Self::shown); t.Field("speed", &Self::speed);
             t.Field("scale", &Self::scale); t.Field("side", &Self::side); t.Field("ranks", &Self::ranks);
             t.Field("label", &Self::label); t.Field("screen", &Self::screen);
             t.Field("last_call", &Self::last_call);
             t.Computed("doubled", [](const LightPanel& p) { return p.count * 2; });
             t.Op("Rename", &Self::Rename); t.Op("Move", &Self::Move);)
};

}  // namespace

Component& AddLightPanel(Object& object) {
  auto& panel = object.Add<LightPanel>();
  panel.label = &object.scene().CreateObject("LightLabel", &object).Add<Text>();
  panel.label->SetText("hello");
  panel.screen = &object.scene().CreateObject("LightScreen");
  return panel;
}

}  // namespace kv::test

#ifdef INCLUDE_NLOHMANN_JSON_HPP_
#error "the frame loop's or the widgets' headers pull in the whole JSON library"
#endif
