// The bridge to the host's Android classes: look up a class, construct an instance, call instance and
// static methods, read a static field. On Android a JNI implementation serves it (platform/jni); the
// simulator's recording implementation reports each call; without either, every call fails.
//
//   KV_TRY_ASSIGN(kv::AndroidObject host,
//                 kv::android().New("com.vorrak.torvanear.KavoriDispatcherActivity", {}));
//   KV_TRY(kv::android().Call(host, "quitKavoriActivity", {}));
//
// A failed call (a missing class or method, a Java exception) has already been written to the error
// log by the bridge, as one line; the error it returns carries the same text, for the caller to stop
// on, not to log again.
//
// A run of calls whose objects only feed the next calls (an analytics send) can take the typed path
// instead: inside an AndroidScope its objects are plain AndroidLocal values, and each call site keeps
// the member it resolved in an AndroidSite.
//
//   static constinit kv::AndroidSite make(kv::kConstructorName), start_intent("startIntent");
//   kv::AndroidScope scope;
//   KV_TRY_ASSIGN(kv::AndroidLocal host, kv::android().NewLocal(make, kHostActivityClass, {}));
//   KV_TRY(kv::android().CallVoid(start_intent, host, {intent}));
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace kv {

// An opaque reference to a Java object; `kind` says what it is for printing ("activity", "intent").
// Both names are views of text that outlives the object (interned by the bridge that made it), so
// handing out an object copies no names. Counted by its handles (AndroidObject); when the last one
// goes, Unused() decides its fate: deleted, unless its bridge still has a use for it.
class AndroidObjectData {
 public:
  std::string_view class_name;
  std::string_view kind;
  virtual ~AndroidObjectData() = default;

  void Retain() const { handles_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const {
    if (handles_.fetch_sub(1, std::memory_order_acq_rel) == 1) const_cast<AndroidObjectData*>(this)->Unused();
  }
  // How many handles hold it (exact only on a thread that holds them all).
  int Handles() const { return handles_.load(std::memory_order_acquire); }

 protected:
  AndroidObjectData() = default;
  AndroidObjectData(const AndroidObjectData&) = delete;
  AndroidObjectData& operator=(const AndroidObjectData&) = delete;
  // Without handles: gone, by default.
  virtual void Unused() { delete this; }
  // For a bridge that gives an unused object out again (its count is 0 then).
  void Revive() { handles_.store(1, std::memory_order_relaxed); }

 private:
  mutable std::atomic<int> handles_{1};
};

// A handle: shared ownership of one AndroidObjectData, or none.
class AndroidObject {
 public:
  AndroidObject() = default;
  AndroidObject(std::nullptr_t) {}
  // Takes over a new object (one handle counted at birth).
  explicit AndroidObject(AndroidObjectData* adopted) : data_(adopted) {}
  AndroidObject(const AndroidObject& o) : data_(o.data_) {
    if (data_) data_->Retain();
  }
  AndroidObject(AndroidObject&& o) noexcept : data_(std::exchange(o.data_, nullptr)) {}
  AndroidObject& operator=(const AndroidObject& o) {
    AndroidObject(o).swap(*this);
    return *this;
  }
  AndroidObject& operator=(AndroidObject&& o) noexcept {
    AndroidObject(std::move(o)).swap(*this);
    return *this;
  }
  ~AndroidObject() {
    if (data_) data_->Release();
  }
  void swap(AndroidObject& o) noexcept { std::swap(data_, o.data_); }

  AndroidObjectData* get() const { return data_; }
  AndroidObjectData* operator->() const { return data_; }
  AndroidObjectData& operator*() const { return *data_; }
  explicit operator bool() const { return data_ != nullptr; }
  friend bool operator==(const AndroidObject& a, const AndroidObject& b) { return a.data_ == b.data_; }
  friend bool operator==(const AndroidObject& a, std::nullptr_t) { return a.data_ == nullptr; }

 private:
  AndroidObjectData* data_ = nullptr;
};

// A new object of type T behind its first handle.
template <class T, class... A>
AndroidObject MakeAndroidObject(A&&... args) {
  return AndroidObject(new T(std::forward<A>(args)...));
}

using AndroidValue = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, AndroidObject>;

// The arguments of one call: a view of the caller's values, valid for the call only (a braced list
// lives until the end of the statement), so a call copies none of them.
class AndroidArgs {
 public:
  AndroidArgs() = default;
  AndroidArgs(std::initializer_list<AndroidValue> values) : data_(std::data(values)), size_(values.size()) {}
  AndroidArgs(const std::vector<AndroidValue>& values) : data_(values.data()), size_(values.size()) {}

  const AndroidValue* begin() const { return data_; }
  const AndroidValue* end() const { return data_ + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const AndroidValue& operator[](size_t i) const { return data_[i]; }

 private:
  const AndroidValue* data_ = nullptr;
  size_t size_ = 0;
};

// What a bridge notes of a local's type, readable whichever bridge made the local (each bridge's own
// note starts with it).
struct AndroidLocalType {
  std::string_view class_name;  // the class it was declared as or made of
};

// A Java object made by a typed call inside an AndroidScope, for the calls after it in that scope and
// on that thread: a plain value, neither counted nor allocated. The bridge lets it go when the scope it
// was made in ends and refuses it after that, or on another thread. Null when the call answered none.
// Its parts are the bridge's own: the reference, what it knows of the object's type, and its scope.
class AndroidLocal {
 public:
  AndroidLocal() = default;
  AndroidLocal(void* ref, const AndroidLocalType* type, const void* exact_class, uint64_t scope)
      : ref_(ref), type_(type), exact_class_(exact_class), scope_(scope) {}
  explicit operator bool() const { return ref_ != nullptr; }

  void* ref() const { return ref_; }
  const AndroidLocalType* type() const { return type_; }    // never null in a local that is not null
  const void* exact_class() const { return exact_class_; }  // its own class, when the bridge knows it
  uint64_t scope() const { return scope_; }

 private:
  void* ref_ = nullptr;
  const AndroidLocalType* type_ = nullptr;
  const void* exact_class_ = nullptr;
  uint64_t scope_ = 0;
};

// One argument of a typed call: a view of the caller's value, valid for the call only.
class AndroidArg {
 public:
  enum class Kind : uint8_t { Null, Bool, Int, Long, Double, Text, Object, Local };
  AndroidArg() = default;
  AndroidArg(std::nullptr_t) {}
  // Only a bool itself: a pointer would turn into one silently.
  template <class B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
  AndroidArg(B b) : kind_(Kind::Bool) {
    u_.b = b;
  }
  AndroidArg(int32_t i) : kind_(Kind::Int) { u_.i = i; }
  AndroidArg(int64_t l) : kind_(Kind::Long) { u_.l = l; }
  AndroidArg(double d) : kind_(Kind::Double) { u_.d = d; }
  // A std::string or a C text ends in a NUL, which spares the bridge a copy.
  AndroidArg(const std::string& s) : kind_(Kind::Text), terminated_(true) { u_.text = {s.data(), s.size()}; }
  AndroidArg(const char* s) : AndroidArg(std::string_view(s)) { terminated_ = true; }
  AndroidArg(std::string_view s) : kind_(Kind::Text) { u_.text = {s.data(), s.size()}; }
  AndroidArg(const AndroidObject& o) : kind_(o ? Kind::Object : Kind::Null) { u_.object = o.get(); }
  AndroidArg(const AndroidLocal& l) : kind_(l ? Kind::Local : Kind::Null) { u_.local = &l; }

  Kind kind() const { return kind_; }
  bool boolean() const { return u_.b; }
  int32_t int32() const { return u_.i; }
  int64_t int64() const { return u_.l; }
  double number() const { return u_.d; }
  std::string_view text() const { return {u_.text.data, u_.text.size}; }
  bool terminated() const { return terminated_; }  // text()'s next byte is a NUL
  const AndroidObjectData* object() const { return u_.object; }
  const AndroidLocal& local() const { return *u_.local; }

 private:
  Kind kind_ = Kind::Null;
  bool terminated_ = false;
  union {
    bool b;
    int32_t i;
    int64_t l;
    double d;
    struct {
      const char* data;
      size_t size;
    } text;
    const AndroidObjectData* object;
    const AndroidLocal* local;
  } u_{};
};
// The arguments of one typed call: a view, like AndroidArgs.
class AndroidArgList {
 public:
  AndroidArgList() = default;
  AndroidArgList(std::initializer_list<AndroidArg> args) : data_(std::data(args)), size_(args.size()) {}
  AndroidArgList(const AndroidArg* data, size_t size) : data_(data), size_(size) {}

  const AndroidArg* begin() const { return data_; }
  const AndroidArg* end() const { return data_ + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const AndroidArg& operator[](size_t i) const { return data_[i]; }

 private:
  const AndroidArg* data_ = nullptr;
  size_t size_ = 0;
};

// One call site's member ("startIntent"), with what the bridge resolved there the first time, so that
// the calls after it skip the look-up; the bridge checks that the class, the kind of call and the
// argument kinds are still the ones resolved. Static at the call site (constinit: nothing to destroy).
// A constructor's site is named "<init>".
class AndroidSite {
 public:
  constexpr explicit AndroidSite(std::string_view member) : name(member) {}
  AndroidSite(const AndroidSite&) = delete;
  AndroidSite& operator=(const AndroidSite&) = delete;

  const std::string_view name;
  mutable std::atomic<const void*> resolved{nullptr};  // the bridge's note, for the last bridge here
};

class AndroidBridge {
 public:
  virtual ~AndroidBridge() = default;
  // A new instance, built by the public constructor that takes as many arguments as given.
  virtual Result<AndroidObject> New(std::string_view class_name, const AndroidArgs& args) = 0;
  // The method's result; an empty value for a void method.
  virtual Result<AndroidValue> Call(const AndroidObject& target, std::string_view method,
                                    const AndroidArgs& args) = 0;
  virtual Result<AndroidValue> CallStatic(std::string_view class_name, std::string_view method,
                                          const AndroidArgs& args) = 0;
  virtual Result<AndroidValue> GetStatic(std::string_view class_name, std::string_view field) = 0;

  // The typed path: only inside an AndroidScope (outside one they fail). By default these take the
  // calls above and hold their objects until the scope ends.
  // A static object field.
  virtual Result<AndroidLocal> GetStaticLocal(const AndroidSite& field, std::string_view class_name);
  // A static method that answers an object (a null one is a null local).
  virtual Result<AndroidLocal> CallStaticLocal(const AndroidSite& method, std::string_view class_name,
                                               AndroidArgList args);
  virtual Result<AndroidLocal> NewLocal(const AndroidSite& constructor, std::string_view class_name,
                                        AndroidArgList args);
  // An instance method whose result, if any, is not wanted.
  virtual Status CallVoid(const AndroidSite& method, const AndroidLocal& target, AndroidArgList args);

  // See AndroidScope. A bridge of its own scopes overrides all of the typed path as well.
  virtual void EnterScope();
  virtual void LeaveScope();
};

AndroidBridge& android();
void SetAndroid(AndroidBridge* bridge);

// For bridges: a new scope's serial, unique in the process and increasing on each thread (0 is none).
// Each thread takes them from blocks of its own.
namespace detail {
inline thread_local uint64_t t_next_serial = 0;
inline thread_local uint64_t t_serials_end = 0;
uint64_t NewSerialBlock();  // takes a fresh block and answers its first serial
}  // namespace detail
inline uint64_t NextScopeSerial() {
  if (detail::t_next_serial != detail::t_serials_end) return detail::t_next_serial++;
  return detail::NewSerialBlock();
}

// A run of calls on one thread whose objects are mostly dropped within it (one analytics send). Inside
// it a bridge may hand out objects that are bound to the thread, which cost less to make and to drop;
// whatever a caller still holds when the outermost scope ends is then made an ordinary object, usable
// from any thread. Scopes nest. An object made in a scope is not handed to another thread before that
// scope has ended (the bridge refuses it there).
//
//   kv::AndroidScope scope;
//   KV_TRY_ASSIGN(kv::AndroidValue intent, kv::android().CallStatic(...));
//
// Typed calls (AndroidLocal) need a scope; their objects go when the scope they were made in ends.
class AndroidScope {
 public:
  explicit AndroidScope(AndroidBridge& bridge = android()) : bridge_(bridge) { bridge_.EnterScope(); }
  ~AndroidScope() { bridge_.LeaveScope(); }
  AndroidScope(const AndroidScope&) = delete;
  AndroidScope& operator=(const AndroidScope&) = delete;

 private:
  AndroidBridge& bridge_;
};

// The name of a constructor's site.
inline constexpr std::string_view kConstructorName = "<init>";

// The class that hosts the module's runtime inside the host app; its static `currentActivity` is the
// running activity.
inline constexpr const char* kPlayerClass = "com.kavori.runtime.KavoriPlayer";

}  // namespace kv
