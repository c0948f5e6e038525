#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/file_read.h"
#include "platform/preferences.h"
#include "tests/support/test_names.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Collects the error log; everything else is a no-op.
class LogDevice final : public Device {
 public:
  // The text is copied because a string_view need not outlive the call. The lock covers writers
  // only; tests read `errors` directly, once the store's calls have returned.
  void WriteLog(LogLevel level, std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (level == LogLevel::Error) errors.emplace_back(text);
  }
  int64_t UtcNowMs() override { return 0; }
  std::vector<std::string> errors;

 private:
  std::mutex mutex_;
};

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/kavori-prefs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = (dir / "prefs.json").string();
    SetDevice(&log);
  }
  void TearDown() override {
    // The device is a member of the fixture, so it has to be unregistered before the fixture is
    // destroyed.
    SetDevice(nullptr);
    fs::remove_all(dir);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before a store
  // opens the file.
  void WriteFile(const std::string& file, const std::string& text) { std::ofstream(file) << text; }

  fs::path dir;
  std::string path;
  LogDevice log;
};

// No file is bound here: the store works from memory alone, and a lookup with the wrong type gives
// the caller's default just as a missing key does.
TEST_F(PreferencesTest, DefaultsAndTypesAreKeptApart) {
  Preferences p;
  EXPECT_EQ(p.GetInt("scene_id", -1), -1);
  EXPECT_EQ(p.GetString("kavori_username", "NA"), "NA");
  EXPECT_FALSE(p.HasKey("scene_id"));

  p.SetInt("scene_id", 3);
  p.SetString("kavori_username", "bob");
  p.SetString("digits", "5");
  EXPECT_EQ(p.GetInt("scene_id", -1), 3);
  EXPECT_EQ(p.GetString("scene_id", "NA"), "NA");  // an integer is not a text
  EXPECT_EQ(p.GetInt("digits", -1), -1);           // nor a text an integer
  EXPECT_EQ(p.GetString("kavori_username", "NA"), "bob");
  EXPECT_TRUE(p.HasKey("digits"));
}

TEST_F(PreferencesTest, ModuleWritesAreReportedHostWritesAreNot) {
  Preferences p;
  std::vector<std::string> reported;
  // The value is a variant of int32_t and string, flattened to "key=value" so that one list shows
  // both the order and the content of the reports.
  p.SetWriteObserver([&](std::string_view key, const Preferences::Value& v) {
    reported.push_back(std::string(key) + "=" +
                       (std::holds_alternative<int32_t>(v) ? std::to_string(std::get<int32_t>(v))
                                                           : std::get<std::string>(v)));
  });
  p.HostSet("scene_id", 2);
  p.HostSet("sso_ticket", std::string("abc"));
  p.SetInt("scene_id", -2);
  p.SetString("kavori_username", "bob");
  EXPECT_EQ(reported, (std::vector<std::string>{"scene_id=-2", "kavori_username=bob"}));
  EXPECT_EQ(p.GetString("sso_ticket"), "abc");
}

TEST_F(PreferencesTest, FilePersistsByAtomicReplace) {
  {
    Preferences p;
    ASSERT_TRUE(p.BindFile(path));
    p.SetInt("scene_id", 2);
    p.SetString("kavori_username", "bob \"the\" fan");
    p.HostSet("sso_ticket", std::string("t\n1"));
  }
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  Preferences reloaded;
  ASSERT_TRUE(reloaded.BindFile(path));
  EXPECT_EQ(reloaded.GetInt("scene_id", -1), 2);
  EXPECT_EQ(reloaded.GetString("kavori_username"), "bob \"the\" fan");
  EXPECT_EQ(reloaded.GetString("sso_ticket"), "t\n1");
  EXPECT_TRUE(log.errors.empty());
}

TEST_F(PreferencesTest, LeftoverTemporaryFileFromACrashIsIgnored) {
  WriteFile(path, R"({"scene_id": 1})");
  WriteFile(path + ".tmp", R"({"scene_id": 9, "half written)");
  Preferences p;
  ASSERT_TRUE(p.BindFile(path));
  EXPECT_EQ(p.GetInt("scene_id", -1), 1);
  p.SetInt("scene_id", 0);
  Preferences reloaded;
  ASSERT_TRUE(reloaded.BindFile(path));
  EXPECT_EQ(reloaded.GetInt("scene_id", -1), 0);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_TRUE(log.errors.empty());
}

class BadFileTest : public PreferencesTest, public ::testing::WithParamInterface<const char*> {};

// Binary mode keeps the bytes as they are, which the comparison with the damaged input relies on.
// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_P(BadFileTest, IsKeptAsideLoggedAndTreatedAsEmpty) {
  WriteFile(path, GetParam());
  Preferences p;
  ASSERT_TRUE(p.BindFile(path));
  EXPECT_FALSE(p.HasKey("scene_id"));
  EXPECT_EQ(p.GetInt("scene_id", -1), -1);
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_THAT(log.errors[0], HasSubstr(path));
  EXPECT_THAT(log.errors[0], HasSubstr("kept as " + path + ".corrupt-1"));
  // The store still works and repairs the file on the next write; the unreadable one stays beside it.
  p.SetInt("scene_id", 4);
  Preferences reloaded;
  ASSERT_TRUE(reloaded.BindFile(path));
  EXPECT_EQ(reloaded.GetInt("scene_id", -1), 4);
  EXPECT_EQ(ReadFile(path + ".corrupt-1"), GetParam());
}

// A truncated store loses nothing readable: each unreadable version is kept under the next free
// number, never over an earlier one.
TEST_F(PreferencesTest, EveryUnreadableVersionIsKeptUnderItsOwnNumber) {
  const std::string first = R"({"scene_id": 3, "sso_ticket": "tic)";
  const std::string second = R"({"kavori_username": "bo)";
  for (const std::string& text : {first, second}) {
    WriteFile(path, text);
    Preferences p;
    ASSERT_TRUE(p.BindFile(path));
    p.SetInt("scene_id", -2);
  }
  EXPECT_EQ(ReadFile(path + ".corrupt-1"), first);
  EXPECT_EQ(ReadFile(path + ".corrupt-2"), second);
  ASSERT_EQ(log.errors.size(), 2u);
  EXPECT_THAT(log.errors[1], HasSubstr("kept as " + path + ".corrupt-2"));
  EXPECT_EQ(ReadFile(path).find("tic"), std::string::npos);
}

// Several of these are valid JSON and still count as unreadable: the top level must be an object
// and its values int32 numbers or texts. 4294967296 is 2^32 and does not fit.
INSTANTIATE_TEST_SUITE_P(Files, BadFileTest,
                         ::testing::Values("", "{\"scene_id\": 3", "\xff\xfe garbage", "[1, 2]", "42",
                                           R"({"scene_id": 1.5})", R"({"scene_id": true})",
                                           R"({"scene_id": 4294967296})", R"({"scene_id": null})",
                                           R"({"kavori_username": {"nested": 1}})"),
                         ::kv::test::PrintedName());

// Text after the JSON object (here behind a NUL byte, where the JSON reader stops) makes the file
// unreadable: it is kept aside whole, not cut down to its first part at the next save.
TEST_F(PreferencesTest, ContentAfterTheObjectSetsTheFileAside) {
  const std::string text("{\"sso_ticket\": \"ST-1\"}\n\0garbage", 31);
  WriteFile(path, text);
  Preferences p;
  ASSERT_TRUE(p.BindFile(path));
  EXPECT_FALSE(p.HasKey("sso_ticket"));
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_THAT(log.errors[0], HasSubstr("content after the JSON object at line 2, column 1"));
  EXPECT_EQ(ReadFile(path + ".corrupt-1"), text);
}

// Only a regular file of bounded size is a store. Anything else is refused as it is: never read
// without end, never renamed, never written over.
TEST_F(PreferencesTest, WhatIsNotASmallRegularFileIsRefusedAndLeftAlone) {
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir / "folder").string();
  fs::create_directories(folder);
  const std::string big = (dir / "big.json").string();
  WriteFile(big, "{\"k\": \"" + std::string(kMaxSmallFileBytes, 'x') + "\"}");
  const std::string link = (dir / "to-null").string();
  fs::create_symlink("/dev/null", link);
  struct Case {
    std::string file;
    const char* reason;
  } cases[] = {
      {"/dev/null", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {link, "not a regular file"},
      {folder, "a folder"},
      {big, "larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Preferences p;
    const Status bound = p.BindFile(c.file);
    ASSERT_FALSE(bound);
    EXPECT_THAT(bound.message(), HasSubstr(c.reason));
    EXPECT_THAT(bound.message(), HasSubstr("regular file of at most 1 MiB"));
    p.SetInt("scene_id", -2);  // not bound: stays in memory
    EXPECT_TRUE(p.file().empty());
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(fifo + ".corrupt-1"));
  EXPECT_FALSE(fs::exists(big + ".corrupt-1"));
  EXPECT_TRUE(log.errors.empty());
}

// A link to a store file: the file behind it is read and rewritten, the link stays.
TEST_F(PreferencesTest, ALinkStandsForTheFileItNames) {
  WriteFile(path, R"({"scene_id": 3})");
  const std::string link = (dir / "link.json").string();
  fs::create_symlink(path, link);
  Preferences p;
  ASSERT_TRUE(p.BindFile(link));
  EXPECT_EQ(p.GetInt("scene_id", -1), 3);
  p.SetInt("scene_id", 1);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_THAT(ReadFile(path), HasSubstr("\"scene_id\": 1"));
}

TEST_F(PreferencesTest, UnwritableDirectoryIsLoggedAndKeepsTheValueInMemory) {
  // A regular file where the folder should be: fails for every user, root included.
  WriteFile((dir / "not-a-dir").string(), "x");
  const std::string bad = (dir / "not-a-dir" / "prefs.json").string();
  Preferences p;
  ASSERT_TRUE(p.BindFile(bad));
  EXPECT_TRUE(log.errors.empty());  // a missing file is simply an empty store
  p.SetInt("scene_id", -2);
  EXPECT_EQ(p.GetInt("scene_id", -1), -2);
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_THAT(log.errors[0], HasSubstr(bad));
  const Status saved = p.Save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.message(), log.errors[0]);
}

}  // namespace
}  // namespace kv
