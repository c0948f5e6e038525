// The small JNI toolkit the bridge and the stored preferences stand on: the process's Java VM, the
// calling thread's JNIEnv (attached on first use, detached when the thread ends), owned local and
// global references, text conversion, and the one check that follows every call into Java.
//
//   KV_TRY_ASSIGN(JNIEnv* env, kv::jni::Env());
//   kv::jni::Local<jstring> text = kv::jni::NewText(env, "scene_id");
//   jint id = env->CallIntMethod(prefs, get_int, text.get(), -1);
//   KV_TRY(kv::jni::Check(env, "android.content.SharedPreferences", "getInt"));
#pragma once

#include <jni.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace kv::jni {

// The process's one Java VM: set by JNI_OnLoad on a phone, by the test's JNI_CreateJavaVM here.
void SetVm(JavaVM* vm);
JavaVM* Vm();

// The calling thread's environment. A thread the VM does not know yet is attached here and detached
// when it ends; threads attached by someone else (the VM's own, the one that created it) stay theirs.
Result<JNIEnv*> Env();

namespace detail {
inline thread_local JNIEnv* t_env = nullptr;  // set by Env(), cleared when the thread detaches
}  // namespace detail
// The environment Env() already gave this thread, or null: a plain thread-local read for hot paths,
// which fall back to Env() on null.
inline JNIEnv* KnownEnv() {
  return detail::t_env;
}

// A local reference, deleted when it goes out of scope: loops of calls leave no references behind.
template <class T = jobject>
class Local {
 public:
  Local() = default;
  Local(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  Local(Local&& o) noexcept : env_(o.env_), ref_(std::exchange(o.ref_, nullptr)) {}
  Local& operator=(Local&& o) noexcept {
    if (this != &o) {
      Reset();
      env_ = o.env_;
      ref_ = std::exchange(o.ref_, nullptr);
    }
    return *this;
  }
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;
  ~Local() { Reset(); }

  T get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  // Hands the reference over to the caller, who deletes it.
  T release() { return std::exchange(ref_, nullptr); }

 private:
  void Reset() {
    if (ref_) env_->DeleteLocalRef(ref_);
    ref_ = nullptr;
  }
  JNIEnv* env_ = nullptr;
  T ref_ = nullptr;
};

// A global reference with one owner, deleted from whichever thread drops it. Live() counts them all,
// so a test can tell that none is left behind.
class Global {
 public:
  Global() = default;
  Global(JNIEnv* env, jobject ref) : ref_(ref ? env->NewGlobalRef(ref) : nullptr) {
    if (ref_) live_.fetch_add(1, std::memory_order_relaxed);
  }
  Global(Global&& o) noexcept : ref_(std::exchange(o.ref_, nullptr)) {}
  Global& operator=(Global&& o) noexcept {
    if (this != &o) {
      Reset();
      ref_ = std::exchange(o.ref_, nullptr);
    }
    return *this;
  }
  Global(const Global&) = delete;
  Global& operator=(const Global&) = delete;
  ~Global() { Reset(); }

  jobject get() const { return ref_; }
  jclass cls() const { return static_cast<jclass>(ref_); }
  explicit operator bool() const { return ref_ != nullptr; }
  void Reset();

  static long Live() { return live_.load(std::memory_order_relaxed); }

 private:
  jobject ref_ = nullptr;
  static inline std::atomic<long> live_{0};
};

// UTF-8 ⇄ Java text. Java keeps UTF-16; the conversion goes through it rather than the VM's modified
// UTF-8, so texts outside the basic plane (and embedded NULs) arrive unchanged.
Local<jstring> NewText(JNIEnv* env, std::string_view utf8);
// The same, without a copy for plain ASCII (a std::string ends in a NUL already).
Local<jstring> NewText(JNIEnv* env, const std::string& utf8);
// The same for a text whose next byte is a NUL (`utf8.data()[utf8.size()] == 0`).
Local<jstring> NewTerminatedText(JNIEnv* env, std::string_view utf8);
inline Local<jstring> NewText(JNIEnv* env, const char* utf8) {
  return NewText(env, std::string_view(utf8));
}
std::string ToUtf8(JNIEnv* env, jstring text);

// Run after every call into Java. A pending exception is cleared and becomes an error naming the
// class, the member, the exception's class and its message, written to the error log as one line.
Status Check(JNIEnv* env, std::string_view class_name, std::string_view member);
// The same failure without a Java exception (a method that does not exist): logged, returned.
Error Fail(std::string_view class_name, std::string_view member, std::string_view why);

}  // namespace kv::jni
