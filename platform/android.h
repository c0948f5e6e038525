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
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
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

  // See AndroidScope; a bridge without cheaper objects ignores them.
  virtual void EnterScope() {}
  virtual void LeaveScope() {}
};

AndroidBridge& android();
void SetAndroid(AndroidBridge* bridge);

// A run of calls on one thread whose objects are mostly dropped within it (one analytics send). Inside
// it a bridge may hand out objects that are bound to the thread, which cost less to make and to drop;
// whatever a caller still holds when the outermost scope ends is then made an ordinary object, usable
// from any thread. Scopes nest. An object made in a scope is not handed to another thread before that
// scope has ended (the bridge refuses it there).
//
//   kv::AndroidScope scope;
//   KV_TRY_ASSIGN(kv::AndroidValue intent, kv::android().CallStatic(...));
class AndroidScope {
 public:
  explicit AndroidScope(AndroidBridge& bridge = android()) : bridge_(bridge) { bridge_.EnterScope(); }
  ~AndroidScope() { bridge_.LeaveScope(); }
  AndroidScope(const AndroidScope&) = delete;
  AndroidScope& operator=(const AndroidScope&) = delete;

 private:
  AndroidBridge& bridge_;
};

// The class that hosts the module's runtime inside the host app; its static `currentActivity` is the
// running activity.
inline constexpr const char* kPlayerClass = "com.kavori.runtime.KavoriPlayer";

}  // namespace kv
