/*
 * Checks how scenario text in JSON becomes a Scenario, and how a wrong text becomes an error that
 * carries file, key, line and column. Tests feed either an example file through LoadScenarioFile
 * or inline text through ParseScenario; nothing here runs a scenario. Ok unwraps a result and As
 * takes a step's action out of its variant; both record a failure and hand back an empty value, so
 * a test can go on to its other checks. The error cases are tables of broken texts, where moving
 * one character moves the expected column. The ScenarioFiles fixture adds a temporary folder for
 * cases that need real files beside the scenario.
 */
#include "apps/sim/scenario.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace kv::sim {
namespace {

// Set by the build. LaunchLateHost compares it as text with the parsed base_dir, so the spelling
// of the folder matters, not just where it leads.
const std::string kExamples = KAVORI_SCENARIO_EXAMPLES;

// A failed parse is recorded without stopping the test, and the caller gets a default Scenario.
// That is why callers assert the size of a list before they index into it. The scenario is
// returned by value, so the temporary result passed in may die at once.
Scenario Ok(const ScenarioResult& r) {
  if (!r) ADD_FAILURE() << r.error().ToString();
  return r ? *r : Scenario{};
}

// The default base folder is one that should not exist, so a text that names a file to be read
// fails, as the cases with missing.png and gone.json expect. The name s.json is what errors then
// report as their file.
ScenarioResult Parse(std::string_view text, const std::string& base_dir = "/nonexistent") {
  return ParseScenario(text, "s.json", base_dir);
}

// A step that holds another action records a failure with its place in the file and yields a
// shared default object, where a plain std::get would throw and end the test. The reference
// otherwise points into the step, so the Scenario must outlive it.
template <typename T>
const T& As(const Step& step) {
  EXPECT_TRUE(std::holds_alternative<T>(step.action)) << "step " << step.source_index;
  static const T kEmpty{};
  return std::holds_alternative<T>(step.action) ? std::get<T>(step.action) : kEmpty;
}

TEST(ScenarioExamples, LaunchLateHost) {
  const Scenario s = Ok(LoadScenarioFile(kExamples + "/launch-late-host.json"));
  // Searching backwards from position 0 can match at the very start or not at all, so this is a
  // test for a prefix; the rest of the name is free to change.
  EXPECT_EQ(s.name.rfind("The module starts before the host", 0), 0u);
  ASSERT_EQ(s.prefs.size(), 1u);
  EXPECT_EQ(s.prefs[0].first, "scene_id");
  EXPECT_EQ(s.prefs[0].second, PrefValue(-2));
  // An assertion, not an expectation: the lines below index both steps, and reading past the end
  // of a shorter vector is undefined.
  ASSERT_EQ(s.steps.size(), 2u);
  EXPECT_EQ(s.steps[0].at, 0.5);
  EXPECT_EQ(
      As<Step::Dump>(s.steps[0]).paths,
      (std::vector<std::string>{"SceneDispatcher.errorText.text", "SceneDispatcher.WarningPanel.alpha"}));
  EXPECT_EQ(s.steps[1].at, 1.0);
  const auto& set = As<Step::SetPref>(s.steps[1]).values;
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0], (std::pair<std::string, PrefValue>{"scene_id", 0}));
  EXPECT_EQ(s.until, 3.5);
  // Defaults of everything the file leaves out.
  EXPECT_TRUE(s.android);
  EXPECT_EQ(s.utc_start, 1767225600000);
  EXPECT_TRUE(s.http.empty() && s.settings.empty() && s.fields.empty() && s.videos.empty());
  EXPECT_EQ(s.base_dir, kExamples);
}

TEST(ScenarioExamples, LaunchTrophy) {
  const Scenario s = Ok(LoadScenarioFile(kExamples + "/launch-trophy.json"));
  ASSERT_EQ(s.prefs.size(), 1u);
  EXPECT_EQ(s.prefs[0].second, PrefValue(2));
  ASSERT_EQ(s.steps.size(), 1u);
  EXPECT_EQ(
      As<Step::Dump>(s.steps[0]).paths,
      (std::vector<std::string>{"SceneDispatcher.ARSession.active", "SceneDispatcher.errorScreen.active"}));
  EXPECT_EQ(s.until, 3.0);
}

TEST(ScenarioExamples, TriviaStartup) {
  const Scenario s = Ok(LoadScenarioFile(kExamples + "/trivia-startup.json"));
  ASSERT_EQ(s.prefs.size(), 2u);
  EXPECT_EQ(s.prefs[0], (std::pair<std::string, PrefValue>{"scene_id", 3}));
  EXPECT_EQ(s.prefs[1], (std::pair<std::string, PrefValue>{"sso_ticket", std::string("SSO-EXAMPLE")}));
  ASSERT_EQ(s.http.size(), 7u);

  const Route& config = s.http[0];
  EXPECT_EQ(config.method, "GET");
  EXPECT_EQ(config.url, "https://res.test/lgq/shared/lgq_kwb/Kavori/config.json");
  EXPECT_FALSE(config.prefix);
  EXPECT_EQ(config.status, 200);
  EXPECT_EQ(config.after, 0);
  // An unset limit is an empty optional, not 0. A written 0 is refused, as the "times zero" case
  // below shows, so the two cannot be confused.
  EXPECT_FALSE(config.times);
  ASSERT_TRUE(std::holds_alternative<Route::Body>(config.answer));
  // Compact text, keys in the file's order.
  EXPECT_EQ(std::get<Route::Body>(config.answer).bytes,
            R"({"trivia":{"splash":"https://res.test/a.png","instruction":"https://res.test/b.png",)"
            R"("header":"https://res.test/c.png","usersummaryText":""},"tromvik":[]})");
  EXPECT_EQ(std::get<Route::Body>(config.answer).kind, Route::Body::Kind::kJson);

  const Route& images = s.http[1];
  EXPECT_EQ(images.url, "https://res.test/");
  EXPECT_TRUE(images.prefix);
  // Asserted first because std::get throws when the variant holds another answer.
  ASSERT_TRUE(std::holds_alternative<Route::Image>(images.answer));
  const auto& img = std::get<Route::Image>(images.answer);
  EXPECT_EQ(img.width, 2);
  EXPECT_EQ(img.height, 2);
  EXPECT_EQ(img.rgba, (std::array<std::uint8_t, 4>{0, 0, 255, 255}));

  EXPECT_EQ(s.http[2].method, "POST");
  EXPECT_EQ(std::get<Route::Body>(s.http[2].answer).bytes, R"({"Ticket":"PICKS-EXAMPLE"})");
  EXPECT_TRUE(s.http[6].prefix);
  ASSERT_EQ(s.steps.size(), 1u);
  EXPECT_EQ(s.steps[0].at, 4.0);
  EXPECT_EQ(As<Step::Dump>(s.steps[0]).paths.size(), 3u);
  EXPECT_EQ(s.until, 4.5);
}

// The last dot parts the component from the operation, so the class may itself be a path:
// "Mediator.Trophy.Trophy.videoPlayer2.OnClickPlay" gives the class
// "Mediator.Trophy.Trophy.videoPlayer2" and the operation "OnClickPlay". A pointer step has no
// operation, so its whole text is the class.
TEST(ScenarioParse, AnInvokeMayNameItsComponentByAPath) {
  const Scenario s = Ok(Parse(R"({"until": 1, "steps": [
      {"at": 0, "invoke": "Mediator.Trophy.Trophy.videoPlayer2.OnClickPlay"},
      {"at": 0, "pointer_down": {"on": "Mediator.Trophy.Trophy.videoPlayer1"}}]})"));
  EXPECT_EQ(As<Step::Invoke>(s.steps[0]).cls, "Mediator.Trophy.Trophy.videoPlayer2");
  EXPECT_EQ(As<Step::Invoke>(s.steps[0]).op, "OnClickPlay");
  EXPECT_EQ(As<Step::Pointer>(s.steps[1]).cls, "Mediator.Trophy.Trophy.videoPlayer1");
  // No dot at all, an empty part at the start, an empty part at the end, then an empty part inside
  // the class path: each must be refused rather than read as an empty name.
  for (const char* bad : {"Close", ".Close", "A.", "A..Close", "A.b..Close"}) {
    const std::string text = std::string(R"({"until": 1, "steps": [{"at": 0, "invoke": ")") + bad + R"("}]})";
    EXPECT_FALSE(Parse(text).ok()) << bad;
  }
}

// The steps are written out of time order on purpose, and Intro.Skip comes last in the text though
// it is due early. Checks further down therefore use the sorted position, not the position in the
// text.
TEST(ScenarioParse, EveryActionAndKeyIsRead) {
  const Scenario s = Ok(Parse(R"({
    "settings": {"resource_host": "127.0.0.1:8443", "fallback_sso_ticket": "F"},
    "fields": {"ImageDownloader.TotalImages": 3, "Trophy.names": ["a", {"b": null}]},
    "android": false,
    "videos": {"default": {"frames": 300, "fps": 30}, "https://v.test/a.mp4": {"frames": 10, "fps": 29.97}},
    "http": [{"method": "POST", "url": "https://a.test/t", "status": 404, "body_text": "nope",
              "after": 0.25, "times": 2},
             {"url": "https://a.test/x", "fail": "timeout"},
             {"url": "https://a.test/empty", "status": 204}],
    "steps": [
      {"at": 2, "set_pref": {"scene_id": -2147483648, "name": "x"}},
      {"at": 1.5, "invoke": "MainScreen.OnPlay", "index": 1, "args": [1, "two"]},
      {"at": 0, "key_down": "Escape"},
      {"at": 0, "key_up": "A"},
      {"at": 0.2, "pointer_down": {"on": "Towel", "index": 3}},
      {"at": 0.3, "pointer_up": {"on": "Towel"}},
      {"at": 0.4, "tap": {"hit_tag": "towel", "over_control": true}},
      {"at": 0.4, "tap": {"hit_tag": null}},
      {"at": 0.5, "type": {"field": "QuestionCard[2].numericalQuestion", "text": "42"}},
      {"at": 0.6, "target_found": "Solvra1_scaled"},
      {"at": 0.7, "target_lost": "Solvra1_scaled"},
      {"at": 0.8, "image_added": ["tkwc", "other"]},
      {"at": 0.9, "video_end": "Trophy.player"},
      {"at": 0.1, "invoke": "Intro.Skip"}
    ],
    "utc_start": -5,
    "until": 3
  })"));
  // Compared as a list, so the order of the file must survive: resource_host stays ahead of
  // fallback_sso_ticket, which sorting by name would reverse.
  EXPECT_EQ(s.settings, (std::vector<std::pair<std::string, std::string>>{{"resource_host", "127.0.0.1:8443"},
                                                                          {"fallback_sso_ticket", "F"}}));
  ASSERT_EQ(s.fields.size(), 2u);
  EXPECT_EQ(s.fields[1].cls, "Trophy");
  EXPECT_EQ(s.fields[1].field, "names");
  // The value stays JSON, with its nested null kept, while the key is split at its dot into class
  // and field.
  EXPECT_EQ(s.fields[1].value, nlohmann::json::parse(R"(["a", {"b": null}])"));
  EXPECT_FALSE(s.android);
  EXPECT_EQ(s.videos.at("https://v.test/a.mp4").frames, 10);
  // Exact comparison of doubles works here because both sides come from the same decimal text.
  EXPECT_EQ(s.videos.at("https://v.test/a.mp4").fps, 29.97);
  EXPECT_EQ(s.utc_start, -5);

  ASSERT_EQ(s.http.size(), 3u);
  EXPECT_EQ(s.http[0].status, 404);
  EXPECT_EQ(s.http[0].after, 0.25);
  EXPECT_EQ(s.http[0].times, 2);
  EXPECT_EQ(std::get<Route::Body>(s.http[0].answer).bytes, "nope");
  EXPECT_EQ(std::get<Route::Fail>(s.http[1].answer).text, "timeout");
  EXPECT_EQ(s.http[2].status, 204);
  // A route that gives a status and no answer key still holds a Body, with no bytes in it, so
  // std::get does not throw.
  EXPECT_EQ(std::get<Route::Body>(s.http[2].answer).bytes, "");

  // Sorted by `at`, equal times in file order.
  ASSERT_EQ(s.steps.size(), 14u);
  // source_index is the step's place in the text. Times 0 and 0 keep places 2 and 3, then 0.1
  // brings 13 forward, 0.2 to 0.9 run from 4 to 12 with the two taps at 0.4 in order, and 1.5 and
  // 2 put 1 and 0 at the end.
  std::vector<std::size_t> order;
  for (const Step& st : s.steps) order.push_back(st.source_index);
  EXPECT_EQ(order, (std::vector<std::size_t>{2, 3, 13, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 0}));

  EXPECT_EQ(As<Step::Key>(s.steps[0]).name, "Escape");
  EXPECT_TRUE(As<Step::Key>(s.steps[0]).down);
  EXPECT_FALSE(As<Step::Key>(s.steps[1]).down);
  // Sorted position 2 is the invoke at 0.1, which leaves out index and args. They become 0 and an
  // empty array; a null in place of the array would fail here.
  const auto& skip = As<Step::Invoke>(s.steps[2]);
  EXPECT_EQ(skip.index, 0);
  EXPECT_EQ(skip.args, nlohmann::json::array());
  const auto& down = As<Step::Pointer>(s.steps[3]);
  EXPECT_EQ(down.cls, "Towel");
  EXPECT_EQ(down.index, 3);
  EXPECT_TRUE(down.down);
  EXPECT_FALSE(As<Step::Pointer>(s.steps[4]).down);
  EXPECT_EQ(As<Step::Pointer>(s.steps[4]).index, 0);
  EXPECT_EQ(As<Step::Tap>(s.steps[5]).hit_tag, "towel");
  EXPECT_TRUE(As<Step::Tap>(s.steps[5]).over_control);
  // A written null means no tag and is kept as an empty optional. Leaving hit_tag out of an empty
  // tap is an error instead, as the "tap without hit_tag" case shows.
  EXPECT_EQ(As<Step::Tap>(s.steps[6]).hit_tag, std::nullopt);
  EXPECT_FALSE(As<Step::Tap>(s.steps[6]).over_control);
  EXPECT_EQ(As<Step::Type>(s.steps[7]).field, "QuestionCard[2].numericalQuestion");
  EXPECT_EQ(As<Step::Type>(s.steps[7]).text, "42");
  EXPECT_TRUE(As<Step::Target>(s.steps[8]).found);
  EXPECT_FALSE(As<Step::Target>(s.steps[9]).found);
  EXPECT_EQ(As<Step::ImageAdded>(s.steps[10]).names, (std::vector<std::string>{"tkwc", "other"}));
  EXPECT_EQ(As<Step::VideoEnd>(s.steps[11]).path, "Trophy.player");
  const auto& play = As<Step::Invoke>(s.steps[12]);
  EXPECT_EQ(play.cls, "MainScreen");
  EXPECT_EQ(play.op, "OnPlay");
  EXPECT_EQ(play.index, 1);
  EXPECT_EQ(play.args, nlohmann::json::parse(R"([1, "two"])"));
  const auto& set = As<Step::SetPref>(s.steps[13]).values;
  ASSERT_EQ(set.size(), 2u);
  // The lowest 32-bit integer is still accepted; one less, -2147483649, is refused in the error
  // table. The entries keep file order, so scene_id comes before name.
  EXPECT_EQ(set[0].second, PrefValue(INT32_MIN));
  EXPECT_EQ(set[1].second, PrefValue(std::string("x")));
}

TEST(ScenarioParse, CameraScreenStreamingAndTargetKeys) {
  const Scenario s = Ok(Parse(R"({
    "screen": {"width": 720, "height": 1280},
    "camera": {"rgba": [10, 20, 30, 255]},
    "settings": {"data_dir": "/tmp/photos"},
    "videos": {"https://res.test/v.mp4": {"frames": 900, "fps": 30, "starts_after": 1.2}},
    "steps": [
      {"at": 1, "target_found": "Solvra2_scaled", "pose": {"position": [0.1, 0, 0.8], "rotation": [0, 90, 0]}},
      {"at": 2, "target_found": ""},
      {"at": 3, "target_lost": ""}
    ],
    "until": 3
  })"));
  EXPECT_EQ(s.screen.width, 720);
  EXPECT_EQ(s.screen.height, 1280);
  EXPECT_EQ(s.camera.rgba, (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
  // With a flat colour there is no picture to read, and the optional for its bytes stays empty.
  EXPECT_FALSE(s.camera.file_bytes);
  EXPECT_EQ(s.settings.at(0), (std::pair<std::string, std::string>{"data_dir", "/tmp/photos"}));
  EXPECT_EQ(s.videos.at("https://res.test/v.mp4").starts_after, 1.2);
  const auto& posed = As<Step::Target>(s.steps[0]);
  EXPECT_EQ(posed.position, (std::array<double, 3>{0.1, 0, 0.8}));
  EXPECT_EQ(posed.rotation, (std::array<double, 3>{0, 90, 0}));
  EXPECT_EQ(As<Step::Target>(s.steps[1]).name, "");
  // A target found without a pose has no position at all, which differs from a position of three
  // zeros.
  EXPECT_FALSE(As<Step::Target>(s.steps[1]).position);
  EXPECT_FALSE(As<Step::Target>(s.steps[2]).found);

  // Each text is paired with a part of its expected message; key and place are left to
  // ErrorsNameTheKeyAndPlace. The clip c.mp4 does not exist either, yet the errors are about fps
  // and intrinsics, because a recording is not opened while parsing. A still picture is, so
  // missing.png fails by its name.
  const std::pair<std::string, std::string> bad[] = {
      {R"({"until": 1, "camera": {"rgba": [1, 2, 3, 4], "file": "a.png"}})",
       "a camera has one of rgba, file"},
      {R"({"until": 1, "camera": {"frames": "dir/"}})", "a folder of pictures needs its frames per second"},
      {R"({"until": 1, "camera": {"rgba": [1, 2, 3, 4], "fps": 30}})", "belongs to a recording"},
      {R"({"until": 1, "camera": {"video": "c.mp4", "fps": 0}})", "> 0"},
      {R"({"until": 1, "camera": {"video": "c.mp4", "intrinsics": {"fx": 500, "fy": 500, "cx": 1}}})",
       "missing"},
      {R"({"until": 1, "camera": {"video": "c.mp4", "intrinsics": {"fx": -5, "fy": 500, "cx": 1, "cy": 2}}})",
       "> 0"},
      {R"({"until": 1, "camera": {"file": "missing.png"}})", "missing.png"},
      {R"({"until": 1, "screen": {"width": 0, "height": 10}})", "1..16384"},
      {R"({"until": 1, "steps": [{"at": 0, "target_lost": "a", "pose": {}}]})", "only a target_found"},
      {R"({"until": 1, "steps": [{"at": 0, "target_found": "a", "pose": {"position": [1, 2]}}]})",
       "3 numbers"},
      {R"({"until": 1, "videos": {"v": {"frames": 1, "fps": 1, "starts_after": -1}}})", ">= 0"},
  };
  for (const auto& [text, message] : bad) {
    SCOPED_TRACE(text);
    const ScenarioResult r = Parse(text);
    // Ends the whole test when a text is wrongly accepted, since there is then no error to look
    // at.
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find(message), std::string::npos) << r.error().message;
  }

  // A recording is named relative to the scenario; the runner opens it.
  const ScenarioResult rec = Parse(
      R"({"until": 1, "camera": {"video": "clips/a.mp4", "fps": 24, "intrinsics": {"fx": 9, "fy": 8, "cx": 7, "cy": 6}}})");
  ASSERT_TRUE(rec.ok()) << rec.error().ToString();
  ASSERT_TRUE(rec->camera.recording);
  EXPECT_FALSE(rec->camera.recording->frames);
  EXPECT_EQ(rec->camera.recording->fps, 24);
  // The four numbers are stored as fx, fy, cx, cy. Distinct values make a swapped pair show up.
  EXPECT_EQ(rec->camera.recording->intrinsics, (std::array<double, 4>{9, 8, 7, 6}));
  // Looks for the written path inside the stored one, since the base folder may be put in front of
  // it.
  EXPECT_NE(rec->camera.recording->path.find("clips/a.mp4"), std::string::npos);
}

// One broken text and the error it must give. The key is a path: dots between plain names, [n] for
// a list entry, and ["..."] for a name that itself has a dot or unusual characters. Line and
// column count from 1. A bad value is reported at the value, an unknown or duplicate key at that
// key, and a missing key at the start of the object that lacks it.
struct BadCase {
  const char* what;
  std::string text;
  std::string key;
  int line;
  int column;
  std::string message_part;
};

// Gives well-formed JSON for a positive count: Deep(2) is [[]]. So the "too deep" case can fail
// for its depth but not for its syntax.
std::string Deep(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// Builds the key path of the "too deep" case. The top object is level 1, fields is level 2 and the
// outermost array level 3, so the array behind 254 steps of [0] is level 257, the first past the
// limit of 256. The outermost bracket is at column 32, hence column 32 + 254.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Spaces and hyphens are allowed in the name. The error table holds the refused ones: a slash, a
// backslash and "..", which could lead out of the folder or name no file.
TEST(ScenarioParse, AScreenshotNamesItsFile) {
  const Scenario s = Ok(Parse(R"({"until": 1, "steps": [{"at": 0.5, "screenshot": "main screen-1"}]})"));
  ASSERT_EQ(s.steps.size(), 1u);
  EXPECT_EQ(As<Step::Screenshot>(s.steps[0]).name, "main screen-1");
}

TEST(ScenarioParse, ErrorsNameTheKeyAndPlace) {
  // Ends at column 22, so the first route starts at column 23. Any change to this text shifts the
  // expected column of every case built on it.
  const std::string routeA = R"({"until": 1, "http": [)";
  // One character longer than routeA, so the first step starts at column 24. In {"at": -1 the
  // value then falls at 24 + 7 = 31, the column of the "negative at" case.
  const std::string stepA = R"({"until": 1, "steps": [)";
  const BadCase cases[] = {
      {"syntax", "{\"until\": 1,\n \"steps\": [}", "", 2, 12, "invalid JSON"},
      {"empty", "", "", 1, 1, "invalid JSON"},
      {"trailing text", "{\"until\": 1} x", "", 1, 14, "invalid JSON"},
      {"column counts characters", "{\"until\": 1, \"name\":\n \"é\", \"é\": 1}", R"(["é"])", 2, 7,
       "unknown top-level key"},
      {"not an object", "[]", "", 1, 1, "must be a JSON object"},
      {"unknown top-level key", R"({"until": 1, "stpes": []})", "stpes", 1, 14, "unknown top-level key"},
      {"missing until", R"(  {"name": "x"})", "until", 1, 3, "missing"},
      {"until not a number", R"({"until": "1"})", "until", 1, 11, "must be a number"},
      {"duplicate key", R"({"until": 1, "until": 2})", "until", 1, 14, "duplicate key"},
      // The parser reports the duplicate before it reads the colon; the place must still be found.
      {"duplicate key then bad syntax", "{\"until\": 1, \"until\"\xa7: 2}", "until", 1, 14, "duplicate key"},
      {"too deep", R"({"until": 1, "fields": {"A.b": )" + Deep(300) + "}}",
       R"(fields["A.b"])" + Repeat("[0]", 254), 1, 32 + 254, "nested deeper than 256"},
      {"pref too big", "{\"until\": 1,\n \"prefs\": {\"n\": 2147483648}}", "prefs.n", 2, 17, "out of range"},
      {"pref too small", R"({"until": 1, "prefs": {"n": -2147483649}})", "prefs.n", 1, 29, "out of range"},
      {"pref beyond 64 bits", R"({"until": 1, "prefs": {"n": 99999999999999999999}})", "prefs.n", 1, 29,
       "out of range"},
      {"pref fraction", R"({"until": 1, "prefs": {"n": 1.5}})", "prefs.n", 1, 29, "integer or a string"},
      {"unknown setting", R"({"until": 1, "settings": {"resource_hots": "x"}})", "settings.resource_hots", 1,
       27, "unknown setting"},
      {"field without class", R"({"until": 1, "fields": {"A.b.c": 1}})", R"(fields["A.b.c"])", 1, 25,
       "Class.field"},
      {"video fps zero", R"({"until": 1, "videos": {"default": {"frames": 3, "fps": 0}}})",
       "videos.default.fps", 1, 57, "> 0"},
      {"step not an object", stepA + "3]}", "steps[0]", 1, 24, "must be an object"},
      {"negative at", stepA + R"({"at": -1, "dump": []}]})", "steps[0].at", 1, 31, ">= 0"},
      {"missing at", stepA + R"({"dump": []}]})", "steps[0].at", 1, 24, "missing"},
      {"no action", stepA + R"({"at": 1}, {"at": 2}]})", "steps[0]", 1, 24, "needs one action"},
      {"two actions", stepA + R"({"at": 1, "tap": {"hit_tag": null}, "dump": []}]})", "steps[0].dump", 1, 60,
       "one action"},
      {"unknown action", stepA + R"({"at": 1, "jump": 1}]})", "steps[0].jump", 1, 34, "unknown action"},
      {"index without invoke", stepA + R"({"at": 1, "index": 1, "dump": []}]})", "steps[0].index", 1, 34,
       "invoke"},
      {"hit_tag type", stepA + R"({"at": 1, "tap": {"hit_tag": 5}}]})", "steps[0].tap.hit_tag", 1, 53,
       "string or null"},
      {"tap without hit_tag", stepA + R"({"at": 1, "tap": {}}]})", "steps[0].tap.hit_tag", 1, 41, "missing"},
      {"tap at a tag and a point", stepA + R"({"at": 1, "tap": {"hit_tag": "a", "screen": [1, 2]}}]})",
       "steps[0].tap.screen", 1, 58, "not both"},
      {"tap screen of one number", stepA + R"({"at": 1, "tap": {"screen": [1]}}]})", "steps[0].tap.screen", 1,
       52, "2 numbers"},
      {"invoke without operation", stepA + R"({"at": 1, "invoke": "Close"}]})", "steps[0].invoke", 1, 44,
       "Class.Operation"},
      {"invoke index negative", stepA + R"({"at": 1, "invoke": "A.b", "index": -1}]})", "steps[0].index", 1,
       60, "out of range"},
      {"unknown key name", stepA + R"({"at": 1, "key_down": "B"}]})", "steps[0].key_down", 1, 46,
       "unknown key"},
      {"set_pref too big", stepA + R"({"at": 1, "set_pref": {"x": 3000000000}}]})", "steps[0].set_pref.x", 1,
       52, "out of range"},
      {"screenshot into a folder", stepA + R"({"at": 1, "screenshot": "../x"}]})", "steps[0].screenshot", 1,
       48, "plain file name"},
      {"screenshot of a folder", stepA + R"({"at": 1, "screenshot": ".."}]})", "steps[0].screenshot", 1, 48,
       "plain file name"},
      {"screenshot with a backslash", stepA + R"({"at": 1, "screenshot": "a\\b"}]})", "steps[0].screenshot",
       1, 48, "plain file name"},
      {"dump path type", stepA + R"({"at": 1, "dump": ["A.b", 2]}]})", "steps[0].dump[1]", 1, 50,
       "must be a string"},
      {"url and url_prefix", routeA + R"({"url": "a", "url_prefix": "b"}]})", "http[0].url_prefix", 1, 36,
       "not both"},
      {"no url", routeA + R"({"body": 1}]})", "http[0].url", 1, 23, "url or url_prefix"},
      {"two answers", routeA + R"({"url": "a", "body": 1, "body_text": "x"}]})", "http[0].body_text", 1, 47,
       "one answer"},
      {"status with fail", routeA + R"({"url": "a", "status": 500, "fail": "x"}]})", "http[0].status", 1, 36,
       "no status"},
      {"status range", routeA + R"({"url": "a", "status": 1000}]})", "http[0].status", 1, 46, "out of range"},
      {"times zero", routeA + R"({"url": "a", "times": 0}]})", "http[0].times", 1, 45, "out of range"},
      {"after negative", routeA + R"({"url": "a", "after": -0.5}]})", "http[0].after", 1, 45, ">= 0"},
      {"rgba of 3", routeA + R"({"url": "a", "image": {"width": 1, "height": 1, "rgba": [0, 0, 0]}}]})",
       "http[0].image.rgba", 1, 79, "4 integers"},
      {"rgba above 255",
       routeA + R"({"url": "a", "image": {"width": 1, "height": 1, "rgba": [0, 0, 256, 0]}}]})",
       "http[0].image.rgba[2]", 1, 86, "out of range"},
      {"width zero", routeA + R"({"url": "a", "image": {"width": 0, "height": 1, "rgba": [0, 0, 0, 0]}}]})",
       "http[0].image.width", 1, 55, "1..16384"},
      {"height too big",
       routeA + R"({"url": "a", "image": {"width": 1, "height": 16385, "rgba": [0, 0, 0, 0]}}]})",
       "http[0].image.height", 1, 68, "1..16384"},
      // Bounds where the program would misbehave: frame counts, the device clock, list indexes.
      {"until beyond a day", R"({"until": 86401})", "until", 1, 11, "at most 86400"},
      {"utc_start near the integer limit", R"({"until": 1, "utc_start": 9223372036854775000})", "utc_start",
       1, 27, "out of range"},
      {"dump index that overflows", stepA + R"({"at": 1, "dump": ["A.b[18446744073709551616]"]}]})",
       "steps[0].dump[0]", 1, 43, "malformed path segment"},
      {"dump path with an empty segment", stepA + R"({"at": 1, "dump": ["A..b"]}]})", "steps[0].dump[0]", 1,
       43, "malformed path segment"},
      {"type field index that overflows",
       stepA + R"({"at": 1, "type": {"field": "A[99999999999999999999].b", "text": ""}}]})",
       "steps[0].type.field", 1, 52, "malformed path segment"},
      {"video_end path not closed", stepA + R"({"at": 1, "video_end": "A.b[2"}]})", "steps[0].video_end", 1,
       47, "malformed path segment"},
      {"missing body_file", routeA + R"({"url": "a", "body_file": "gone.json"}]})", "http[0].body_file", 1,
       49, "gone.json"},
  };
  for (const BadCase& c : cases) {
    // Names the case in each failure message, as the loop's checks share the same lines.
    SCOPED_TRACE(c.what);
    const ScenarioResult r = Parse(c.text);
    // A text that parses by mistake ends the test here and the later cases do not run; a wrong
    // key, place or message lets the loop go on.
    ASSERT_FALSE(r.ok());
    const ScenarioError& e = r.error();
    EXPECT_EQ(e.file, "s.json");
    EXPECT_EQ(e.key, c.key);
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.column, c.column);
    EXPECT_NE(e.message.find(c.message_part), std::string::npos) << e.message;
  }
}

// The parser asks its caller about each `fields` entry and reports a refusal at the entry's key.
TEST(ScenarioParse, FieldsAreCheckedByTheCallerBeforeTheRun) {
  ScenarioChecks checks;
  std::vector<std::string> asked;
  // Writes down each question before answering, so the test sees what was asked, and how often, as
  // well as the outcome. It captures the list by reference, so the list must live as long as the
  // checks are used.
  checks.field = [&](const std::string& cls, const std::string& field,
                     const nlohmann::json& value) -> kv::Status {
    asked.push_back(cls + "." + field + "=" + value.dump());
    if (cls != "Known") return kv::Error("no component class " + cls);
    return {};
  };
  Ok(ParseScenario(R"({"until": 1, "fields": {"Known.a": 1, "Known.b": "x"}})", "s.json", "/", checks));
  // Each entry is asked about once, in file order, with the key already split. The value arrives
  // as JSON, which is why dump() puts quotes around x.
  EXPECT_EQ(asked, (std::vector<std::string>{"Known.a=1", "Known.b=\"x\""}));
  const ScenarioResult r =
      ParseScenario("{\"until\": 1,\n \"fields\": {\"Known.a\": 1, \"Nope.a\": 2}}", "s.json", "/", checks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().ToString(), R"(s.json:2:27: fields["Nope.a"]: no component class Nope)");
}

TEST(ScenarioParse, ErrorTextNamesFilePlaceAndKey) {
  const ScenarioResult r = Parse(R"({"until": 1, "stpes": []})");
  ASSERT_FALSE(r.ok());
  // Compares the start alone, so the message may go on after these words.
  EXPECT_EQ(r.error().ToString().rfind("s.json:1:14: stpes: unknown top-level key", 0), 0u);
}

// Gives each test its own folder on disk and removes it afterwards, also when an assertion ended
// the test early.
class ScenarioFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the tests of this fixture apart when they run side by side in separate
    // processes.
    dir_ = std::filesystem::temp_directory_path() /
           ("kavori-scenario-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Creates dir_ itself on the way, so Write can put files in either folder. Write makes no
    // folders of its own.
    std::filesystem::create_directories(dir_ / "bodies");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode keeps line ends as they are given. The stream is a temporary, so the file is
  // flushed and closed before the next statement reads it.
  void Write(const std::filesystem::path& rel, const std::string& bytes) {
    std::ofstream(dir_ / rel, std::ios::binary) << bytes;
  }

  std::filesystem::path dir_;
};

TEST_F(ScenarioFiles, BodyFileIsReadRelativeToTheScenario) {
  // The length is given because the text holds a zero byte: built from the bare literal, the
  // string would stop after 4 of its 7 bytes and the test would no longer show that such bytes
  // survive.
  const std::string bytes("\x89PNG\0\r\n", 7);
  Write("bodies/pic.png", bytes);
  Write("flow.json", R"({"http": [{"url": "https://a.test/p", "body_file": "bodies/pic.png"}], "until": 1})");
  const Scenario s = Ok(LoadScenarioFile((dir_ / "flow.json").string()));
  // Taken from the path of the scenario file, not from the working directory; bodies/pic.png is
  // looked up from here.
  EXPECT_EQ(s.base_dir, dir_.string());
  ASSERT_EQ(s.http.size(), 1u);
  const auto& body = std::get<Route::Body>(s.http[0].answer);
  EXPECT_EQ(body.bytes, bytes);
  EXPECT_EQ(body.kind, Route::Body::Kind::kFile);
}

// The folder bodies does exist, made by SetUp, so checking for existence alone would let it
// through.
TEST_F(ScenarioFiles, BodyFileMustBeARegularFile) {
  const ScenarioResult r = ParseScenario(R"({"http": [{"url": "a", "body_file": "bodies"}], "until": 1})",
                                         "f.json", dir_.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().key, "http[0].body_file");
}

TEST_F(ScenarioFiles, UnreadableScenarioNamesTheFile) {
  const std::string path = (dir_ / "missing.json").string();
  const ScenarioResult r = LoadScenarioFile(path);
  ASSERT_FALSE(r.ok());
  const ScenarioError& e = r.error();
  EXPECT_EQ(e.file, path);
  EXPECT_EQ(e.line, 0);
  // Without a place, the path is followed directly by a colon and a space, with no line or column
  // between them.
  EXPECT_EQ(e.ToString().rfind(path + ": ", 0), 0u);
}

}  // namespace
}  // namespace kv::sim
