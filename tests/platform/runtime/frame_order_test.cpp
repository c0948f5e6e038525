/*
 * Pins down the order of work inside one frame and on which side of a frame boundary new
 * components and scenes begin. Probe hooks and runtime hooks write name@frame entries into one
 * shared trace, which the frame tests compare as an exact sequence, so a swapped, missing or extra
 * step fails. A component made in the middle of a frame wakes in that frame but starts on the
 * next, and a requested scene replaces the old one at the end of the frame. The last test covers
 * waking nested inside another Awake and uses counters instead of the trace.
 */
#include "tests/platform/runtime/fixture.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class FrameOrderTest : public RuntimeFixture {};

// The trace function is taken by value so that the coroutine keeps its own copy across the
// suspensions; a reference could dangle once the caller of StartRoutine has returned.
Routine NextThenEndOfFrame(std::function<void(const std::string&)> trace) {
  co_await NextFrame();
  trace("routine@" + std::to_string(runtime().frame()));
  co_await EndOfFrame();
  trace("end_of_frame@" + std::to_string(runtime().frame()));
}

TEST_F(FrameOrderTest, WorkInsideAFrameRunsInTheFixedOrder) {
  auto tracer = [this](const std::string& s) { Trace(s); };
  rt.hooks().begin_frame = [&] { Trace(At("steps")); };
  rt.hooks().render = [&] { Trace(At("render")); };
  rt.hooks().scene_loaded = [&](int index) { Trace(At("scene" + std::to_string(index))); };

  OnScene(1, [&](Scene& s) { AddProbe(s, "D").start = [&](Probe&) { Trace(At("D.start")); }; });
  Boot([&](Scene& s) {
    Probe& a = AddProbe(s, "A");
    Probe& c = AddProbe(s, "C");
    a.start = [&, tracer](Probe& self) {
      Trace(At("A.start"));
      self.StartRoutine(NextThenEndOfFrame(tracer));
      // One frame's delay from frame 0 makes the ping due in frame 1, the frame that also holds
      // the queued work and the scene change.
      self.Invoke("Ping", 1.0 / 60.0);
      tween::Value(self.object(), 0, 1, 10, [&](float) { Trace(At("tween")); });
    };
    a.update = [&](Probe&) {
      Trace(At("A.update"));
      // Post and LoadScene are both called in the middle of A's update, yet the queued work waits
      // until C has updated too, and the scene change waits until after render and the
      // end-of-frame routine.
      if (rt.frame() == 1) {
        main_queue().Post([&] { Trace(At("queue")); });
        rt.LoadScene(1);
      }
    };
    a.ping = [&](Probe&) { Trace(At("ping")); };
    a.destroy = [&](Probe&) { Trace(At("A.destroy")); };
    c.start = [&](Probe&) { Trace(At("C.start")); };
    c.update = [&](Probe&) { Trace(At("C.update")); };
  });
  StepThrough(2);

  // scene0@0 comes from Boot, before the first frame runs. The tween was started with a length of
  // 10 but leaves no entry in frame 2, because A's object went with scene 0 in frame 1.
  EXPECT_THAT(trace, ElementsAreArray<std::string>({
                         "scene0@0", "steps@0",   "A.start@0", "C.start@0",  "A.update@0",     "C.update@0",
                         "tween@0",  "render@0",  "steps@1",   "A.update@1", "C.update@1",     "queue@1",
                         "ping@1",   "routine@1", "tween@1",   "render@1",   "end_of_frame@1", "A.destroy@1",
                         "scene1@1", "steps@2",   "D.start@2", "render@2",
                     }));
}

TEST_F(FrameOrderTest, ComponentCreatedDuringAFrameGetsItsFirstFrameOnTheNext) {
  Boot([&](Scene& s) {
    AddProbe(s, "A").update = [&](Probe& self) {
      Trace(At("A.update"));
      if (rt.frame() != 0) return;
      Probe& b = self.object().scene().CreateObject("B").Add<Probe>();
      // The hooks are set after Add, yet the awake is still traced: waking waits at least until
      // this assignment is done.
      b.awake = [&](Probe&) { Trace(At("B.awake")); };
      b.start = [&](Probe&) { Trace(At("B.start")); };
      b.update = [&](Probe&) { Trace(At("B.update")); };
    };
  });
  StepThrough(1);
  EXPECT_THAT(trace, ElementsAre("A.update@0", "B.awake@0", "B.start@1", "A.update@1", "B.update@1"));
}

TEST_F(FrameOrderTest, SceneLoadedInAFrameStartsItsComponentsOnTheNext) {
  OnScene(1, [&](Scene& s) {
    Probe& p = AddProbe(s, "Next");
    p.awake = [&](Probe&) { Trace(At("Next.awake")); };
    p.start = [&](Probe&) { Trace(At("Next.start")); };
  });
  Boot([&](Scene& s) {
    Probe& p = AddProbe(s, "Old");
    p.update = [&](Probe&) {
      if (rt.frame() == 3) rt.LoadScene(1);
    };
    p.destroy = [&](Probe&) { Trace(At("Old.destroy")); };
  });
  StepThrough(4);
  EXPECT_THAT(trace, ElementsAre("Old.destroy@3", "Next.awake@3", "Next.start@4"));
  ASSERT_NE(rt.scene(), nullptr);
  EXPECT_EQ(rt.scene()->index(), 1);
  EXPECT_EQ(rt.FindComponents("Probe").size(), 1u);
}

// Two loads due in one frame, as when the dispatcher's delayed loads for two launch values fall
// together: the first to fire replaces the scene and the later one is dropped with the old scene.
TEST_F(FrameOrderTest, FirstSceneLoadOfAFrameWinsAndLaterOnesAreDropped) {
  // The builders capture index by value because they run only when a scene is loaded, after this
  // loop has ended.
  for (int index : {1, 2}) {
    OnScene(index, [&, index](Scene& s) {
      Probe& p = AddProbe(s, "Scene" + std::to_string(index));
      p.awake = [&, index](Probe&) { Trace(At("scene" + std::to_string(index))); };
    });
  }
  Boot([&](Scene& s) {
    Probe& p = AddProbe(s, "Dispatcher");
    p.start = [](Probe& self) {
      self.Invoke("Ping", 0.05);  // due in frame 3, scheduled first
      self.Invoke("Pong", 0.05);
    };
    p.ping = [&](Probe&) { rt.LoadScene(1); };
    p.pong = [&](Probe&) { rt.LoadScene(2); };
  });
  StepThrough(5);
  EXPECT_THAT(trace, ElementsAre("scene1@3"));
  ASSERT_NE(rt.scene(), nullptr);
  EXPECT_EQ(rt.scene()->index(), 1);
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

class NestedAwakeTest : public RuntimeFixture {};

// A component that copies a template from its own Awake wakes once, and the copy's components wake
// before the copy is handed back.
TEST_F(NestedAwakeTest, CopyingATemplateInsideAwakeWakesEachComponentOnce) {
  int outer = 0, inner = 0;
  bool inner_awake_when_returned = false;
  ObjectTemplate row([&](Scene& scene, Object* parent) -> Object& {
    Object& o = scene.CreateObject("row", parent);
    // The hook is assigned after Add, so the copy has to wake later than this line and still
    // before Instantiate returns.
    o.Add<Probe>().awake = [&](Probe&) { ++inner; };
    return o;
  });
  Boot([&](Scene& s) {
    AddProbe(s, "list").awake = [&](Probe& p) {
      ++outer;
      row.Instantiate(p.object().scene(), &p.object());
      // Read right here, since a check after Boot could not tell whether the copy woke before or
      // after Instantiate returned.
      inner_awake_when_returned = inner == 1;
    };
  });
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 1);
  EXPECT_TRUE(inner_awake_when_returned);
}

}  // namespace
}  // namespace kv::test
