/*
 * Runs a Java VM inside the test program and gives tests access to it. A gtest environment creates
 * the VM before the first test and passes it to kv::jni, through which JvmEnv() later gets its
 * JNIEnv. Text the VM prints gathers in a mutex-guarded string until a test takes it, while the
 * Java classes' records are fetched by calling their static take() methods.
 */
#include "tests/platform/jni/jvm.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <sstream>

#include "platform/jni/jni_support.h"

namespace kv::test {
namespace {

std::mutex g_output_mutex;
std::string g_output;
JavaVM* g_vm = nullptr;

// The VM may print from its own threads, hence the lock. Text beyond 4095 characters is cut,
// though the returned count is still the full length.
jint JNICALL CaptureVmOutput(FILE*, const char* format, va_list args) {
  char buffer[4096];
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  std::lock_guard lock(g_output_mutex);
  g_output.append(buffer);
  return n;
}

class JvmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string class_path = std::string("-Djava.class.path=") + KAVORI_JNI_TEST_CLASSES;
    std::string library_path = std::string("-Djava.library.path=") + KAVORI_JNI_TEST_LIBRARIES;
    std::string assets = std::string("-Dkavori.assets=") + KAVORI_JNI_TEST_ASSETS;
    // The options only point into the strings above, so those must stay alive until
    // JNI_CreateJavaVM returns.
    JavaVMOption options[] = {
        {const_cast<char*>(class_path.c_str()), nullptr},
        {const_cast<char*>(library_path.c_str()), nullptr},
        {const_cast<char*>(assets.c_str()), nullptr},
        {const_cast<char*>("-Xcheck:jni"), nullptr},
        {const_cast<char*>("-Xss2m"), nullptr},
        {const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&CaptureVmOutput)},
    };
    JavaVMInitArgs init{};
    init.version = JNI_VERSION_1_8;
    init.nOptions = sizeof options / sizeof options[0];
    init.options = options;
    // An option the VM does not know makes creation fail instead of being skipped.
    init.ignoreUnrecognized = JNI_FALSE;
    JNIEnv* env = nullptr;
    ASSERT_EQ(JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&env), &init), JNI_OK);
    kv::jni::SetVm(g_vm);
  }
};

// Registered during static initialization, ahead of RUN_ALL_TESTS; gtest owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new JvmEnvironment);

}  // namespace

JNIEnv* JvmEnv() {
  auto env = kv::jni::Env();
  return env ? *env : nullptr;
}

std::string TakeVmOutput() {
  std::lock_guard lock(g_output_mutex);
  return std::exchange(g_output, {});
}

namespace {

std::string TakeText(const char* cls) {
  JNIEnv* env = JvmEnv();
  jclass calls = env->FindClass(cls);
  jmethodID take = env->GetStaticMethodID(calls, "take", "()Ljava/lang/String;");
  auto text = static_cast<jstring>(env->CallStaticObjectMethod(calls, take));
  EXPECT_FALSE(env->ExceptionCheck());
  std::string out = kv::jni::ToUtf8(env, text);
  // Native code called from no Java method has no return to Java that would free its local
  // references, so they are dropped by hand.
  env->DeleteLocalRef(text);
  env->DeleteLocalRef(calls);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty line: "a\nb\n" gives "a" and "b", and empty text gives none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::string TakeCalls() {
  return TakeText("kavori/test/Calls");
}

std::vector<std::string> TakeCallLines() {
  return Lines(TakeCalls());
}

std::vector<std::string> TakeAndroidLog() {
  return Lines(TakeText("android/util/Log"));
}

// The variadic arguments are unchecked, so their types must match sig exactly: a J parameter needs
// a jlong, not a plain int.
void CallStaticVoid(const char* cls, const char* name, const char* sig, ...) {
  JNIEnv* env = JvmEnv();
  jclass c = env->FindClass(cls);
  jmethodID m = env->GetStaticMethodID(c, name, sig);
  va_list args;
  va_start(args, sig);
  env->CallStaticVoidMethodV(c, m, args);
  va_end(args);
  EXPECT_FALSE(env->ExceptionCheck());
  env->DeleteLocalRef(c);
}

jobject NewPlayerActivity() {
  JNIEnv* env = JvmEnv();
  jclass c = env->FindClass("com/kavori/runtime/KavoriPlayer");
  jmethodID ctor = env->GetMethodID(c, "<init>", "()V");
  jobject player = env->NewObject(c, ctor);
  env->DeleteLocalRef(c);
  return player;
}

}  // namespace kv::test
