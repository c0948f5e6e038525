#include "platform/jni/jni_support.h"

#include <iterator>
#include <mutex>
#include <vector>

#include "platform/device.h"

namespace kv::jni {
namespace {

std::atomic<JavaVM*> g_vm{nullptr};

// Detaches the thread at its end, if this module attached it.
struct AttachedThread {
  JNIEnv* env = nullptr;
  bool attached_here = false;
  ~AttachedThread() {
    detail::t_env = nullptr;
    JavaVM* vm = g_vm.load();
    if (attached_here && vm) vm->DetachCurrentThread();
  }
};
thread_local AttachedThread t_thread;

// Members used to describe an exception; bootstrap classes, so found from any thread.
struct ThrowableIds {
  jmethodID get_class = nullptr;
  jmethodID class_name = nullptr;
  jmethodID message = nullptr;
};

const ThrowableIds* Ids(JNIEnv* env) {
  static ThrowableIds ids;
  static std::once_flag once;
  std::call_once(once, [env] {
    Local<jclass> object(env, env->FindClass("java/lang/Object"));
    Local<jclass> cls(env, env->FindClass("java/lang/Class"));
    Local<jclass> throwable(env, env->FindClass("java/lang/Throwable"));
    if (object && cls && throwable) {
      ids.get_class = env->GetMethodID(object.get(), "getClass", "()Ljava/lang/Class;");
      ids.class_name = env->GetMethodID(cls.get(), "getName", "()Ljava/lang/String;");
      ids.message = env->GetMethodID(throwable.get(), "getMessage", "()Ljava/lang/String;");
    }
    env->ExceptionClear();
  });
  return ids.message ? &ids : nullptr;
}

// Calls a no-argument String method of `obj`, swallowing whatever it throws.
std::string TextOf(JNIEnv* env, jobject obj, jmethodID method) {
  Local<jstring> text(env, static_cast<jstring>(env->CallObjectMethod(obj, method)));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return "?";
  }
  return text ? ToUtf8(env, text.get()) : std::string();
}

// UTF-8 into `out`, which holds at least as many units as `in` has bytes (UTF-16 never needs more);
// answers the units written.
size_t Utf8To16(std::string_view in, char16_t* out) {
  size_t n = 0;
  for (size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + static_cast<size_t>(len) <= in.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto cont = static_cast<unsigned char>(in[i + static_cast<size_t>(k)]);
      ok = (cont & 0xC0) == 0x80;
      c = (c << 6) | (cont & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text: one replacement each.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out[n++] = u'\uFFFD';
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out[n++] = static_cast<char16_t>(c);
    }
    i += static_cast<size_t>(len);
  }
  return n;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

void SetVm(JavaVM* vm) {
  g_vm.store(vm);
}
JavaVM* Vm() {
  return g_vm.load();
}

Result<JNIEnv*> Env() {
  if (t_thread.env) return t_thread.env;
  JavaVM* vm = g_vm.load();
  if (!vm) return Error("no Java VM");
  void* env = nullptr;
  jint got = vm->GetEnv(&env, JNI_VERSION_1_6);
  if (got == JNI_EDETACHED) {
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
      return Error("cannot attach the thread to the Java VM");
    }
    t_thread.attached_here = true;
  } else if (got != JNI_OK) {
    return Error("the Java VM does not offer JNI 1.6");
  }
  t_thread.env = static_cast<JNIEnv*>(env);
  detail::t_env = t_thread.env;
  return t_thread.env;
}

void Global::Reset() {
  if (!ref_) return;
  // Dropped late (after the VM went, or at process exit), the reference goes with the VM.
  if (Result<JNIEnv*> env = Env()) (*env)->DeleteGlobalRef(ref_);
  ref_ = nullptr;
  live_.fetch_sub(1, std::memory_order_relaxed);
}

namespace {

// Plain ASCII is the common case (keys, class names, event names): the VM's modified UTF-8 is the
// same bytes for it, so it needs no conversion.
bool PlainAscii(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80 && c != 0;
  return ascii;
}

Local<jstring> NewWideText(JNIEnv* env, std::string_view utf8) {
  // Most texts fit a buffer on the stack; only long ones take the heap.
  char16_t stack[256];
  std::vector<char16_t> heap;
  char16_t* wide = utf8.size() <= std::size(stack) ? stack : (heap.resize(utf8.size()), heap.data());
  const size_t n = Utf8To16(utf8, wide);
  return Local<jstring>(env, env->NewString(reinterpret_cast<const jchar*>(wide), static_cast<jsize>(n)));
}

}  // namespace

Local<jstring> NewText(JNIEnv* env, std::string_view utf8) {
  if (utf8.size() < 256 && PlainAscii(utf8)) {
    char buffer[256];
    utf8.copy(buffer, utf8.size());
    buffer[utf8.size()] = 0;
    return Local<jstring>(env, env->NewStringUTF(buffer));
  }
  return NewWideText(env, utf8);
}

Local<jstring> NewText(JNIEnv* env, const std::string& utf8) {
  return NewTerminatedText(env, utf8);
}

Local<jstring> NewTerminatedText(JNIEnv* env, std::string_view utf8) {
  if (PlainAscii(utf8)) return Local<jstring>(env, env->NewStringUTF(utf8.data()));
  return NewWideText(env, utf8);
}

std::string ToUtf8(JNIEnv* env, jstring text) {
  if (!text) return {};
  const jsize n = env->GetStringLength(text);
  std::vector<jchar> wide(static_cast<size_t>(n));
  env->GetStringRegion(text, 0, n, wide.data());
  if (env->ExceptionCheck()) env->ExceptionClear();  // cannot happen: the region is the whole text
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    AppendUtf8(out, c);
  }
  return out;
}

Status Check(JNIEnv* env, std::string_view class_name, std::string_view member) {
  if (!env->ExceptionCheck()) return {};
  Local<jthrowable> thrown(env, env->ExceptionOccurred());
  env->ExceptionClear();
  std::string what = "?";
  std::string message;
  if (const ThrowableIds* ids = Ids(env)) {
    Local<jobject> cls(env, env->CallObjectMethod(thrown.get(), ids->get_class));
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (cls) what = TextOf(env, cls.get(), ids->class_name);
    message = TextOf(env, thrown.get(), ids->message);
  }
  return Fail(class_name, member, what + (message.empty() ? "" : ": " + message));
}

Error Fail(std::string_view class_name, std::string_view member, std::string_view why) {
  std::string line = "[JNI] ";
  line.append(class_name).append(".").append(member).append(" failed: ").append(why);
  LogError(line);
  return Error(std::move(line));
}

}  // namespace kv::jni
