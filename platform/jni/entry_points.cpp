// The native methods of com.kavori.runtime.KavoriPlayer. Each unpacks its arguments and hands them to
// the Player; nothing thrown in the module crosses into Java.
#include <exception>

#ifdef __ANDROID__
#include <android/native_window_jni.h>
#endif

#include "platform/device.h"
#include "platform/jni/player.h"

namespace kv::jni {
namespace {

// Called at each `Create`, not at registration, so every activity gets freshly made options. While
// it is null, default options are used.
Player::Options (*g_options)() = nullptr;

// What one activity's handle stands for: the module and the window it was last given.
struct Instance {
  std::unique_ptr<Player> player;
  // An owned reference on Android, given back by `ReleaseWindow`; elsewhere it stays null.
  void* window = nullptr;
};

// The handle is the address of an `Instance`, unpacked without a check. Java must pass one that
// `Create` returned as non-zero and `Destroy` has not yet taken.
Instance* From(jlong handle) {
  return reinterpret_cast<Instance*>(static_cast<intptr_t>(handle));
}

// Every entry runs in a call scope: the bridge's objects it makes stay local references unless kept.
template <class F>
void Guarded(const char* entry, F&& f) {
  // A C++ exception must not unwind through a JNI frame into Java, so it ends here as a log line.
  try {
    // Declared inside the try block, so the scope has already closed when a handler logs.
    CallScope scope;
    f();
  } catch (const std::exception& e) {
    LogError(std::string("[Kavori] ") + entry + " failed: " + e.what());
  } catch (...) {
    LogError(std::string("[Kavori] ") + entry + " failed");
  }
}

void ReleaseWindow(Instance& in) {
#ifdef __ANDROID__
  if (in.window) ANativeWindow_release(static_cast<ANativeWindow*>(in.window));
#endif
  // Cleared so that a second release does nothing, as when `Destroy` follows `SurfaceDestroyed`.
  in.window = nullptr;
}

// Returns zero when the module cannot start or something throws; Java has to test for that before
// using the handle.
jlong JNICALL Create(JNIEnv* env, jclass, jobject activity) {
  jlong handle = 0;
  Guarded("nativeCreate", [&] {
    auto player = Player::Create(env, activity, g_options ? g_options() : Player::Options{});
    if (!player) {
      LogError("[Kavori] the module cannot start: " + player.message());
      return;
    }
    // Ownership passes to the Java side as a number, and only `Destroy` frees it.
    auto* in = new Instance{std::move(player).value()};
    handle = static_cast<jlong>(reinterpret_cast<intptr_t>(in));
  });
  return handle;
}

void JNICALL SurfaceCreated(JNIEnv* env, jclass, jlong handle, jobject surface) {
  Guarded("nativeSurfaceCreated", [&] {
    Instance* in = From(handle);
    ReleaseWindow(*in);
#ifdef __ANDROID__
    // Acquires a reference to the window, which `ReleaseWindow` must balance.
    in->window = ANativeWindow_fromSurface(env, surface);
#else
    (void)env;
    (void)surface;
#endif
    in->player->SurfaceCreated(in->window);
  });
}

void JNICALL SurfaceChanged(JNIEnv*, jclass, jlong handle, jobject, jint width, jint height) {
  Guarded("nativeSurfaceChanged", [&] { From(handle)->player->SurfaceChanged(width, height); });
}

void JNICALL SurfaceDestroyed(JNIEnv*, jclass, jlong handle) {
  Guarded("nativeSurfaceDestroyed", [&] {
    Instance* in = From(handle);
    // The player lets go first, while the window reference is still held.
    in->player->SurfaceDestroyed();
    ReleaseWindow(*in);
  });
}

void JNICALL Frame(JNIEnv*, jclass, jlong handle, jlong nanos) {
  Guarded("nativeFrame", [&] { From(handle)->player->Frame(nanos); });
}

void JNICALL Pause(JNIEnv*, jclass, jlong handle) {
  Guarded("nativePause", [&] { From(handle)->player->Pause(); });
}

void JNICALL Resume(JNIEnv*, jclass, jlong handle) {
  Guarded("nativeResume", [&] { From(handle)->player->Resume(); });
}

void JNICALL Pointer(JNIEnv*, jclass, jlong handle, jint action, jint id, jfloat x, jfloat y) {
  Guarded("nativePointer", [&] { From(handle)->player->Pointer(action, id, x, y); });
}

void JNICALL Key(JNIEnv*, jclass, jlong handle, jint code, jboolean down) {
  // jboolean is an integer type, so it is compared with JNI_TRUE to get a real bool.
  Guarded("nativeKey", [&] { From(handle)->player->Key(code, down == JNI_TRUE); });
}

void JNICALL TextInput(JNIEnv* env, jclass, jlong handle, jstring text) {
  Guarded("nativeTextInput", [&] { From(handle)->player->TextInput(ToUtf8(env, text)); });
}

void JNICALL Destroy(JNIEnv*, jclass, jlong handle) {
  Guarded("nativeDestroy", [&] {
    Instance* in = From(handle);
    // Reset by hand rather than left to `delete`, because the player must be gone before its
    // window is released. The handle is invalid afterwards.
    in->player.reset();
    ReleaseWindow(*in);
    delete in;
  });
}

}  // namespace

// Has to succeed before Java calls any of these methods, otherwise the call finds no
// implementation.
Status RegisterPlayerNatives(JNIEnv* env, jclass player_class, Player::Options (*options)()) {
  g_options = options;
  // Names and signatures must match the Java declarations exactly, and each function's parameters
  // must match its signature, since the casts hide any difference from the compiler. The leading J
  // in the instance methods is the handle.
  static const JNINativeMethod kMethods[] = {
      {const_cast<char*>("nativeCreate"), const_cast<char*>("(Landroid/app/Activity;)J"),
       reinterpret_cast<void*>(&Create)},
      {const_cast<char*>("nativeSurfaceCreated"), const_cast<char*>("(JLjava/lang/Object;)V"),
       reinterpret_cast<void*>(&SurfaceCreated)},
      {const_cast<char*>("nativeSurfaceChanged"), const_cast<char*>("(JLjava/lang/Object;II)V"),
       reinterpret_cast<void*>(&SurfaceChanged)},
      {const_cast<char*>("nativeSurfaceDestroyed"), const_cast<char*>("(J)V"),
       reinterpret_cast<void*>(&SurfaceDestroyed)},
      {const_cast<char*>("nativeFrame"), const_cast<char*>("(JJ)V"), reinterpret_cast<void*>(&Frame)},
      {const_cast<char*>("nativePause"), const_cast<char*>("(J)V"), reinterpret_cast<void*>(&Pause)},
      {const_cast<char*>("nativeResume"), const_cast<char*>("(J)V"), reinterpret_cast<void*>(&Resume)},
      {const_cast<char*>("nativePointer"), const_cast<char*>("(JIIFF)V"), reinterpret_cast<void*>(&Pointer)},
      {const_cast<char*>("nativeKey"), const_cast<char*>("(JIZ)V"), reinterpret_cast<void*>(&Key)},
      {const_cast<char*>("nativeTextInput"), const_cast<char*>("(JLjava/lang/String;)V"),
       reinterpret_cast<void*>(&TextInput)},
      {const_cast<char*>("nativeDestroy"), const_cast<char*>("(J)V"), reinterpret_cast<void*>(&Destroy)},
  };
  env->RegisterNatives(player_class, kMethods, sizeof kMethods / sizeof kMethods[0]);
  // A method the Java class does not declare makes registration throw; the check turns that into
  // the returned status.
  return Check(env, kPlayerClass, "RegisterNatives");
}

}  // namespace kv::jni
