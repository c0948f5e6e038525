// The real JNI bridge over the test VM, installed as the module's Android bridge, with a KavoriPlayer
// stand-in as the running activity and a device that keeps the module's log lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/android.h"
#include "platform/device.h"
#include "platform/jni/jni_bridge.h"
#include "tests/platform/jni/jvm.h"

namespace kv::test {

class LogDevice : public Device {
 public:
  void WriteLog(LogLevel level, std::string_view text) override {
    // Threads other than the test's log through this device as well, so both lists are guarded by
    // the one mutex.
    std::lock_guard lock(mutex_);
    (level == LogLevel::Error ? errors_ : lines_).emplace_back(text);
  }
  int64_t UtcNowMs() override { return 0; }
  bool IsAndroid() override { return true; }
  // Hands the errors over and empties the list, so each check sees only what was logged since the
  // one before.
  std::vector<std::string> TakeErrors() {
    std::lock_guard lock(mutex_);
    return std::exchange(errors_, {});
  }
  std::vector<std::string> TakeLines() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_, errors_;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDevice(&device_);
    env_ = JvmEnv();
    ASSERT_NE(env_, nullptr);
    ASSERT_EQ(env_->PushLocalFrame(64), 0);  // the test's own references go with the test
    CallStaticVoid("com/vorrak/torvanear/KavoriDispatcherActivity", "reset", "()V");
    activity_ = NewPlayerActivity();
    jclass player = env_->FindClass("com/kavori/runtime/KavoriPlayer");
    jfieldID current = env_->GetStaticFieldID(player, "currentActivity", "Landroid/app/Activity;");
    // Code under test finds the running activity through this static field, so it has to hold the
    // same object the bridge is created with.
    env_->SetStaticObjectField(player, current, activity_);
    env_->DeleteLocalRef(player);
    auto bridge = jni::JniBridge::Create(env_, activity_);
    ASSERT_TRUE(bridge) << bridge.message();
    bridge_ = std::move(bridge).value();
    SetAndroid(bridge_.get());
    TakeCalls();
    TakeVmOutput();
  }
  // Undoes SetUp in an order that matters. The bridge is uninstalled before it is destroyed, and a
  // pending exception is looked for before the frame is popped. The VM's output is read after
  // that, so warnings from the clean-up count too. The log device goes last, because the steps
  // before it may still log.
  void TearDown() override {
    SetAndroid(nullptr);
    bridge_.reset();
    env_->DeleteLocalRef(activity_);
    EXPECT_FALSE(env_->ExceptionCheck()) << "a Java exception was left pending";
    env_->PopLocalFrame(nullptr);
    EXPECT_EQ(TakeVmOutput(), "") << "the VM warned (-Xcheck:jni)";
    SetDevice(nullptr);
  }

  JNIEnv* env_ = nullptr;
  jobject activity_ = nullptr;
  std::unique_ptr<jni::JniBridge> bridge_;
  LogDevice device_;
};

}  // namespace kv::test
