// jni_call_ratio: one whole analytics send through the JNI bridge (the activity read, the host's static
// builder, a new host instance and startIntent) divided by the same four steps in bare JNI with IDs
// looked up beforehand, against no-op Java stand-ins in a VM started here without -Xcheck:jni.
#include <jni.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "bench/summary.h"
#include "host/host_bridge.h"
#include "platform/jni/jni_bridge.h"

namespace {

constexpr const char* kAnalytics = "com.vorrak.brandelar.analytics.ARNativeAnalyticsService";

// The VM and the activity, made on first use (a process holds one VM; other benchmarks need none).
struct Vm {
  JNIEnv* env = nullptr;
  jobject activity = nullptr;  // global
  bool ok = false;
  Vm() {
    std::string class_path = std::string("-Djava.class.path=") + KAVORI_BENCH_JAVA_CLASSES;
    // A small fixed heap, so that both benchmarks run on young-generation pages the VM has touched
    // before (the first pass over a fresh heap pays page faults, whichever benchmark makes it).
    JavaVMOption options[] = {{const_cast<char*>(class_path.c_str()), nullptr},
                              {const_cast<char*>("-Xms64m"), nullptr},
                              {const_cast<char*>("-Xmx64m"), nullptr}};
    JavaVMInitArgs init{};
    init.version = JNI_VERSION_1_8;
    init.nOptions = 3;
    init.options = options;
    JavaVM* vm = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &init) != JNI_OK) return;
    kv::jni::SetVm(vm);
    jclass player = env->FindClass("com/kavori/runtime/KavoriPlayer");
    jobject made = env->NewObject(player, env->GetMethodID(player, "<init>", "()V"));
    env->SetStaticObjectField(
        player, env->GetStaticFieldID(player, "currentActivity", "Landroid/app/Activity;"), made);
    activity = env->NewGlobalRef(made);
    env->DeleteLocalRef(made);
    env->DeleteLocalRef(player);
    ok = !env->ExceptionCheck();
    // Warm: a few hundred megabytes of short-lived strings pass through the young generation.
    for (int i = 0; ok && i < 2'000'000; ++i)
      env->DeleteLocalRef(env->NewStringUTF("AR_LANDING warm-up text"));
  }
};

Vm& TheVm() {
  static Vm vm;
  return vm;
}

// The send as the analytics bridge makes it.
kv::Status Send(kv::AndroidBridge& bridge) {
  KV_TRY_ASSIGN(kv::AndroidValue activity, bridge.GetStatic(kv::kPlayerClass, "currentActivity"));
  KV_TRY_ASSIGN(kv::AndroidValue intent,
                bridge.CallStatic(kAnalytics, "getIntentForStartPageView",
                                  {activity, std::string("AR_LANDING"), std::string()}));
  KV_TRY_ASSIGN(kv::AndroidObject host, bridge.New(kv::host::kHostActivityClass, {}));
  KV_TRY(bridge.Call(host, "startIntent", {intent}));
  return {};
}

void BM_JniSendBridge(benchmark::State& state) {
  Vm& vm = TheVm();
  if (!vm.ok) return state.SkipWithError("no Java VM");
  kv::bench::QuietDevice device;
  kv::SetDevice(&device);
  auto bridge = kv::jni::JniBridge::Create(vm.env, vm.activity);
  if (!bridge) return state.SkipWithError(bridge.message().c_str());
  for (auto _ : state) {
    if (!Send(**bridge)) return state.SkipWithError("send failed");
  }
  kv::SetDevice(nullptr);
}
BENCHMARK(BM_JniSendBridge);

void BM_JniSendBare(benchmark::State& state) {
  Vm& vm = TheVm();
  if (!vm.ok) return state.SkipWithError("no Java VM");
  JNIEnv* env = vm.env;
  jclass player = env->FindClass("com/kavori/runtime/KavoriPlayer");
  jclass analytics = env->FindClass("com/vorrak/brandelar/analytics/ARNativeAnalyticsService");
  jclass host = env->FindClass("com/vorrak/torvanear/KavoriDispatcherActivity");
  jfieldID current = env->GetStaticFieldID(player, "currentActivity", "Landroid/app/Activity;");
  jmethodID builder = env->GetStaticMethodID(
      analytics, "getIntentForStartPageView",
      "(Landroid/content/Context;Ljava/lang/String;Ljava/lang/String;)Landroid/content/Intent;");
  jmethodID ctor = env->GetMethodID(host, "<init>", "()V");
  jmethodID start = env->GetMethodID(host, "startIntent", "(Landroid/content/Intent;)V");
  if (env->ExceptionCheck() || !current || !builder || !ctor || !start) {
    env->ExceptionClear();
    return state.SkipWithError("the stand-ins are missing");
  }
  for (auto _ : state) {
    jobject activity = env->GetStaticObjectField(player, current);
    jstring major = env->NewStringUTF("AR_LANDING");
    jstring minor = env->NewStringUTF("");
    jobject intent = env->CallStaticObjectMethod(analytics, builder, activity, major, minor);
    if (env->ExceptionCheck()) return state.SkipWithError("builder threw");
    jobject instance = env->NewObject(host, ctor);
    if (env->ExceptionCheck()) return state.SkipWithError("constructor threw");
    env->CallVoidMethod(instance, start, intent);
    if (env->ExceptionCheck()) return state.SkipWithError("startIntent threw");
    for (jobject o : {activity, static_cast<jobject>(major), static_cast<jobject>(minor), intent, instance}) {
      env->DeleteLocalRef(o);
    }
  }
  for (jobject o : {player, analytics, host}) env->DeleteLocalRef(o);
}
BENCHMARK(BM_JniSendBare);

[[maybe_unused]] const bool kRatio = kv::bench::AddFigure("jni_call_ratio", [](const kv::bench::Results& r) {
  return kv::bench::TimeNs(r, "BM_JniSendBridge") / kv::bench::TimeNs(r, "BM_JniSendBare");
});

}  // namespace
