/*
 * Schedules delayed calls by name on a probe and steps whole frames of 1/60 s to see in which
 * frame, if any, they run. Boot builds the scene, the hooks schedule or cancel calls, and the ping
 * and pong hooks record a frame number or a trace entry that is compared after StepThrough. The
 * stepping goes well past the due frame, so a call that runs late, twice or after its cancellation
 * shows up in the record.
 */
#include "tests/platform/runtime/fixture.h"
#include "tests/support/test_names.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;

class DelayedCallTest : public RuntimeFixture {};

struct DueCase {
  int64_t schedule_frame;
  double delay;
  int64_t run_frame;  // the first frame whose t >= t0 + d
};
void PrintTo(const DueCase& c, std::ostream* os) {
  *os << "scheduled in frame " << c.schedule_frame << " with delay " << c.delay;
}

// WithParamInterface rather than TestWithParam, because RuntimeFixture already brings in
// ::testing::Test and a second copy of that base would be ambiguous.
class DelayedCallDueTest : public RuntimeFixture, public ::testing::WithParamInterface<DueCase> {};

TEST_P(DelayedCallDueTest, RunsInTheFirstFrameAtOrAfterItsDueTime) {
  const DueCase c = GetParam();
  std::vector<int64_t> ran;
  Boot([&](Scene& s) {
    Probe& p = AddProbe(s, "P");
    p.update = [&](Probe& self) {
      if (rt.frame() == c.schedule_frame) self.Invoke("Ping", c.delay);
    };
    p.ping = [&](Probe&) { ran.push_back(rt.frame()); };
  });
  StepThrough(c.run_frame + 70);
  EXPECT_THAT(ran, ElementsAre(c.run_frame));
}

// With frames at k/60 s, 0.25 s from frame 3 is 15 frames, so 18. A delay of 0 still runs in its
// own frame 5, since due calls come after the updates, while 0.001 s misses frame 5 and waits for
// 6.
INSTANTIATE_TEST_SUITE_P(Table, DelayedCallDueTest,
                         ::testing::Values(DueCase{0, 2.0, 120}, DueCase{7, 2.0, 127}, DueCase{13, 3.0, 193},
                                           DueCase{59, 0.5, 89}, DueCase{5, 0.0, 5}, DueCase{5, 0.001, 6},
                                           DueCase{3, 0.25, 18}, DueCase{41, 0.1, 47},
                                           DueCase{1, 1.0 / 60, 2}),
                         ::kv::test::PrintedName());

TEST_F(DelayedCallTest, CancelByNameLeavesTheOtherNames) {
  Boot([&](Scene& s) {
    Probe& p = AddProbe(s, "P");
    p.start = [&](Probe& self) {
      self.Invoke("Ping", 0.5);
      self.Invoke("Pong", 0.5);
      self.CancelInvoke("Ping");
      EXPECT_FALSE(self.IsInvoking("Ping"));
      EXPECT_TRUE(self.IsInvoking("Pong"));
    };
    p.ping = [&](Probe&) { Trace("ping"); };
    p.pong = [&](Probe&) { Trace("pong"); };
  });
  StepThrough(60);
  EXPECT_THAT(trace, ElementsAre("pong"));
}

// Both calls fall due in frame 30 and Ping, scheduled first, runs first; its cancellation must
// still reach Pong, which is already due.
TEST_F(DelayedCallTest, CallCancelledByAnotherDueInTheSameFrameDoesNotRun) {
  Boot([&](Scene& s) {
    Probe& p = AddProbe(s, "P");
    p.start = [&](Probe& self) {
      self.Invoke("Ping", 0.5);
      self.Invoke("Pong", 0.5);
    };
    p.ping = [&](Probe& self) {
      Trace("ping");
      self.CancelInvoke("Pong");
    };
    p.pong = [&](Probe&) { Trace("pong"); };
  });
  StepThrough(60);
  EXPECT_THAT(trace, ElementsAre("ping"));
}

TEST_F(DelayedCallTest, SchedulingTheSameNameTwiceKeepsBoth) {
  std::vector<int64_t> ran;
  Boot([&](Scene& s) {
    Probe& p = AddProbe(s, "P");
    p.update = [&](Probe& self) {
      if (rt.frame() == 0 || rt.frame() == 10) self.Invoke("Ping", 0.5);
    };
    p.ping = [&](Probe&) { ran.push_back(rt.frame()); };
  });
  StepThrough(100);
  EXPECT_THAT(ran, ElementsAre(30, 40));
}

TEST_F(DelayedCallTest, DroppedWhenTheObjectIsDestroyed) {
  Probe* victim = nullptr;
  Boot([&](Scene& s) {
    victim = &AddProbe(s, "Victim");
    victim->start = [&](Probe& self) { self.Invoke("Ping", 0.5); };
    victim->ping = [&](Probe&) { Trace("victim ping"); };
    AddProbe(s, "Killer").update = [&](Probe& self) {
      if (rt.frame() == 10) self.object().scene().Destroy(victim->object());
    };
  });
  StepThrough(60);
  EXPECT_TRUE(trace.empty());
  EXPECT_TRUE(rt.FindComponents("Probe").size() == 1);
}

// Pong fires in frame 6 and loads scene 1, long before Ping's due frame 30; the pending Ping must
// go with the scene that scheduled it.
TEST_F(DelayedCallTest, DroppedWhenTheSceneIsLeft) {
  OnScene(1, [](Scene&) {});
  Boot([&](Scene& s) {
    Probe& p = AddProbe(s, "P");
    p.start = [&](Probe& self) {
      self.Invoke("Ping", 0.5);
      self.Invoke("Pong", 0.1);
    };
    p.pong = [&](Probe&) { rt.LoadScene(1); };
    p.ping = [&](Probe&) { Trace("ping after the scene ended"); };
  });
  StepThrough(60);
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(rt.scene()->index(), 1);
}

}  // namespace
}  // namespace kv::test
