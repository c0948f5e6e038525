/*
 * Checks when coroutine routines started by a component resume within a frame, and when their
 * frames are destroyed. The routines below wait on time, the next frame, the end of the frame or a
 * request, and report through a trace function that stamps the frame number. Tests attach
 * callbacks to probe components, step the runtime and compare the whole trace, so both order and
 * frame are fixed. Destruction is counted by a local object inside the coroutine, which works even
 * when the routine never resumes.
 */
#include <memory>

#include "tests/platform/runtime/fixture.h"
#include "tests/support/test_names.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;

class RoutineTest : public RuntimeFixture {
 protected:
  // The frame is stamped when the returned function is called, not when it is made, so a routine
  // reports the frame it resumed in.
  std::function<void(const std::string&)> tracer() {
    return [this](const std::string& s) { Trace(At(s)); };
  }
  // Coroutine frames still suspended at the end of a test go with the runtime, after the test body.
  int destroyed = 0;
  // A second counter, so a test can tell whose frames were destroyed.
  int other_destroyed = 0;
};

// Counts destroyed coroutine frames: a local of the coroutine goes when its frame goes.
struct Sentinel {
  // Must outlive the coroutine frame, which is why the tests point it at fixture members and not
  // at locals of the test body.
  int* destroyed;
  ~Sentinel() { ++*destroyed; }
};

// The trace function is taken by value because a coroutine copies its parameters into its frame; a
// reference to the temporary passed by the tests would dangle after the first wait.
Routine WaitForever(int* destroyed, std::function<void(const std::string&)> trace) {
  Sentinel sentinel{destroyed};
  trace("before");
  // Far longer than the tests step, so a "resumed" in a trace means the routine was woken wrongly.
  co_await Seconds(1000);
  trace("resumed");
}

Routine WaitSeconds(double seconds, std::function<void(const std::string&)> trace) {
  co_await Seconds(seconds);
  trace("resumed");
}

Routine WaitNextFrameTwice(std::function<void(const std::string&)> trace) {
  co_await NextFrame();
  trace("next");
  co_await NextFrame();
  trace("next");
}

Routine WaitEndOfFrame(std::function<void(const std::string&)> trace) {
  co_await EndOfFrame();
  trace("end_of_frame");
}

// The shared pointer held by value keeps the operation alive while the routine is suspended.
Routine WaitRequest(std::shared_ptr<HttpOperation> op, std::function<void(const std::string&)> trace) {
  co_await Finished(op);
  trace("finished " + std::to_string(op->response().status));
}

TEST_F(RoutineTest, StartRunsUpToTheFirstWaitAtOnce) {
  Boot([&](Scene& s) {
    AddProbe(s, "P").start = [&](Probe& self) {
      // "before@0" must land ahead of "returned": the body runs inside StartRoutine until its
      // first wait. The frame then stays suspended, so nothing is destroyed yet.
      self.StartRoutine(WaitForever(&destroyed, tracer()));
      Trace("returned");
    };
  });
  Step();
  EXPECT_THAT(trace, ElementsAre("before@0", "returned"));
  EXPECT_EQ(destroyed, 0);
}

// The expected frame is the start frame plus the delay in sixtieths of a second, rounded up.
struct SecondsCase {
  int64_t start_frame;
  double seconds;
  int64_t resume_frame;
};
void PrintTo(const SecondsCase& c, std::ostream* os) {
  *os << "started in frame " << c.start_frame << ", waits " << c.seconds << " s";
}
class RoutineSecondsTest : public RoutineTest, public ::testing::WithParamInterface<SecondsCase> {};

TEST_P(RoutineSecondsTest, ResumesInTheFirstFrameAtOrAfterTheDelay) {
  const SecondsCase c = GetParam();
  Boot([&](Scene& s) {
    AddProbe(s, "P").update = [&](Probe& self) {
      if (rt.frame() == c.start_frame) self.StartRoutine(WaitSeconds(c.seconds, tracer()));
    };
  });
  // The extra 30 frames would reveal a second resume.
  StepThrough(c.resume_frame + 30);
  EXPECT_THAT(trace, ElementsAre("resumed@" + std::to_string(c.resume_frame)));
}

// At 60 frames a second, 0.5 s from frame 7 is 30 frames and resumes in 37, and 0.1 s from 41
// resumes in 47. A delay shorter than a frame, 0.001 s from 10, still waits for frame 11.
INSTANTIATE_TEST_SUITE_P(Table, RoutineSecondsTest,
                         ::testing::Values(SecondsCase{0, 0.5, 30}, SecondsCase{7, 0.5, 37},
                                           SecondsCase{13, 2.0, 133}, SecondsCase{41, 0.1, 47},
                                           SecondsCase{59, 1.0, 119}, SecondsCase{3, 0.25, 18},
                                           SecondsCase{10, 0.001, 11}),
                         ::kv::test::PrintedName());

TEST_F(RoutineTest, NextFrameAndEndOfFrame) {
  rt.hooks().render = [&] { Trace(At("render")); };
  Boot([&](Scene& s) {
    AddProbe(s, "P").update = [&](Probe& self) {
      // Both routines start in the update of frame 1. The end-of-frame wait resumes after that
      // frame's render, whereas next-frame waits resume before the render of frames 2 and 3.
      if (rt.frame() != 1) return;
      self.StartRoutine(WaitNextFrameTwice(tracer()));
      self.StartRoutine(WaitEndOfFrame(tracer()));
    };
  });
  StepThrough(3);
  EXPECT_THAT(trace, ElementsAre("render@0", "render@1", "end_of_frame@1", "next@2", "render@2", "next@3",
                                 "render@3"));
}

TEST_F(RoutineTest, FinishedRequestResumesInTheRoutinePhaseOfTheFrameItFinishes) {
  auto op = std::make_shared<HttpOperation>();
  Boot([&](Scene& s) {
    Probe& p = AddProbe(s, "P");
    p.update = [&](Probe& self) {
      Trace(At("update"));
      if (rt.frame() == 1) self.StartRoutine(WaitRequest(op, tracer()));
      // The posted finish runs after the update of frame 4. The delayed call, set for 4/60 s in
      // frame 0, falls due in the same frame, so the trace shows the order: update, posted work,
      // delayed calls, routines.
      if (rt.frame() == 4)
        main_queue().Post([&] {
          Trace(At("finish"));
          op->Finish({200, "{}", {}, false});
        });
    };
    p.ping = [&](Probe&) { Trace(At("delayed call")); };
    p.start = [&](Probe& self) { self.Invoke("Ping", 4.0 / 60); };
  });
  StepThrough(5);
  EXPECT_THAT(trace, ElementsAre("update@0", "update@1", "update@2", "update@3", "update@4", "finish@4",
                                 "delayed call@4", "finished 200@4", "update@5"));
}

TEST_F(RoutineTest, RequestFinishedOnTheFrameThatStartedItResumesOnTheNext) {
  auto op = std::make_shared<HttpOperation>();
  Boot([&](Scene& s) {
    AddProbe(s, "P").update = [&](Probe& self) {
      if (rt.frame() != 2) return;
      self.StartRoutine(WaitRequest(op, tracer()));
      // The request finishes in the very frame the wait began, yet the routine resumes in frame 3:
      // a new wait is not resumed in its own frame.
      main_queue().Post([&] { op->Finish({204, {}, {}, false}); });
    };
  });
  StepThrough(3);
  EXPECT_THAT(trace, ElementsAre("finished 204@3"));
}

TEST_F(RoutineTest, StopAllRoutinesDestroysTheFrames) {
  Boot([&](Scene& s) {
    AddProbe(s, "P").update = [&](Probe& self) {
      if (rt.frame() == 0) {
        self.StartRoutine(WaitForever(&destroyed, tracer()));
        self.StartRoutine(WaitForever(&destroyed, tracer()));
      }
      if (rt.frame() == 2) self.StopAllRoutines();
    };
  });
  // Runs frames 0 and 1; the single step after it is frame 2, where the stop happens. Stepping on
  // to frame 10 shows that nothing resumes later.
  StepThrough(1);
  EXPECT_EQ(destroyed, 0);
  Step();
  EXPECT_EQ(destroyed, 2);
  StepThrough(10);
  EXPECT_THAT(trace, ElementsAre("before@0", "before@0"));
}

Routine StopOthersNextFrame(Probe* other) {
  co_await NextFrame();
  other->StopAllRoutines();
}

// In frame 1 the stopper, resumed by the runtime, removes the victim's routine while the
// bystander's is also due. The bystander must still report next@1; a removal that upset the pass
// over due routines would lose or delay it.
TEST_F(RoutineTest, StoppingAnotherComponentsRoutinesSkipsNoDueRoutine) {
  Boot([&](Scene& s) {
    Probe& victim = AddProbe(s, "Victim");
    Probe& stopper = AddProbe(s, "Stopper");
    Probe& bystander = AddProbe(s, "Bystander");
    victim.start = [&](Probe& self) { self.StartRoutine(WaitForever(&destroyed, tracer())); };
    stopper.start = [&victim](Probe& self) { self.StartRoutine(StopOthersNextFrame(&victim)); };
    bystander.start = [&](Probe& self) { self.StartRoutine(WaitNextFrameTwice(tracer())); };
  });
  StepThrough(2);
  EXPECT_EQ(destroyed, 1);
  EXPECT_THAT(trace, ElementsAre("before@0", "next@1", "next@2"));
}

TEST_F(RoutineTest, DestroyingTheComponentDestroysItsFramesOnly) {
  Probe* victim = nullptr;
  Boot([&](Scene& s) {
    victim = &AddProbe(s, "Victim");
    victim->start = [&](Probe& self) {
      // The trace is ignored here because the two counters alone decide the test.
      self.StartRoutine(WaitForever(&destroyed, [](const std::string&) {}));
    };
    Probe& other = AddProbe(s, "Other");
    other.start = [&](Probe& self) {
      self.StartRoutine(WaitForever(&other_destroyed, [](const std::string&) {}));
    };
    other.update = [&](Probe& self) {
      // Destroying the object takes the component and its suspended routine with it, while the
      // routine of the component that asked for it lives on.
      if (rt.frame() == 3) self.object().scene().Destroy(victim->object());
    };
  });
  StepThrough(4);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(other_destroyed, 0);
}

TEST_F(RoutineTest, LeavingTheSceneDestroysTheFrames) {
  OnScene(1, [](Scene&) {});
  Boot([&](Scene& s) {
    Probe& p = AddProbe(s, "P");
    p.start = [&](Probe& self) { self.StartRoutine(WaitForever(&destroyed, tracer())); };
    p.update = [&](Probe&) {
      // The change is requested in frame 2 and the count is read after frame 3, so the old scene
      // has gone by then.
      if (rt.frame() == 2) rt.LoadScene(1);
    };
  });
  StepThrough(3);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// A routine that stops its own component's routines keeps running to its next wait, then goes; the
// other routines of the component go at once.
Routine StopsItsOwner(Probe* owner, int* destroyed, std::vector<std::string>* trace) {
  Sentinel sentinel{destroyed};
  co_await NextFrame();
  // The routine is running when it stops itself, so its frame cannot be freed here: the next line
  // still uses the parameters stored in it.
  owner->StopAllRoutines();
  trace->push_back("after stop");
  co_await NextFrame();
  trace->push_back("never");
}

TEST_F(RoutineTest, ARoutineMayStopItsOwnComponentsRoutines) {
  Probe* probe = nullptr;
  Boot([&](Scene& s) { probe = &AddProbe(s, "p"); });
  // Started from the test body, outside a component callback. The second routine is an ordinary
  // waiting one on the same component, counted separately.
  probe->StartRoutine(StopsItsOwner(probe, &destroyed, &trace));
  probe->StartRoutine(WaitForever(&other_destroyed, [](const std::string&) {}));
  Step(4);
  EXPECT_THAT(trace, ElementsAre("after stop"));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(other_destroyed, 1);
}

}  // namespace
}  // namespace kv::test
