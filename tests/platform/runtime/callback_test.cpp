/*
 * Checks in which order Callback calls its listeners and when it drops them, and which component
 * an InstanceSlot refers to as scenes change. Boot() builds the first scene, OnScene() sets up one
 * to load later, and Step() lets destruction or a scene change take effect before the test looks
 * again. Owners are scene components; a null owner makes a listener that no destruction removes.
 */
#include "tests/platform/runtime/fixture.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;

class CallbackTest : public RuntimeFixture {};

TEST_F(CallbackTest, CallsLiveListenersInTheOrderAddedAndSkipsDestroyedOwners) {
  Callback<int> event;
  std::vector<std::string> calls;
  Probe *first = nullptr, *doomed = nullptr, *last = nullptr;
  Boot([&](Scene& s) {
    first = &AddProbe(s, "First");
    doomed = &AddProbe(s, "Doomed");
    last = &AddProbe(s, "Last");
  });
  event.Add(first, [&](int v) { calls.push_back("first " + std::to_string(v)); });
  event.Add(doomed, [&](int v) { calls.push_back("doomed " + std::to_string(v)); });
  event.Add(nullptr, [&](int v) { calls.push_back("ownerless " + std::to_string(v)); });
  event.Add(last, [&](int v) { calls.push_back("last " + std::to_string(v)); });
  Step();
  event(1);
  // A Step() follows before the next call, so the case covers an owner that is fully gone.
  rt.scene()->Destroy(doomed->object());
  Step();
  event(2);
  EXPECT_THAT(
      calls, ElementsAre("first 1", "doomed 1", "ownerless 1", "last 1", "first 2", "ownerless 2", "last 2"));
}

TEST_F(CallbackTest, NoListenersDoesNothing) {
  Callback<> event;
  EXPECT_FALSE(event.has_listeners());
  event();
  Callback<const std::string&> gone;
  {
    Boot([&](Scene& s) { gone.Add(&AddProbe(s, "P"), [](const std::string&) { FAIL(); }); });
    rt.scene()->Destroy(*rt.scene()->Find("P"));
    Step();
  }
  EXPECT_FALSE(gone.has_listeners());
  gone("nobody hears this");
}

TEST_F(CallbackTest, ListenerAddedDuringACallWaitsForTheNextCall) {
  Callback<> event;
  int late_calls = 0;
  bool added = false;
  event.Add(nullptr, [&] {
    if (!added) {
      added = true;
      // Adds to the listener list while it is being walked. The flag limits this to one addition,
      // so the second event() makes late_calls exactly 1.
      event.Add(nullptr, [&] { ++late_calls; });
    }
  });
  event();
  EXPECT_EQ(late_calls, 0);
  event();
  EXPECT_EQ(late_calls, 1);
}

class Hub : public Component {
 public:
  // Static, so it outlives scenes and tests and must not keep pointing at a destroyed Hub.
  static inline InstanceSlot<Hub> Instance;
  std::string label;
  void Awake() override { Instance.Claim(this); }
  KV_REFLECT(Hub, t.Field("label", &Self::label);)
};

TEST_F(CallbackTest, InstanceSlotFirstLiveWinsAndANewSceneTakesItOver) {
  OnScene(1, [](Scene& s) { s.CreateObject("NewHub").Add<Hub>().label = "scene 1"; });
  Boot([](Scene& s) {
    // Claims first and keeps the slot; Hub B's claim must not replace a live holder.
    s.CreateObject("Hub A").Add<Hub>().label = "first";
    s.CreateObject("Hub B").Add<Hub>().label = "second";
  });
  ASSERT_TRUE(Hub::Instance);
  EXPECT_EQ(Hub::Instance->label, "first");
  // Kept only to compare addresses. Its object goes with the old scene, so it must not be
  // dereferenced after the load.
  Hub* old = Hub::Instance.get();

  rt.LoadScene(1);
  Step();
  ASSERT_TRUE(Hub::Instance);
  EXPECT_NE(Hub::Instance.get(), old);
  EXPECT_EQ(Hub::Instance->label, "scene 1");
}

TEST_F(CallbackTest, InstanceSlotOfALeftSceneReadsAsGone) {
  OnScene(1, [](Scene&) {});
  Boot([](Scene& s) { s.CreateObject("Hub").Add<Hub>(); });
  ASSERT_TRUE(Hub::Instance);
  rt.LoadScene(1);
  Step();
  EXPECT_FALSE(Hub::Instance);
  EXPECT_EQ(Hub::Instance.get(), nullptr);
}

}  // namespace
}  // namespace kv::test
