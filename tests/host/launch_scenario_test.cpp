// The launch contract end to end: scenario files of examples/scenarios run through the simulated
// platform, checked on the event stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/sim/runner.h"
#include "apps/sim/scenario.h"
#include "host/scene_dispatcher.h"
#include "tests/support/shell.h"

namespace kv::sim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// One scenario run read back from its printed output. The code stays -1 when the scenario file
// could not be loaded, so a check for 0 fails then.
struct RunResult {
  int code = -1;
  std::string out;
  std::vector<json> events;

  // Copies the matching events in stream order. at() throws on a missing key, which RunFile
  // prevents by keeping only lines that have "t", "frame" and "event".
  std::vector<json> Of(const std::string& event) const {
    std::vector<json> found;
    for (const json& e : events) {
      if (e.at("event") == event) found.push_back(e);
    }
    return found;
  }
  // "index@frame" of each scene event.
  std::vector<std::string> Scenes() const {
    std::vector<std::string> out;
    for (const json& e : Of("scene"))
      out.push_back(std::to_string(e.at("index").get<int>()) + "@" +
                    std::to_string(e.at("frame").get<int>()));
    return out;
  }
  // The value of the dump of `path` made at `frame`.
  json Dump(const std::string& path, int frame) const {
    // Finds only dumps that the scenario itself makes at that frame. One without a value yields
    // its "error" entry, so a failed comparison shows the reason.
    for (const json& e : Of("dump")) {
      if (e.at("path") == path && e.at("frame") == frame)
        return e.contains("value") ? e["value"] : e["error"];
    }
    ADD_FAILURE() << "no dump of " << path << " at frame " << frame;
    return nullptr;
  }
};

std::string ScenarioPath(const std::string& name) {
  return std::string(KAVORI_SCENARIOS_DIR) + "/" + name;
}

// Runs a scenario in this process with default options and splits the captured output into events.
// The last event must be an "end" with the reason "until", so a run that ended in another way
// fails in whichever test called this.
RunResult RunFile(const std::string& name) {
  RunResult r;
  ScenarioResult parsed = LoadScenarioFile(ScenarioPath(name));
  if (!parsed) {
    ADD_FAILURE() << parsed.error().ToString();
    return r;
  }
  std::ostringstream out;
  r.code = RunScenario(*parsed, RunOptions{}, out);
  r.out = out.str();
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a malformed line gives a discarded value; it is reported with its text
    // and the remaining lines are still read.
    json e = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (e.is_discarded() || !e.is_object() || !e.contains("t") || !e.contains("frame") ||
        !e.contains("event")) {
      ADD_FAILURE() << "not an event line: " << line;
      continue;
    }
    r.events.push_back(std::move(e));
  }
  EXPECT_FALSE(r.events.empty());
  // back() on an empty vector is undefined, and the expectation above does not leave the function.
  if (!r.events.empty()) {
    EXPECT_EQ(r.events.back()["event"], "end");
    EXPECT_EQ(r.events.back()["reason"], "until");
  }
  return r;
}

// Frame k happens at k/60 s; the stamp carries 3 decimals.
void ExpectStampsMatchFrames(const RunResult& r) {
  for (const json& e : r.events) {
    // Frame 1 is at 0.01667 s: printed as 0.017 it is 0.00033 off and passes, cut to 0.016 it
    // would be 0.00067 off and fail. The ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NEAR(e["t"].get<double>(), e["frame"].get<int>() / 60.0, 0.0005) << e.dump();
  }
}

class FailedLaunchTest : public ::testing::TestWithParam<const char*> {};

// The dumps sample frame 30, 0.5 s in, while the scene, android and pref checks cover the whole
// run.
TEST_P(FailedLaunchTest, ShowsTheConnectionMessageAndLoadsNothing) {
  const RunResult r = RunFile(GetParam());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.Dump("SceneDispatcher.errorText.text", 30), host::kConnectionText);
  EXPECT_EQ(r.Dump("SceneDispatcher.WarningPanel.alpha", 30), 1.0);
  EXPECT_EQ(r.Dump("SceneDispatcher.ARSession.active", 30), false);
  EXPECT_EQ(r.Dump("SceneDispatcher.ARSessionOrigin.active", 30), false);
  EXPECT_THAT(r.Scenes(), ElementsAre("0@0"));
  EXPECT_TRUE(r.Of("android").empty());
  EXPECT_TRUE(r.Of("pref").empty());
  // The start scene asks for 60 frames per second once, on its first frame.
  const auto rates = r.Of("frame_rate");
  ASSERT_EQ(rates.size(), 1u);
  EXPECT_EQ(rates[0]["fps"], 60);
  EXPECT_EQ(rates[0]["frame"], 0);
  ExpectStampsMatchFrames(r);
}

INSTANTIATE_TEST_SUITE_P(Keys, FailedLaunchTest,
                         ::testing::Values("launch-absent.json", "launch-unknown-4.json",
                                           "launch-unknown-minus3.json"),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "launch-unknown-4.json" becomes "launch_unknown_4". The
                           // cast below is needed because isalnum is undefined for negative char
                           // values.
                           std::string n = fs::path(info.param).stem().string();
                           for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

TEST(LaunchScenarioTest, AbsentKeyKeepsPollingWithTheMessage) {
  const RunResult r = RunFile("launch-absent.json");
  // Frame 210 is 3.5 s, past the 3 s at which the trivia launch loads its scene, so the message
  // has outlasted that delay.
  EXPECT_EQ(r.Dump("SceneDispatcher.errorText.text", 210), host::kConnectionText);
  EXPECT_EQ(r.Dump("SceneDispatcher.errorScreen.active", 30), false);
}

TEST(LaunchScenarioTest, TriviaLoadsAtThreeSecondsWithoutTheArSession) {
  const RunResult r = RunFile("launch-trivia.json");
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.Scenes(), ElementsAre("0@0", "4@180"));
  EXPECT_EQ(r.Dump("SceneDispatcher.ARSession.active", 30), false);
  EXPECT_EQ(r.Dump("SceneDispatcher.ARSessionOrigin.active", 30), false);
  EXPECT_EQ(r.Dump("SceneDispatcher.errorScreen.active", 30), false);
  EXPECT_EQ(r.Dump("SceneDispatcher.ARSession.active", 177), false);
}

TEST(LaunchScenarioTest, TowelSwitchesTheArSessionOnInTheFirstFrame) {
  const RunResult r = RunFile("launch-towel.json");
  EXPECT_EQ(r.code, 0);
  // Steps run before any component logic of their frame.
  EXPECT_EQ(r.Dump("SceneDispatcher.ARSession.active", 0), false);
  // The first frame's logic ran after the dump at frame 0, so its effect is first visible here.
  EXPECT_EQ(r.Dump("SceneDispatcher.ARSession.active", 1), true);
  EXPECT_EQ(r.Dump("SceneDispatcher.ARSessionOrigin.active", 1), true);
  EXPECT_EQ(r.Dump("SceneDispatcher.errorScreen.active", 1), false);
  EXPECT_EQ(r.Dump("SceneDispatcher.errorScreen.active", 114), false);
  EXPECT_THAT(r.Scenes(), ElementsAre("0@0", "1@120"));
}

// The text is unchanged at the start of frame 60 and switched by frame 61, so the new key took
// effect in frame 60; 120 frames later, at 180, scene 3 loads.
TEST(LaunchScenarioTest, HostWritingTrophyAfterLoadingSwitchesTextAndLoadsTwoSecondsLater) {
  const RunResult r = RunFile("launch-host-writes-trophy.json");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.Dump("SceneDispatcher.errorText.text", 30), host::kLoadingText);
  EXPECT_EQ(r.Dump("SceneDispatcher.WarningPanel.alpha", 30), 1.0);
  EXPECT_EQ(r.Dump("SceneDispatcher.errorText.text", 60), host::kLoadingText);  // before this frame's poll
  EXPECT_EQ(r.Dump("SceneDispatcher.errorText.text", 61), host::kPermissionText);
  EXPECT_EQ(r.Dump("SceneDispatcher.WarningPanel.alpha", 61), 1.0);
  EXPECT_EQ(r.Dump("SceneDispatcher.errorScreen.active", 61), false);
  // In launch-trophy.json the session is already on at frame 30. With the key written late it is
  // still off here, at 2.9 s, six frames before the load.
  EXPECT_EQ(r.Dump("SceneDispatcher.ARSession.active", 174), false);
  EXPECT_EQ(r.Dump("SceneDispatcher.ARSessionOrigin.active", 174), false);
  EXPECT_THAT(r.Scenes(), ElementsAre("0@0", "3@180"));
  EXPECT_TRUE(r.Of("pref").empty());  // the host's write is not the module's
}

// The key is written in frame 30 and the load follows 2 s later, at 30 + 120 = 150. The stored
// value 1 opens scene index 2, so the two numbers are not interchangeable.
TEST(LaunchScenarioTest, LoadSceneControlWritesTheKeyAndTheStickerSceneFollows) {
  const RunResult r = RunFile("launch-loadscene-control.json");
  EXPECT_EQ(r.code, 0);
  const auto prefs = r.Of("pref");
  ASSERT_EQ(prefs.size(), 1u);
  EXPECT_EQ(prefs[0]["key"], "scene_id");
  EXPECT_EQ(prefs[0]["value"], 1);
  EXPECT_EQ(prefs[0]["frame"], 30);
  EXPECT_THAT(r.Scenes(), ElementsAre("0@0", "2@150"));
}

TEST(LaunchScenarioTest, BackReleasesCollectsAndQuitsOnce) {
  const RunResult r = RunFile("launch-back.json");
  EXPECT_EQ(r.code, 0);
  // Both kinds go into one list so that their order relative to each other is checked too. A
  // repeated call would lengthen the list and fail the comparison.
  std::vector<json> calls;
  for (const json& e : r.events) {
    if (e["event"] == "platform" || e["event"] == "android") calls.push_back(e);
  }
  const json expected = json::parse(R"([
    {"t": 0.5, "frame": 30, "event": "platform", "op": "unload_unused_assets"},
    {"t": 0.5, "frame": 30, "event": "platform", "op": "collect_garbage"},
    {"t": 0.5, "frame": 30, "event": "android", "op": "new", "class": "com.vorrak.torvanear.KavoriDispatcherActivity", "args": []},
    {"t": 0.5, "frame": 30, "event": "android", "op": "call", "class": "com.vorrak.torvanear.KavoriDispatcherActivity", "method": "quitKavoriActivity", "args": []}
  ])");
  EXPECT_EQ(json(calls), expected);
  EXPECT_TRUE(r.Of("pref").empty());
  EXPECT_THAT(r.Scenes(), ElementsAre("0@0"));  // the module waits for the host to stop it
}

// A person's run, as kavori-view hosts it: input with nothing to act on in the scene is a note and
// not a failure, and once the module has quit its frames stop and the host is told, once.
class PersonHost final : public RunHost {
 public:
  // The run goes on without drawing, and this text comes back in the "frames are not drawn" note.
  Status MakeCurrent() override { return Error("no window here"); }
  bool BeginFrame(Runtime& runtime, double, std::vector<Step>& steps) override {
    frames.push_back(runtime.frame());
    if (frames.size() == 1) {  // the start scene tracks no images
      Step step;
      step.action = action::ImageAdded{{"tkwa"}};
      steps.push_back(step);
    }
    // False from the 50th call on. The module quits at frame 30, which leaves calls after it in
    // which a frame number that still moved would show.
    return frames.size() < 50;
  }
  void Show(gles::GlesRenderer*) override {}
  void ModuleQuit() override {
    ++quits;
    // The size is also the index of the next entry, so this marks the first frame number recorded
    // after the quit.
    quit_after = frames.size();
  }
  std::vector<int64_t> frames;
  int quits = 0;
  size_t quit_after = 0;
};

TEST(LaunchScenarioTest, APersonsRunNotesInputWithoutEffectAndStopsWhenTheModuleQuits) {
  ScenarioResult parsed = LoadScenarioFile(ScenarioPath("launch-back.json"));  // quits at 0.5 s
  ASSERT_TRUE(parsed) << parsed.error().ToString();
  PersonHost host;
  RunOptions options;
  options.program = "kavori-person";
  options.host = &host;
  std::ostringstream out, err;
  // The notes are written to std::cerr, so its buffer is swapped during the run. It must be put
  // back before err is destroyed, or std::cerr would keep a pointer to a dead buffer.
  std::streambuf* cerr = std::cerr.rdbuf(err.rdbuf());
  const int code = RunScenario(*parsed, options, out);
  std::cerr.rdbuf(cerr);
  EXPECT_EQ(code, 0);
  EXPECT_THAT(err.str(),
              HasSubstr("kavori-person: image_added: the scene has no image tracker; nothing happens"));
  EXPECT_THAT(err.str(), HasSubstr("kavori-person: frames are not drawn: no window here"));
  EXPECT_THAT(out.str(), HasSubstr(R"("event":"end","reason":"until")"));
  ASSERT_EQ(host.quits, 1);
  // Without an entry after the quit, the loop below would compare nothing and pass.
  ASSERT_GT(host.frames.size(), host.quit_after);
  // The frame the module quit in is its last.
  for (size_t i = host.quit_after; i < host.frames.size(); ++i)
    EXPECT_EQ(host.frames[i], host.frames[host.quit_after]);
}

TEST(SharedScenarioTest, LaunchTrophy) {
  const RunResult r = RunFile("launch-trophy.json");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.Dump("SceneDispatcher.ARSession.active", 30), true);
  EXPECT_EQ(r.Dump("SceneDispatcher.errorScreen.active", 30), false);
  const auto scenes = r.Of("scene");
  ASSERT_EQ(scenes.size(), 2u);
  EXPECT_EQ(scenes[1]["index"], 3);
  EXPECT_EQ(scenes[1]["frame"], 120);
  // Checked on the raw text, since parsing turns 2.000 into a plain number and loses its three
  // decimals.
  EXPECT_THAT(r.out, HasSubstr(R"({"t":2.000,"frame":120,"event":"scene","index":3})"));
}

TEST(SharedScenarioTest, LaunchLateHost) {
  const RunResult r = RunFile("launch-late-host.json");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.Dump("SceneDispatcher.errorText.text", 30), host::kLoadingText);
  EXPECT_EQ(r.Dump("SceneDispatcher.WarningPanel.alpha", 30), 1.0);
  // The towel launch opens the same scene at frame 120; here it comes one second later.
  EXPECT_THAT(r.Scenes(), ElementsAre("0@0", "1@180"));
  EXPECT_TRUE(r.Of("pref").empty());
}

TEST(DeterminismTest, TheSameScenarioPrintsTheSameEvents) {
  // The trivia launch starts worker threads for its POST requests once its scene has loaded.
  for (const char* name : {"launch-host-writes-trophy.json", "launch-back.json", "launch-trivia.json"}) {
    const RunResult first = RunFile(name);
    // Both runs share this process, so state left behind by the first could also show as a
    // difference.
    const RunResult second = RunFile(name);
    // Two runs that failed to load would both be empty and compare equal.
    EXPECT_FALSE(first.out.empty());
    EXPECT_EQ(first.out, second.out) << name;
  }
}

// Runs the program; returns its exit code and what it wrote to both streams.
std::pair<int, std::string> RunProgram(const std::string& args) {
  return kv::test::RunShell(std::string(KAVORI_SIM_PROGRAM) + " " + args + " 2>&1");
}

TEST(ProgramTest, MalformedFileExitsTwoWithItsPlace) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/kavori-scenario-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string bad = std::string(tmpl) + "/bad.json";
  std::ofstream(bad) << "{\n  \"name\": \"broken\",\n  \"until\": \n}\n";
  const auto [code, output] = RunProgram("run " + bad);
  fs::remove_all(tmpl);
  EXPECT_EQ(code, 2);
  EXPECT_THAT(output, HasSubstr(bad + ":4:1"));
  // Not one event may be printed, so the file has to be rejected before the run starts.
  EXPECT_THAT(output, ::testing::Not(HasSubstr("\"event\"")));
}

TEST(ProgramTest, GoodFileExitsZeroAndPrintsTheEvents) {
  const auto [code, output] = RunProgram("run " + ScenarioPath("launch-back.json"));
  EXPECT_EQ(code, 0);
  // The closing brace is part of the text, so "reason" must be the last key of the end event.
  EXPECT_THAT(output, HasSubstr(R"("event":"end","reason":"until"})"));
  EXPECT_THAT(output, HasSubstr(R"("method":"quitKavoriActivity")"));
}

}  // namespace
}  // namespace kv::sim
