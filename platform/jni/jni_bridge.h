// The Android bridge over JNI. Classes are found through the app's class loader, taken from the
// activity once, so lookups work on any thread (a thread attached from native code would otherwise
// see only the system's classes). A host's parameter types are not ours to fix (it may declare
// `Context` where we pass the activity), so each member is resolved once by name and argument count
// through Java reflection, and its ID is kept.
//
//   KV_TRY_ASSIGN(auto bridge, kv::jni::JniBridge::Create(env, activity));
//   kv::SetAndroid(bridge.get());
//
// A short text that keeps coming to one parameter (an event's name) is passed as one Java string kept
// for it, so a send makes no strings; a parameter whose text keeps changing stops keeping them.
//
// The typed path (AndroidLocal, AndroidSite) makes the same JNI calls with nothing in between: a
// local is the call's own local reference, listed by the innermost scope, which deletes it at its end,
// and a site keeps its resolved member for the calls after.
//
// Every call into Java checks for an exception afterwards (a static field's read by its resolved ID
// raises none, so it is not checked): it is cleared and logged as one error line naming the class,
// the member, and the exception's class and message, and the call returns that error. Calls may come
// from any thread.
#pragma once

#include <jni.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/android.h"
#include "platform/jni/jni_support.h"

namespace kv::jni {

// A Java object the bridge hands out. Made inside a call scope (kv::AndroidScope, or CallScope at a
// native entry) it is a local reference of the thread that made it, which costs the VM next to nothing;
// if a holder still keeps it when the outermost scope ends, it becomes a global reference then; one
// that nobody holds by then is let go and given out again by a later scope on the thread. Made
// outside any scope it is global from the start. A global reference is deleted with the last holder.
// Its names, its declared class and its class entry belong to the bridge that made it (`bridge`);
// another bridge does not use them.
class JniObject final : public AndroidObjectData {
 public:
  // The reference to use on the thread of `env`: null on another thread while it is still local.
  jobject Ref(JNIEnv* env) const {
    JNIEnv* owner = owner_.load(std::memory_order_acquire);
    if (!owner) return global_.get();
    return owner == env ? local_ : nullptr;
  }
  bool IsLocal() const { return owner_.load(std::memory_order_relaxed) != nullptr; }

  // Takes over `local` (a local reference of `env`'s thread): kept as it is, or made global at once.
  void AdoptLocal(JNIEnv* env, jobject local);
  void AdoptGlobal(JNIEnv* env, jobject local);
  // On the owner's thread, at the end of its scope: made global (still held) or let go (not).
  void Promote(JNIEnv* env);
  void DropLocal(JNIEnv* env);
  // Given out again after DropLocal, with one handle.
  void Reuse() { Revive(); }

  jclass declared = nullptr;                        // the class it was declared as (a result's type)
  std::atomic<const void*> runtime_class{nullptr};  // the bridge's entry for its own class, once known
  uint64_t bridge = 0;

 private:
  // A local one waits for the end of its scope, which lets it go; a global one goes now.
  void Unused() override;

  Global global_;
  jobject local_ = nullptr;              // read only on the owner's thread
  std::atomic<JNIEnv*> owner_{nullptr};  // the thread whose local reference it is; null once global
};

// The call scope of a native entry: objects the bridge makes on this thread while it is open stay local
// references; those still held when the outermost scope ends become global. Scopes nest.
class CallScope {
 public:
  CallScope();
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

// The Java type of a parameter, a result or a field, as the JNI call it needs.
enum class JType : char {
  Void = 'V',
  Boolean = 'Z',
  Byte = 'B',
  Char = 'C',
  Short = 'S',
  Int = 'I',
  Long = 'J',
  Float = 'F',
  Double = 'D',
  Object = 'L',
};

class JniBridge final : public AndroidBridge {
 public:
  // `activity` gives the class loader; the bridge keeps a global reference to the loader only.
  static Result<std::unique_ptr<JniBridge>> Create(JNIEnv* env, jobject activity);
  ~JniBridge() override;

  Result<AndroidObject> New(std::string_view class_name, const AndroidArgs& args) override;
  Result<AndroidValue> Call(const AndroidObject& target, std::string_view method,
                            const AndroidArgs& args) override;
  Result<AndroidValue> CallStatic(std::string_view class_name, std::string_view method,
                                  const AndroidArgs& args) override;
  Result<AndroidValue> GetStatic(std::string_view class_name, std::string_view field) override;
  Result<AndroidLocal> GetStaticLocal(const AndroidSite& field, std::string_view class_name) override;
  Result<AndroidLocal> CallStaticLocal(const AndroidSite& method, std::string_view class_name,
                                       AndroidArgList args) override;
  Result<AndroidLocal> NewLocal(const AndroidSite& constructor, std::string_view class_name,
                                AndroidArgList args) override;
  Status CallVoid(const AndroidSite& method, const AndroidLocal& target, AndroidArgList args) override;
  void EnterScope() override;
  void LeaveScope() override;

  // The class, loaded through the app's loader and kept; for callers that speak JNI themselves.
  Result<jclass> FindClass(JNIEnv* env, std::string_view class_name);

  // A Java string kept for a text that keeps being passed (an event's name), so that a call makes
  // none; immutable, and lives as long as the bridge.
  struct KeptText {
    std::string text;
    Global ref;
  };
  // Per parameter: the text last kept there, and how often it changed (a parameter whose text keeps
  // changing stops keeping them).
  struct TextSlot {
    std::atomic<const KeptText*> kept{nullptr};
    std::atomic<int> changes{0};
  };

  // What a typed local knows of its object: the class it was declared as (or made of), and names.
  struct LocalType : AndroidLocalType {
    uint64_t bridge = 0;
    jclass declared = nullptr;
  };

  // A resolved member. Immutable once published (but for the per-parameter caches, which are atomic),
  // so the recent-hit lists below are read unlocked.
  struct Member {
    std::string name;
    char call = 0;  // '/' instance or constructor, '!' static method, '.' static field
    bool constructor = false;
    std::string arg_kinds;      // one letter per argument value kind it was resolved for
    uint64_t packed_kinds = 0;  // the same letters a byte each, first lowest (up to 8; else 0)
    jmethodID method = nullptr;
    jfieldID field = nullptr;
    std::vector<JType> params;
    std::vector<Global> param_classes;  // the class of each object parameter, for type checks
    // Per object parameter, a declared class whose every instance fits it (checked once).
    std::unique_ptr<std::atomic<jclass>[]> fits;
    std::unique_ptr<TextSlot[]> texts;
    JType result = JType::Void;
    std::string_view result_class;    // declared class of an object result (interned)
    std::string_view result_kind;     // its printing kind ("intent", interned)
    Global result_type;               // that class
    bool result_may_be_text = false;  // declared String, CharSequence or Object
    LocalType local_type;             // of a typed object result
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <class T>
  using TextMap = std::unordered_map<std::string, std::unique_ptr<T>, TextHash, std::equal_to<>>;
  // The last few entries found, newest overwriting oldest: a hit needs no lock and no hash. Entries
  // live as long as the bridge, so a stale slot still points at a valid one.
  template <class T>
  struct Recent {
    static constexpr size_t kSlots = 8;
    std::array<std::atomic<T*>, kSlots> slots{};
    size_t next = 0;  // with the bridge's mutex held
    void Publish(T* hit) { slots[next++ % kSlots].store(hit, std::memory_order_release); }
  };
  struct ClassEntry {
    std::string_view name;  // interned
    std::string_view kind;  // what its instances print as (interned)
    Global cls;
    TextMap<Member> members;  // by name, call letter and argument kinds
    Recent<const Member> recent;
    LocalType local_type;  // of the objects made of it
  };
  // The argument kinds of one call: a member resolved for them has the same letters.
  struct ArgKinds {
    explicit ArgKinds(AndroidArgList list);
    std::string Letters() const;
    AndroidArgList args;
    uint64_t packed = 0;  // as Member::packed_kinds
  };

 private:
  JniBridge();
  struct Ids;       // reflection members used to resolve the host's
  class CallTexts;  // the Java strings made for one call

  // What a site resolved on this bridge: published to the site, so the record lives with the bridge,
  // which clears the site when it goes.
  struct SiteHit {
    const JniBridge* bridge;
    const AndroidSite* site;
    char call;
    ClassEntry* entry;
    const Member* member;
  };

  // A call's environment, class and member.
  struct Target {
    JNIEnv* env = nullptr;
    ClassEntry* entry = nullptr;
    const Member* member = nullptr;
  };
  // Among the recent hits only: null when not there.
  ClassEntry* RecentEntry(std::string_view class_name);
  static const Member* RecentMember(const ClassEntry& entry, std::string_view name, char call,
                                    const ArgKinds& kinds);
  // The full look-up, loading and resolving what is not known yet.
  Status Find(Target& target, std::string_view class_name, std::string_view name, char call,
              const ArgKinds& kinds);
  Result<ClassEntry*> Entry(JNIEnv* env, std::string_view class_name);
  Result<ClassEntry*> EntryOf(JNIEnv* env, JniObject& object, jobject ref);
  Result<ClassEntry*> EntryOfRef(JNIEnv* env, jobject ref, std::string_view declared_name);
  Result<const Member*> Resolve(JNIEnv* env, ClassEntry& entry, std::string_view name, char call,
                                const ArgKinds& kinds);
  // With mutex_ held: the member found by reflection, kept in the entry.
  Result<std::unique_ptr<Member>> Reflect(JNIEnv* env, ClassEntry& entry, std::string_view name, char call,
                                          const ArgKinds& kinds);
  // The site's member on this bridge, when it was resolved for this class, call and argument kinds.
  const SiteHit* Hit(const AndroidSite& site, char call, std::string_view class_name,
                     const ArgKinds& kinds) const;
  // Resolves the site's member in full and publishes it to the site.
  Result<const SiteHit*> Settle(const AndroidSite& site, char call, ClassEntry& entry, const Member& member);
  // The arguments as JNI takes them, checked against the member's parameters.
  Status Marshal(JNIEnv* env, const ClassEntry& entry, const Member& member, std::string_view name,
                 AndroidArgList args, jvalue* values, CallTexts& texts);
  Result<std::unique_ptr<Member>> ReflectField(JNIEnv* env, ClassEntry& entry, std::string_view name);
  void Describe(JNIEnv* env, Member& member, jclass type, std::string type_name);
  Result<AndroidValue> Invoke(JNIEnv* env, ClassEntry& entry, const Member& member, std::string_view name,
                              jobject target, AndroidArgList args);
  AndroidValue Wrap(JNIEnv* env, jobject local, const Member& member);
  // Keeps `local`'s string (made for `text`) in the slot for the calls after, within the slot's budget.
  void KeepText(JNIEnv* env, TextSlot& slot, std::string_view text, jstring local);
  // Takes over `local`; `runtime_class` is the entry of its own class when known.
  AndroidObject MakeObject(JNIEnv* env, jobject local, std::string_view class_name, std::string_view kind,
                           jclass declared, const ClassEntry* runtime_class = nullptr);

  const uint64_t id_;
  Global loader_;
  std::unique_ptr<Ids> ids_;
  std::mutex mutex_;  // guards the caches below; Java calls run outside it
  TextMap<ClassEntry> classes_;
  Recent<ClassEntry> recent_classes_;
  std::vector<std::unique_ptr<KeptText>> kept_texts_;
  std::vector<std::unique_ptr<SiteHit>> site_hits_;
};

}  // namespace kv::jni
