/*
 * Reads and writes a component's fields and calls its methods by name, with JSON values going in
 * and coming out. Panel registers its fields and operations with KV_REFLECT, and ReflectionTest
 * boots a scene around one Panel before each test, so the bodies start from known widget states.
 * Writes go through SetField, reads through FindField or AllFields, and calls through FindOp,
 * which gives a function taking the component and a JSON array. The last test runs the same kind
 * of checks on a component from another source, reached through its base class.
 */
#include "tests/platform/runtime/fixture.h"
#include "tests/support/test_names.h"

#include "platform/reflect_json.h"
#include "tests/platform/runtime/light_component.h"

namespace kv::test {
namespace {

enum class Mode { Photo, Video };

}  // namespace
}  // namespace kv::test

// Stands at global scope, so the namespaces are closed above and reopened below. The names follow
// the order of the enumerators: writing 1 to a Mode field gives Video, and reading Photo gives the
// text "Photo".
KV_ENUM_NAMES(kv::test::Mode, "Photo", "Video")

namespace kv::test {
namespace {

// Each operation does nothing but write its name and converted argument to last_call, so a test
// can tell which method ran and what value reached it.
class Panel : public Component {
 public:
  int32_t count = 0;
  std::string title = "none";
  bool shown = false;
  float speed = 1;
  float volume = 0.5f;  // declared 0..1
  Mode mode = Mode::Photo;
  std::vector<int32_t> ranks{3, 1};
  Text* label = nullptr;
  FadeGroup* group = nullptr;
  Object* screen = nullptr;
  Object* card = nullptr;
  // Empty until an operation runs, which is how a refused call is told from one that was made. It
  // is left out of the table below.
  std::string last_call;

  void SetCount(int32_t n) { last_call = "SetCount " + std::to_string(n); }
  void Rename(std::string s) { last_call = "Rename " + s; }
  void Show(bool on) { last_call = std::string("Show ") + (on ? "true" : "false"); }
  // std::to_string prints a float with six decimals, so 2 is recorded as "2.000000".
  void Speed(float s) { last_call = "Speed " + std::to_string(s); }
  void Reset() { last_call = "Reset"; }

  // The strings are the names that lookups use. Of the two plain floats, volume carries a range
  // and speed does not, so the tests can compare both cases.
  KV_REFLECT(Panel, t.Field("count", &Self::count); t.Field("title", &Self::title);
             t.Field("shown", &Self::shown); t.Field("speed", &Self::speed); t.Field("mode", &Self::mode);
             t.Field("volume", &Self::volume, FieldRange{0, 1}); t.Field("ranks", &Self::ranks);
             t.Field("label", &Self::label); t.Field("group", &Self::group); t.Field("screen", &Self::screen);
             t.Field("card", &Self::card); t.Op("SetCount", &Self::SetCount); t.Op("Rename", &Self::Rename);
             t.Op("Show", &Self::Show); t.Op("Speed", &Self::Speed); t.Op("Reset", &Self::Reset);)
};

class ReflectionTest : public RuntimeFixture {
 protected:
  // The three opacities differ on purpose: 1 on the label's untouched colour, 0.5 on the group and
  // 0.25 on the screen's image. An alpha read later therefore shows which of them it came from.
  void SetUp() override {
    RuntimeFixture::SetUp();
    Boot([&](Scene& s) {
      Object& o = s.CreateObject("Panel");
      panel = &o.Add<Panel>();
      Object& text = s.CreateObject("Label", &o);
      panel->label = &text.Add<Text>();
      panel->label->SetText("LOADING...");
      panel->group = &o.Add<FadeGroup>();
      panel->group->alpha = 0.5f;
      panel->screen = &s.CreateObject("Screen");
      panel->screen->SetActive(false);
      panel->screen->Add<Image>().color.a = 0.25f;
      // Points back at the panel's own object, the one holding the fade group.
      panel->card = &o;
    });
  }
  // Gives the whole field, or one member of it when a member is named. A failed lookup comes back
  // as a text such as "absent", so it shows up as a plain mismatch in the expectation instead of a
  // dereferenced empty result.
  Json Dump(std::string_view field, std::string_view member = {}) {
    auto in = panel->reflection().FindField(panel, field);
    if (!in) return "absent";
    if (member.empty()) return in->value();
    if (!in->member) return "no members";
    auto m = in->member(member);
    return m ? m->value() : Json("absent");
  }
  Panel* panel = nullptr;
};

// The result column serves both outcomes; the returned status decides whether it is compared with
// last_call or with the error message.
struct OpCase {
  const char* op;
  const char* args;    // JSON
  const char* result;  // the call made, or the error
};
// GoogleTest finds this by argument-dependent lookup and prints a case as, for example,
// SetCount[1] instead of raw bytes.
void PrintTo(const OpCase& c, std::ostream* os) {
  *os << c.op << c.args;
}

class OpTest : public ReflectionTest, public ::testing::WithParamInterface<OpCase> {};

TEST_P(OpTest, CallsByNameWithCheckedArguments) {
  const OpCase& c = GetParam();
  const OpFn* op = panel->reflection().FindOp(c.op);
  ASSERT_NE(op, nullptr);
  const Status called = (*op)(panel, Json::parse(c.args));
  EXPECT_EQ(called ? panel->last_call : called.message(), c.result);
  // The arguments are checked before the method is entered, so a refused call must leave no trace.
  if (!called) {
    EXPECT_EQ(panel->last_call, "");
  }
}

// The integer cases sit on the limits of int32: -2147483648 is accepted and 2147483648, one past
// the maximum, is refused. Conversion is strict in one direction: the integer 2 passes for a
// float, but 1.5 does not pass for an integer, nor 1 for a bool.
INSTANTIATE_TEST_SUITE_P(Table, OpTest,
                         ::testing::Values(OpCase{"SetCount", "[1]", "SetCount 1"},
                                           OpCase{"SetCount", "[-2147483648]", "SetCount -2147483648"},
                                           OpCase{"Rename", R"(["bob"])", "Rename bob"},
                                           OpCase{"Show", "[true]", "Show true"},
                                           OpCase{"Speed", "[2]", "Speed 2.000000"},
                                           OpCase{"Reset", "[]", "Reset"},
                                           OpCase{"SetCount", "[]", "expects 1 argument(s)"},
                                           OpCase{"SetCount", "[1, 2]", "expects 1 argument(s)"},
                                           OpCase{"Reset", "[1]", "expects 0 argument(s)"},
                                           OpCase{"SetCount", R"(["1"])", "argument of the wrong type"},
                                           OpCase{"SetCount", "[1.5]", "argument of the wrong type"},
                                           OpCase{"SetCount", "[2147483648]", "argument of the wrong type"},
                                           OpCase{"Show", "[1]", "argument of the wrong type"},
                                           OpCase{"Rename", "[null]", "argument of the wrong type"},
                                           OpCase{"Speed", R"(["fast"])", "argument of the wrong type"}),
                         ::kv::test::PrintedName{.numbered = true});

TEST_F(ReflectionTest, UnknownOperationIsAbsent) {
  EXPECT_EQ(panel->reflection().FindOp("Nope"), nullptr);
}

TEST_F(ReflectionTest, SetFieldTakesPlainFieldsOfTheRightType) {
  const ReflectionTable& t = panel->reflection();
  EXPECT_TRUE(t.SetField(panel, "count", 7));
  EXPECT_TRUE(t.SetField(panel, "title", "trivia"));
  EXPECT_TRUE(t.SetField(panel, "shown", true));
  EXPECT_TRUE(t.SetField(panel, "speed", 0.25));
  // An enum is written by its number, though it reads back as its name.
  EXPECT_TRUE(t.SetField(panel, "mode", 1));
  EXPECT_EQ(panel->count, 7);
  EXPECT_EQ(panel->title, "trivia");
  EXPECT_TRUE(panel->shown);
  EXPECT_EQ(panel->speed, 0.25f);
  EXPECT_EQ(panel->mode, Mode::Video);

  EXPECT_FALSE(t.SetField(panel, "count", "7"));
  EXPECT_FALSE(t.SetField(panel, "shown", 1));
  EXPECT_FALSE(t.SetField(panel, "label", nullptr));  // widgets come from the scene, not from values
  // A list can be dumped but not set.
  EXPECT_FALSE(t.SetField(panel, "ranks", Json::array({1})));
  EXPECT_FALSE(t.SetField(panel, "missing", 1));
  EXPECT_EQ(panel->count, 7);

  // A declared range: its bounds are in, anything past them is refused by the setter and the check.
  EXPECT_EQ(t.RangeOf("volume")->max, 1);
  EXPECT_FALSE(t.RangeOf("speed"));
  // 0.25 comes last because it is the value that must survive the refused writes below.
  for (double v : {0.0, 1.0, 0.25}) {
    EXPECT_TRUE(t.CanSetField("volume", v)) << v;
    EXPECT_TRUE(t.SetField(panel, "volume", v)) << v;
  }
  for (double v : {-0.01, 1.5}) {
    EXPECT_FALSE(t.CanSetField("volume", v)) << v;
    EXPECT_FALSE(t.SetField(panel, "volume", v)) << v;
  }
  EXPECT_EQ(panel->volume, 0.25f);
}

TEST_F(ReflectionTest, DumpsFieldsWidgetsAndObjects) {
  EXPECT_EQ(Dump("mode"), "Photo");
  EXPECT_EQ(Dump("ranks"), Json::array({3, 1}));
  EXPECT_EQ(Dump("label", "text"), "LOADING...");
  EXPECT_EQ(Dump("label", "active"), true);
  EXPECT_EQ(Dump("group", "alpha"), 0.5);
  EXPECT_EQ(Dump("group", "blocks_touches"), true);
  EXPECT_EQ(Dump("screen", "active"), false);
  EXPECT_EQ(Dump("label", "nothing"), "absent");
  // alpha: a widget's colour's; an object's own fade group's, else its first widget's.
  EXPECT_EQ(Dump("label", "alpha"), 1.0);
  EXPECT_EQ(Dump("card", "alpha"), 0.5);
  EXPECT_EQ(Dump("screen", "alpha"), 0.25);
  EXPECT_EQ(Dump("card")["alpha"], 0.5);
  // The fallback to a widget's alpha applies when the member is asked for by name; the whole dump
  // of an object without a fade group leaves it out.
  EXPECT_FALSE(Dump("screen").contains("alpha"));

  const Json label = Dump("label");
  EXPECT_EQ(label["text"], "LOADING...");
  EXPECT_EQ(label["active"], true);
  EXPECT_EQ(label["enabled"], true);
  EXPECT_EQ(label["color"], Json::array({1.0, 1.0, 1.0, 1.0}));
  const Json group = Dump("group");
  EXPECT_EQ(group["alpha"], 0.5);
  EXPECT_EQ(group["interactable"], true);

  const Json all = panel->reflection().AllFields(panel);
  EXPECT_EQ(all["count"], 0);
  EXPECT_EQ(all["title"], "none");
  EXPECT_EQ(all["label"]["text"], "LOADING...");
}

// The same table built where only the JSON library's declarations were known.
TEST_F(RuntimeFixture, AComponentCompiledWithoutTheJsonLibraryReflectsTheSame) {
  // Held by its base type, so the table's functions are given reflected() where the Panel tests
  // pass the panel itself.
  Component* light = nullptr;
  Boot([&](Scene& s) { light = &AddLightPanel(s.CreateObject("Light")); });
  const ReflectionTable& t = light->reflection();
  const Json all = t.AllFields(light->reflected());
  // Compared as text, so the order of the fields and the number format count too: a float of 2
  // must print as 2.0.
  EXPECT_EQ(
      all.dump(),
      R"({"count":4,"small":7,"title":"light","shown":true,"speed":0.5,"scale":2.0,)"
      R"("side":"Right","ranks":[3,1],"label":{"active":true,"enabled":true,"local_position":[0.0,0.0,0.0],)"
      R"("local_scale":[1.0,1.0,1.0],"text":"hello","color":[1.0,1.0,1.0,1.0],"alpha":1.0},)"
      R"("screen":{"name":"LightScreen","active":true,"local_position":[0.0,0.0,0.0],)"
      R"("local_scale":[1.0,1.0,1.0]},"last_call":"","doubled":8})");
  // Elements count from 0: ranks holds 3 and 1, so index 1 gives 1 and index 2 is past the end and
  // gives nothing.
  EXPECT_EQ(t.FindField(light->reflected(), "ranks")->element(1)->value(), 1);
  EXPECT_FALSE(t.FindField(light->reflected(), "ranks")->element(2));
  EXPECT_EQ(t.FindField(light->reflected(), "label")->member("text")->value(), "hello");

  EXPECT_TRUE(t.SetField(light->reflected(), "side", 0));
  EXPECT_TRUE(t.SetField(light->reflected(), "speed", 0.25));
  // 70000 needs more than 16 bits; it is refused, not wrapped.
  EXPECT_FALSE(t.SetField(light->reflected(), "small", 70000));
  EXPECT_FALSE(t.SetField(light->reflected(), "title", 1));
  EXPECT_EQ(t.FindField(light->reflected(), "side")->value(), "Left");
  EXPECT_EQ(t.FindField(light->reflected(), "speed")->value(), 0.25);

  EXPECT_TRUE((*t.FindOp("Move"))(light->reflected(), Json::parse("[3, 1.5]")));
  EXPECT_EQ(t.FindField(light->reflected(), "last_call")->value(), "Move 3 1.500000");
  const Status wrong = (*t.FindOp("Rename"))(light->reflected(), Json::parse("[1]"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.message(), "argument of the wrong type");
}

}  // namespace
}  // namespace kv::test
