// libkavori.so: the module for the activity com.kavori.runtime.KavoriPlayer. The VM loads it when the
// activity's class loads; JNI_OnLoad binds the activity's native methods.
#include <jni.h>

#include "platform/gles/window_renderer.h"
#include "platform/jni/jni_support.h"
#include "platform/jni/player.h"
#include "platform/real/curl_http.h"
#include "scenes/scenes.h"

namespace {

kv::jni::Player::Options Options() {
  // One network for the process; Android keeps its trusted certificates in its own folder.
  static kv::CurlHttpClient* http = [] {
    kv::CurlHttpClient::Options options;
    options.system_ca_dir = "/system/etc/security/cacerts";
    return new kv::CurlHttpClient(options);
  }();
  kv::jni::Player::Options o;
  o.register_scenes = kv::scenes::RegisterAll;
  o.http = http;
  // Each activity draws with a renderer of its own, which lives as long as its module.
  kv::gles::WindowRenderer::Options window;
#ifdef __ANDROID__
  window.font = "/system/fonts/Roboto-Regular.ttf";
#endif
  auto surface = std::make_shared<kv::gles::WindowRenderer>(window);
  o.frame = surface.get();
  o.surface = std::move(surface);
  return o;
}

}  // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  kv::jni::SetVm(vm);
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
  // The class is loading in this very thread: FindClass sees the app's loader here.
  jclass player = env->FindClass("com/kavori/runtime/KavoriPlayer");
  if (!player || !kv::jni::RegisterPlayerNatives(env, player, &Options)) {
    env->ExceptionClear();
    return JNI_ERR;
  }
  env->DeleteLocalRef(player);
  return JNI_VERSION_1_6;
}
