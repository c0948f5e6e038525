/*
 * Ties a Preferences object to an Android SharedPreferences store in the test VM, while the Java
 * class kavori.test.HostStore plays the host and writes to and reads from the same store. Open
 * takes in the values already there; from then on the module's writes go out at once, and the
 * host's writes wait for the next Refresh. The tests call Open themselves, since a host value
 * written before it and one written after it arrive by different ways. The last test adds a
 * running scene and calls Refresh ahead of each frame.
 */
#include "platform/jni/host_preferences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/scene_dispatcher.h"
#include "module/scene_index.h"
#include "scenes/scenes.h"
#include "tests/platform/jni/bridge_fixture.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kName = jni::kSharedPreferencesName;

class HostPreferencesTest : public BridgeTest {
 protected:
  void TearDown() override {
    // The store was opened on the base fixture's bridge and activity, so it has to close while
    // both still exist.
    store_.reset();
    BridgeTest::TearDown();
  }
  void Open() {
    auto store = jni::HostPreferences::Open(env_, *bridge_, activity_, prefs_);
    ASSERT_TRUE(store) << store.message();
    store_ = std::move(store).value();
  }
  // kavori.test.HostStore: the host's side.
  void HostCall(const char* name, const char* sig, ...) {
    jclass host = env_->FindClass("kavori/test/HostStore");
    jmethodID m = env_->GetStaticMethodID(host, name, sig);
    va_list args;
    va_start(args, sig);
    env_->CallStaticVoidMethodV(host, m, args);
    va_end(args);
    ASSERT_FALSE(env_->ExceptionCheck());
    env_->DeleteLocalRef(host);
  }
  void HostPutInt(const char* key, int value) {
    HostCall("putInt", "(Landroid/app/Activity;Ljava/lang/String;Ljava/lang/String;I)V", activity_, J(kName),
             J(key), jint{value});
  }
  void HostPutString(const char* key, const char* value) {
    HostCall("putString", "(Landroid/app/Activity;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V",
             activity_, J(kName), J(key), J(value));
  }
  // The answer names the Java type in front of the value, as in "Integer:-2", so a number stored
  // as a string would be noticed.
  std::string HostRead(const char* key) {
    jclass host = env_->FindClass("kavori/test/HostStore");
    jmethodID m = env_->GetStaticMethodID(
        host, "read", "(Landroid/app/Activity;Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
    auto text = static_cast<jstring>(env_->CallStaticObjectMethod(host, m, activity_, J(kName), J(key)));
    EXPECT_FALSE(env_->ExceptionCheck());
    std::string out = jni::ToUtf8(env_, text);
    env_->DeleteLocalRef(text);
    env_->DeleteLocalRef(host);
    return out;
  }
  // A Java string that lives until the fixture ends (the test's frame holds it).
  jstring J(const char* text) { return env_->NewStringUTF(text); }

  Preferences prefs_;
  std::unique_ptr<jni::HostPreferences> store_;
};

TEST_F(HostPreferencesTest, TheHostsValuesReachTheModuleAndTheModulesReachTheHost) {
  HostPutInt("scene_id", 3);
  HostPutString("sso_ticket", "SSO-\xE2\x9C\x93");
  HostPutString("firstname", "Ana");
  Open();
  EXPECT_EQ(prefs_.GetInt("scene_id", -1), 3);
  EXPECT_EQ(prefs_.GetString("sso_ticket"), "SSO-\xE2\x9C\x93");
  EXPECT_EQ(prefs_.GetString("firstname", "NA"), "Ana");
  EXPECT_EQ(prefs_.GetString("lastname", "NA"), "NA");

  prefs_.SetInt("scene_id", -2);
  prefs_.SetString("kavori_username", "Zed");
  EXPECT_EQ(HostRead("scene_id"), "Integer:-2");
  EXPECT_EQ(HostRead("kavori_username"), "String:Zed");
  // Both writes above used the store fetched by Open; asking for it again would add a line here.
  EXPECT_THAT(TakeCallLines(), ElementsAre("Activity.getSharedPreferences(kavori_preferences, 0)"));
  // The module's own writes come back through the listener; taking them in changes nothing.
  store_->Refresh();
  EXPECT_EQ(prefs_.GetInt("scene_id", -1), -2);
  EXPECT_EQ(prefs_.GetString("kavori_username"), "Zed");
  EXPECT_THAT(device_.TakeErrors(), IsEmpty());
}

TEST_F(HostPreferencesTest, AHostWriteAfterTheFirstReadArrivesWithTheNextRefresh) {
  Open();
  EXPECT_EQ(prefs_.GetInt("scene_id", -1), -1);
  // The store holds its listeners weakly: the module's must survive a collection.
  CallStaticVoid("kavori/test/HostStore", "collectGarbage", "()V");
  HostCall("putIntOnThread", "(Landroid/app/Activity;Ljava/lang/String;Ljava/lang/String;I)V", activity_,
           J(kName), J("scene_id"), jint{2});
  EXPECT_EQ(prefs_.GetInt("scene_id", -1), -1)
      << "host writes are taken in at a frame's start, not mid-frame";
  store_->Refresh();
  EXPECT_EQ(prefs_.GetInt("scene_id", -1), 2);

  HostCall("remove", "(Landroid/app/Activity;Ljava/lang/String;Ljava/lang/String;)V", activity_, J(kName),
           J("scene_id"));
  store_->Refresh();
  // HasKey is asked rather than GetInt, because a removed key must be gone and not merely hold
  // some default value.
  EXPECT_FALSE(prefs_.HasKey("scene_id"));
}

TEST_F(HostPreferencesTest, ClosingStopsListening) {
  Open();
  jclass host = env_->FindClass("kavori/test/HostStore");
  jmethodID listeners =
      env_->GetStaticMethodID(host, "listeners", "(Landroid/app/Activity;Ljava/lang/String;)I");
  auto listening = [&] {
    const jint n = env_->CallStaticIntMethod(host, listeners, activity_, J(kName));
    EXPECT_FALSE(env_->ExceptionCheck());
    return n;
  };
  EXPECT_EQ(listening(), 1);
  const long globals_open = jni::Global::Live();
  store_.reset();
  EXPECT_EQ(listening(), 0);
  // Only a drop is asked for, not a fixed count, so the test does not depend on how many
  // references an open store holds.
  EXPECT_LT(jni::Global::Live(), globals_open);
  env_->DeleteLocalRef(host);
  HostPutInt("scene_id", 1);  // nobody hears it, and nothing breaks
  // With no sink left, a later write to prefs_ cannot reach the closed store.
  EXPECT_EQ(prefs_.sink(), nullptr);
}

// The launch contract end to end: the start scene polls "scene_id" from the host's store, and the
// host writes it one second after the module started.
TEST_F(HostPreferencesTest, TheDispatcherOpensTheExperienceTheHostChoseAfterTheStart) {
  Open();
  SetPrefs(&prefs_);
  Runtime rt;
  rt.RegisterScene(scenes::kStart, scenes::BuildStartScene);
  rt.RegisterScene(scenes::kTrophy, [](Scene&) {});
  rt.Boot(scenes::kStart);
  int frame = 0;
  // Runs frames up to and including the given second and keeps the frame number between calls:
  // run_to(1.0) runs frames 0 to 60, and the next call goes on at 61. Refresh comes first so that
  // a host write is seen by that same frame.
  auto run_to = [&](double seconds) {
    for (; frame / 60.0 <= seconds; ++frame) {
      store_->Refresh();
      rt.RunFrame(frame / 60.0);
    }
  };
  run_to(1.0);
  EXPECT_EQ(rt.scene()->index(), scenes::kStart);
  // Written after the frame at 1.0 s. The scene is still the start scene at 2.9 s and has changed
  // by 3.1 s, so the value is not acted on as soon as it arrives.
  HostPutInt("scene_id", 2);
  run_to(2.9);
  EXPECT_EQ(rt.scene()->index(), scenes::kStart);
  run_to(3.1);
  EXPECT_EQ(rt.scene()->index(), scenes::kTrophy);
  // prefs_ goes away with the fixture, so the process-wide pointer to it is cleared first.
  SetPrefs(nullptr);
}

}  // namespace
}  // namespace kv::test
