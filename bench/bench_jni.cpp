// jni_call_ratio: one whole analytics send through the JNI bridge (the activity read, the host's static
// builder, a new host instance and startIntent, as the analytics bridge's SendPageStart makes them) divided
// by the same four steps in bare JNI with IDs looked up beforehand and the two texts made once and kept, as
// the bridge keeps texts that come again, against no-op Java stand-ins in a VM started here without
// -Xcheck:jni. The figure comes from the two taking turns in one loop; each also runs alone for its own time.
#include <jni.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "analytics/native_analytics.h"
#include "bench/bench_support.h"
#include "bench/summary.h"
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

// The send as the analytics bridge makes it (its own code, in a scope of its own), with the texts a
// caller hands PageStart.
kv::Status Send(kv::AndroidBridge& bridge) {
  return kv::analytics::SendPageStart(bridge, kAnalytics, std::string("AR_LANDING"), std::string());
}

// The same four steps in bare JNI, every class and member looked up once beforehand.
struct Bare {
  JNIEnv* env = nullptr;
  jclass player = nullptr, analytics = nullptr, host = nullptr;
  jfieldID current = nullptr;
  jmethodID builder = nullptr, ctor = nullptr, start = nullptr;
  jstring major = nullptr, minor = nullptr;  // global: made once, as the bridge keeps repeated texts
  bool ok = false;

  explicit Bare(JNIEnv* e) : env(e) {
    player = env->FindClass("com/kavori/runtime/KavoriPlayer");
    analytics = env->FindClass("com/vorrak/brandelar/analytics/ARNativeAnalyticsService");
    host = env->FindClass("com/vorrak/torvanear/KavoriDispatcherActivity");
    if (env->ExceptionCheck() || !player || !analytics || !host) {
      env->ExceptionClear();
      return;
    }
    current = env->GetStaticFieldID(player, "currentActivity", "Landroid/app/Activity;");
    builder = env->GetStaticMethodID(
        analytics, "getIntentForStartPageView",
        "(Landroid/content/Context;Ljava/lang/String;Ljava/lang/String;)Landroid/content/Intent;");
    ctor = env->GetMethodID(host, "<init>", "()V");
    start = env->GetMethodID(host, "startIntent", "(Landroid/content/Intent;)V");
    jstring made_major = env->NewStringUTF("AR_LANDING");
    jstring made_minor = env->NewStringUTF("");
    major = static_cast<jstring>(env->NewGlobalRef(made_major));
    minor = static_cast<jstring>(env->NewGlobalRef(made_minor));
    env->DeleteLocalRef(made_major);
    env->DeleteLocalRef(made_minor);
    ok = !env->ExceptionCheck() && current && builder && ctor && start && major && minor;
    env->ExceptionClear();
  }
  ~Bare() {
    for (jobject o : {player, analytics, host}) {
      if (o) env->DeleteLocalRef(o);
    }
    for (jobject o : {static_cast<jobject>(major), static_cast<jobject>(minor)}) {
      if (o) env->DeleteGlobalRef(o);
    }
  }
  Bare(const Bare&) = delete;
  Bare& operator=(const Bare&) = delete;

  bool Send() const {
    jobject activity = env->GetStaticObjectField(player, current);
    jobject intent = env->CallStaticObjectMethod(analytics, builder, activity, major, minor);
    if (env->ExceptionCheck()) return false;
    jobject instance = env->NewObject(host, ctor);
    if (env->ExceptionCheck()) return false;
    env->CallVoidMethod(instance, start, intent);
    if (env->ExceptionCheck()) return false;
    for (jobject o : {activity, intent, instance}) {
      env->DeleteLocalRef(o);
    }
    return true;
  }
};

// A bridge over the benchmark's VM, with a device that keeps its log lines to itself.
struct BridgeUnderTest {
  kv::bench::QuietDevice device;
  std::unique_ptr<kv::jni::JniBridge> bridge;
  std::string error;
  BridgeUnderTest() {
    kv::SetDevice(&device);
    Vm& vm = TheVm();
    if (!vm.ok) {
      error = "no Java VM";
      return;
    }
    auto made = kv::jni::JniBridge::Create(vm.env, vm.activity);
    if (made) {
      bridge = std::move(made).value();
    } else {
      error = made.message();
    }
  }
  ~BridgeUnderTest() { kv::SetDevice(nullptr); }
  BridgeUnderTest(const BridgeUnderTest&) = delete;
  BridgeUnderTest& operator=(const BridgeUnderTest&) = delete;
};

void BM_JniSendBridge(benchmark::State& state) {
  BridgeUnderTest under;
  if (!under.bridge) return state.SkipWithError(under.error.c_str());
  for (auto _ : state) {
    if (!Send(*under.bridge)) return state.SkipWithError("send failed");
  }
}
BENCHMARK(BM_JniSendBridge);

void BM_JniSendBare(benchmark::State& state) {
  Vm& vm = TheVm();
  if (!vm.ok) return state.SkipWithError("no Java VM");
  const Bare bare(vm.env);
  if (!bare.ok) return state.SkipWithError("the stand-ins are missing");
  for (auto _ : state) {
    if (!bare.Send()) return state.SkipWithError("a bare step threw");
  }
}
BENCHMARK(BM_JniSendBare);

// The two taking turns, a short run of sends each, so that whatever else the shared machine does
// weighs on both alike: the ratio of their times is the figure.
void BM_JniSendTurns(benchmark::State& state) {
  BridgeUnderTest under;
  if (!under.bridge) return state.SkipWithError(under.error.c_str());
  const Bare bare(TheVm().env);
  if (!bare.ok) return state.SkipWithError("the stand-ins are missing");
  constexpr int kRun = 64;
  using Clock = std::chrono::steady_clock;
  Clock::duration bridge_time{}, bare_time{};
  int64_t runs = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kRun; ++i) {
      if (!Send(*under.bridge)) return state.SkipWithError("send failed");
    }
    const Clock::time_point t1 = Clock::now();
    for (int i = 0; i < kRun; ++i) {
      if (!bare.Send()) return state.SkipWithError("a bare step threw");
    }
    bridge_time += t1 - t0;
    bare_time += Clock::now() - t1;
    ++runs;
  }
  const double sends = static_cast<double>(runs) * kRun;
  state.counters["bridge_ns"] = std::chrono::duration<double, std::nano>(bridge_time).count() / sends;
  state.counters["bare_ns"] = std::chrono::duration<double, std::nano>(bare_time).count() / sends;
}
BENCHMARK(BM_JniSendTurns);

[[maybe_unused]] const bool kRatio = kv::bench::AddFigure("jni_call_ratio", [](const kv::bench::Results& r) {
  return kv::bench::TimeNs(r, "BM_JniSendTurns#bridge_ns") / kv::bench::TimeNs(r, "BM_JniSendTurns#bare_ns");
});

}  // namespace
