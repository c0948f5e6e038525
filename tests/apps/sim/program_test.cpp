// kavori-sim as a program: what it tells a person at the command line and how it exits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "tests/support/shell.h"

namespace kv::sim {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Scenario(const std::string& name) {
  return std::string(KAVORI_SCENARIOS_DIR) + "/" + name;
}

// Runs the program under `sh -c`, with the environment assignments in `env`; returns its exit code
// and what it wrote to both streams.
std::pair<int, std::string> Sim(const std::string& args, const std::string& env = "") {
  // Standard error joins the pipe first, so that `args` may still send standard output elsewhere.
  return kv::test::RunShell(env + " " + std::string(KAVORI_SIM_PROGRAM) + " 2>&1 " + args);
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kavori-sim-program-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path) << text;
    return path;
  }
  fs::path dir;
};

TEST_F(ProgramTest, LostEventsFailTheRun) {
  for (const std::string& out : {std::string("--out /dev/full"), std::string("> /dev/full")}) {
    SCOPED_TRACE(out);
    const auto [code, output] = Sim("run " + Scenario("launch-back.json") + " " + out);
    EXPECT_EQ(code, 1);
    EXPECT_THAT(output, HasSubstr("the events could not all be written to"));
  }
}

// Mistakes at the command line are named, with the reason, before anything runs.
TEST_F(ProgramTest, CommandLineMistakesSayWhatIsWrong) {
  struct Case {
    std::string args;
    int code;
    std::string message;
  } cases[] = {
      {"frobnicate", 2, "kavori-sim: unknown command \"frobnicate\"; the commands are run and clip"},
      {"run " + Scenario("launch-back.json") + " --out " + dir.string(), 1,
       "kavori-sim: cannot write " + dir.string() + ": it is a folder; --out names a file"},
      {"run " + Scenario("launch-back.json") + " --out " + (dir / "none" / "events.jsonl").string(), 1,
       "events.jsonl: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto [code, output] = Sim(c.args);
    EXPECT_EQ(code, c.code);
    EXPECT_THAT(output, HasSubstr(c.message));
    EXPECT_THAT(output, Not(HasSubstr("\"event\"")));
  }
}

// A `fields` entry the module cannot take stops the program before the run, at the entry.
TEST_F(ProgramTest, FieldsThatDoNotFitExitTwoBeforeTheRun) {
  struct Case {
    const char* entry;
    const char* message;
  } cases[] = {
      {R"("NoSuchClass.m_TargetFrameRate": 30)", "no component class NoSuchClass"},
      {R"("SetTargetFramerate.noSuchField": 30)", "SetTargetFramerate has no field noSuchField"},
      {R"("SetTargetFramerate.m_TargetFrameRate": "thirty")", "is not a plain field"},
      // A class whose table is defined in its .cpp is known by name too.
      {R"("Mediator.SessionKey": 5)", "Mediator.SessionKey is not a plain field"},
      // A value outside the range declared with the field.
      {R"("TowelController.CurrentTowel": 99)",
       "TowelController.CurrentTowel: 99 is outside its range 0..24"},
      {R"("CurvedPlane.quality": 1)", "CurvedPlane.quality: 1 is outside its range 2..256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::string file =
        Write("fields.json", std::string("{\"until\": 1,\n  \"fields\": {") + c.entry + "}}");
    const auto [code, output] = Sim("run " + file);
    EXPECT_EQ(code, 2);
    EXPECT_THAT(output, HasSubstr(file + ":2:14: fields["));
    EXPECT_THAT(output, HasSubstr(c.message));
    EXPECT_THAT(output, Not(HasSubstr("\"event\"")));
  }
}

// Settings errors at the command line: what is wrong, and where, before anything runs.
TEST_F(ProgramTest, SettingsProblemsAreNamedBeforeTheRun) {
  const std::string live = "run " + Scenario("launch-back.json") + " --live";
  const std::string folder = (dir / "settings-folder").string();
  fs::create_directories(folder);
  const std::string bad_host =
      Write("bad-host.json", "{\n  \"ca_file\": \"x\",\n  \"trivia_host\": \"https://a.test/x\"}");
  const std::string bad_json = Write("bad-json.json", "{\n  \"trivia_host\": }");
  const std::string twice = Write(
      "twice.json",
      "{\"resource_host\": \"a.test\",\n \"trivia_host\": \"b.test\",\n \"resource_host\": \"c.test\"}");
  const std::string trailing =
      Write("trailing.json", std::string("{\"trivia_host\": \"a.test\"}\n\0{\"x\": 1}", 35));
  const std::string big =
      Write("big.json", "{\"fallback_sso_ticket\": \"" + std::string(2 << 20, 't') + "\"}");
  const std::string budget = Write("budget.json", "{\"picture_budget_mb\": \"450\"}");
  const std::string gone_ca =
      Write("gone-ca.json", "{\"trivia_host\": \"a.test\",\n \"ca_file\": \"/no/such/ca.pem\"}");
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string env;
    std::string message;
  } cases[] = {
      {"no hosts at all", "env -u KAVORI_RESOURCE_HOST -u KAVORI_TRIVIA_HOST KAVORI_SETTINGS=",
       "--live needs the servers to talk to; set KAVORI_RESOURCE_HOST and KAVORI_TRIVIA_HOST (and "
       "KAVORI_CA_FILE"},
      {"a folder for the file", "KAVORI_SETTINGS=" + folder, folder + " is a folder, not a settings file"},
      {"a scheme in a host setting", "KAVORI_SETTINGS= KAVORI_TRIVIA_HOST=https://a.test",
       "KAVORI_TRIVIA_HOST: must be host or host:port"},
      {"user information", "KAVORI_SETTINGS= KAVORI_RESOURCE_HOST=me@a.test:443",
       "KAVORI_RESOURCE_HOST: must be host"},
      {"an empty host", "KAVORI_SETTINGS= KAVORI_RESOURCE_HOST=", "KAVORI_RESOURCE_HOST: must be host"},
      {"a path in the file", "KAVORI_SETTINGS=" + bad_host,
       bad_host + ":3:3: trivia_host: must be host or host:port"},
      {"bad JSON in the file", "KAVORI_SETTINGS=" + bad_json, bad_json + ":2:18: not valid JSON"},
      {"a key twice", "KAVORI_SETTINGS=" + twice, twice + ":3:2: resource_host: duplicate key"},
      {"content after the object", "KAVORI_SETTINGS=" + trailing,
       trailing + ":2:1: content after the JSON object"},
      {"a device", "KAVORI_SETTINGS=/dev/zero", "/dev/zero is not a regular file"},
      {"a FIFO", "KAVORI_SETTINGS=" + fifo, fifo + " is not a regular file"},
      {"a large file", "KAVORI_SETTINGS=" + big, big + " is larger than 1 MiB"},
      {"a budget as text", "KAVORI_SETTINGS=" + budget, "picture_budget_mb: must be a whole number of MiB"},
      {"a budget in words", "KAVORI_SETTINGS= KAVORI_PICTURE_BUDGET_MB=lots",
       "KAVORI_PICTURE_BUDGET_MB: must be a whole number of MiB"},
      {"a missing CA file", "KAVORI_SETTINGS= KAVORI_TRIVIA_HOST=a.test KAVORI_CA_FILE=/no/such/ca.pem",
       "KAVORI_CA_FILE: the CA file /no/such/ca.pem cannot be used"},
      {"a CA file that is a folder", "KAVORI_SETTINGS= KAVORI_TRIVIA_HOST=a.test KAVORI_CA_FILE=" + folder,
       "KAVORI_CA_FILE: the CA file " + folder + " cannot be used: a folder"},
      {"a missing CA file in the file", "KAVORI_SETTINGS=" + gone_ca,
       gone_ca + ":2:2: ca_file: the CA file /no/such/ca.pem cannot be used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [code, output] = Sim(live, c.env);
    EXPECT_EQ(code, 1);
    EXPECT_THAT(output, HasSubstr(c.message));
    EXPECT_THAT(output, Not(HasSubstr("\"event\"")));
  }
}

// A failed run says which step failed and why in its last event, not only on standard error.
TEST_F(ProgramTest, TheEndOfAFailedRunNamesTheStepAndItsError) {
  const std::string file = Write("fails.json", R"({"until": 0.5, "steps": [
    {"at": 0, "dump": ["SceneDispatcher.WarningPanel.alpha"]},
    {"at": 0.1, "invoke": "NoSuchClass.Go"},
    {"at": 0.2, "invoke": "Other.Go"}]})");
  const auto [code, output] = Sim("run " + file + " 2>/dev/null");
  EXPECT_EQ(code, 1);
  EXPECT_THAT(output,
              HasSubstr(R"("event":"end","reason":"step failed","step":1,"error":"invoke NoSuchClass.Go: )"));
  const auto [text_code, text] = Sim("run " + file + " --format text 2>/dev/null");
  EXPECT_THAT(text, HasSubstr("end        step failed (step 1: invoke NoSuchClass.Go: "));
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The store starts from the file, takes the scenario's prefs over it and keeps the module's writes;
// an unreadable file is set aside, not lost.
TEST_F(ProgramTest, PrefsFileIsTheStoreOfTheRun) {
  const std::string prefs = Write("prefs.json", R"({"kavori_username": "fan", "scene_id": 7})");
  const std::string scenario = Scenario("launch-loadscene-control.json");
  auto [code, output] = Sim("run " + scenario + " --prefs-file " + prefs);
  EXPECT_EQ(code, 0) << output;
  const nlohmann::json after = nlohmann::json::parse(ReadAll(prefs));
  EXPECT_EQ(after["kavori_username"], "fan");
  EXPECT_EQ(after["scene_id"], 1);  // the scenario's -2 went over the 7, then the module wrote 1

  const std::string broken = Write("broken.json", R"({"sso_ticket": "ST-1", "scene_)");
  std::tie(code, output) = Sim("run " + scenario + " --prefs-file " + broken);
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(ReadAll(broken + ".corrupt-1"), R"({"sso_ticket": "ST-1", "scene_)");
  EXPECT_THAT(output, HasSubstr("kept as " + broken + ".corrupt-1"));
  EXPECT_EQ(nlohmann::json::parse(ReadAll(broken))["scene_id"], 1);
}

// A store that is not a regular file stops the run before it starts, and stays as it was: a device
// node is neither renamed nor replaced, a FIFO does not hang the program.
TEST_F(ProgramTest, PrefsFileThatIsNoRegularFileStopsTheRun) {
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string node = (dir / "mynull").string();
  fs::create_symlink("/dev/null", node);  // mknod needs root; a link to the node is the same to the store
  const std::string scenario = Scenario("launch-back.json");
  for (const std::string& file : {fifo, node, std::string("/dev/zero")}) {
    SCOPED_TRACE(file);
    const auto [code, output] = Sim("run " + scenario + " --prefs-file " + file);
    EXPECT_EQ(code, 1);
    EXPECT_THAT(output, HasSubstr("--prefs-file: preferences file "));
    EXPECT_THAT(output, HasSubstr(": not a regular file; name a regular file of at most 1 MiB"));
    EXPECT_THAT(output, Not(HasSubstr("\"event\"")));
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(node));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_FALSE(fs::exists(node + ".corrupt-1"));
}

// The JSON reader stops at a NUL byte; what follows is still part of the file, and an error.
TEST_F(ProgramTest, ContentAfterTheScenarioIsAnError) {
  const std::string file = Write("trailing.json", std::string("{\"until\": 0.1}\n\0{\"steps\": 1}", 28));
  const auto [code, output] = Sim("run " + file);
  EXPECT_EQ(code, 2);
  EXPECT_THAT(output, HasSubstr(file + ":2:1: invalid JSON: content after the JSON document"));
  EXPECT_THAT(output, Not(HasSubstr("\"event\"")));
}

}  // namespace
}  // namespace kv::sim
