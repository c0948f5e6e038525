/*
 * Lets C++ construct Java objects, call methods and read static fields by name. A call's class and
 * member are found through the app's class loader and Java reflection, then kept as raw pointers
 * that live as long as the bridge; recent hits are read without a lock, the maps behind them under
 * mutex_. Marshal converts and checks the arguments, and a Java exception comes back as an error.
 * Untyped calls answer values and counted handles, while typed calls answer bare locals, remember
 * their member at the call site and need an open call scope. Each thread lists what its scopes
 * made in t_scoped, and LeaveCallScope frees it, hands it outwards or makes it global.
 */
#include "platform/jni/jni_bridge.h"

#include <array>
#include <cctype>
#include <cstring>
#include <type_traits>
#include <typeinfo>
#include <unordered_set>

namespace kv::jni {

// Java's reflection members the bridge resolves the host's members with.
struct JniBridge::Ids {
  // Held as a global reference because Reflect and Wrap test classes and objects against it on
  // later calls, on whatever thread they run.
  Global string_class;
  jmethodID load_class = nullptr;        // ClassLoader.loadClass(String)
  jmethodID class_name = nullptr;        // Class.getName()
  jmethodID get_methods = nullptr;       // Class.getMethods()
  jmethodID get_constructors = nullptr;  // Class.getConstructors()
  jmethodID get_field = nullptr;         // Class.getField(String)
  jmethodID method_name = nullptr;       // Method.getName()
  jmethodID method_params = nullptr;     // Method.getParameterTypes()
  jmethodID method_result = nullptr;     // Method.getReturnType()
  jmethodID method_modifiers = nullptr;  // Method.getModifiers()
  jmethodID ctor_params = nullptr;       // Constructor.getParameterTypes()
  jmethodID field_type = nullptr;        // Field.getType()
  jmethodID field_modifiers = nullptr;   // Field.getModifiers()
};

namespace {

constexpr jint kStaticModifier = 0x0008;  // java.lang.reflect.Modifier.STATIC
// Concerns storage only. The literal 8 in ArgKinds, SameKinds, Packed and Hit is the number of
// one-byte letters that fit in 64 bits, so the two limits may change independently.
constexpr size_t kInlineArgs = 8;

// A call's marshalled arguments: on the stack for the usual few, on the heap past kInlineArgs.
class CallValues {
 public:
  explicit CallValues(size_t count) {
    if (count > kInlineArgs) more_.resize(count);
  }
  // The heap vector is non-empty exactly when the count exceeded kInlineArgs, so its emptiness
  // tells which storage is in use.
  jvalue* data() { return more_.empty() ? inline_ : more_.data(); }

 private:
  // Left uninitialised: Marshal writes one slot per argument before the call reads them.
  jvalue inline_[kInlineArgs];
  std::vector<jvalue> more_;
};

// One letter per kind of argument, the key of a resolved overload (an object and a local alike).
char KindOf(const AndroidArg& a) {
  // Indexed by the numeric value of AndroidArg::Kind, so the letters must stay in that enum's
  // order. A new kind needs its letter at the same position, and a case in Reflect and Marshal.
  static constexpr char kKinds[] = {'n', 'Z', 'I', 'J', 'D', 's', 'o', 'o'};
  return kKinds[static_cast<size_t>(a.kind())];
}

// An untyped call's argument as a typed one (a view of it).
AndroidArg ArgOf(const AndroidValue& v) {
  // The case numbers are positions in the AndroidValue variant, so reordering its alternatives
  // changes what is read here. The default also takes the empty value, which becomes a null
  // argument.
  switch (v.index()) {
    case 1:
      return AndroidArg(std::get<bool>(v));
    case 2:
      return AndroidArg(std::get<int32_t>(v));
    case 3:
      return AndroidArg(std::get<int64_t>(v));
    case 4:
      return AndroidArg(std::get<double>(v));
    case 5:
      return AndroidArg(std::get<std::string>(v));
    case 6:
      return AndroidArg(std::get<AndroidObject>(v));
    default:
      return AndroidArg();
  }
}

// An untyped call's arguments as typed ones, on the stack for the common counts.
class ArgViews {
 public:
  explicit ArgViews(const AndroidArgs& args) : size_(args.size()) {
    // The comma expression sizes the heap vector before taking its address. With 3 arguments the
    // views go to inline_, with 9 to more_.
    AndroidArg* out = size_ > kInlineArgs ? (more_.resize(size_), more_.data()) : inline_;
    for (size_t i = 0; i < size_; ++i) out[i] = ArgOf(args[i]);
  }
  // The list points into this object, so the ArgViews must stay alive until the call made with it
  // has returned.
  AndroidArgList list() const { return AndroidArgList(size_ > kInlineArgs ? more_.data() : inline_, size_); }

 private:
  size_t size_;
  AndroidArg inline_[kInlineArgs];
  std::vector<AndroidArg> more_;
};

// Maps a name as Class.getName() gives it. Whatever is not a primitive's name counts as a
// reference type, arrays included: int[] is named "[I" and yields Object.
JType TypeOf(std::string_view java_name) {
  static const std::pair<const char*, JType> kPrimitives[] = {
      {"void", JType::Void}, {"boolean", JType::Boolean}, {"byte", JType::Byte},
      {"char", JType::Char}, {"short", JType::Short},     {"int", JType::Int},
      {"long", JType::Long}, {"float", JType::Float},     {"double", JType::Double}};
  for (const auto& [name, type] : kPrimitives) {
    if (java_name == name) return type;
  }
  return JType::Object;
}

// Names handed out with objects: kept for the process (a handful of classes), so an object's names
// are views that cost nothing to hand out and outlive every bridge.
std::string_view Intern(std::string_view text) {
  static std::mutex mutex;
  // Allocated once and not deleted, so the views stay valid even while static objects are being
  // destroyed at exit. A set's strings keep their address when it grows, which is what makes
  // handing out views possible.
  static auto* names = new std::unordered_set<std::string, JniBridge::TextHash, std::equal_to<>>();
  std::lock_guard lock(mutex);
  auto it = names->find(text);
  if (it == names->end()) it = names->emplace(text).first;
  return *it;
}

// The lower-cased part after the last dot: "java.lang.String" gives "string". Without a dot, rfind
// answers npos, npos + 1 wraps to 0 and the whole name is taken, so "int" stays "int".
std::string_view KindName(std::string_view class_name) {
  std::string kind(class_name.substr(class_name.rfind('.') + 1));
  // The cast to unsigned char matters: tolower is undefined for negative values, which a non-ASCII
  // byte can be where char is signed.
  for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Intern(kind);
}

// Equal texts, compared in place: the names of the recent hits are short, and a call into memcmp costs
// more than comparing them.
// Texts of 8 bytes or more end in one 8-byte compare that overlaps the one before.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  const size_t n = a.size();
  auto same8 = [](const char* x, const char* y) {
    // Copied rather than read through a cast pointer, since the texts may start at any alignment.
    uint64_t u;
    uint64_t v;
    std::memcpy(&u, x, 8);
    std::memcpy(&v, y, 8);
    return u == v;
  };
  if (n >= 8) {
    // For 20 bytes the loop compares bytes 0-7 and 8-15, and the last compare covers 12-19. For
    // exactly 8 the loop does not run and the last compare starts at 0. The strict "<" leaves the
    // final block to that compare.
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (!same8(p + i, q + i)) return false;
    }
    return same8(p + n - 8, q + n - 8);
  }
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

bool SameKinds(const JniBridge::Member& m, const JniBridge::ArgKinds& kinds) {
  if (m.arg_kinds.size() != kinds.args.size()) return false;
  // Up to eight letters are compared as one integer; beyond that packed is 0 on both sides and
  // says nothing, so the letters are compared one by one.
  if (kinds.args.size() <= 8) return m.packed_kinds == kinds.packed;
  for (size_t i = 0; i < kinds.args.size(); ++i) {
    if (m.arg_kinds[i] != KindOf(kinds.args[i])) return false;
  }
  return true;
}

bool Matches(const JniBridge::Member& m, std::string_view name, char call, const JniBridge::ArgKinds& kinds) {
  // Cheapest tests first: one character, then the packed kinds, and the name's text only when both
  // agree.
  return m.call == call && SameKinds(m, kinds) && SameText(m.name, name);
}

uint64_t Packed(std::string_view letters) {
  uint64_t packed = 0;
  // Must pack as the ArgKinds constructor does, first letter in the lowest byte, or a resolved
  // member would never match a call. "sI" is 0x73 and 0x49 and packs to 0x4973.
  if (letters.size() > 8) return 0;
  for (size_t i = 0; i < letters.size(); ++i)
    packed |= uint64_t{static_cast<unsigned char>(letters[i])} << (8 * i);
  return packed;
}

template <class T, class Pred>
T* FindRecent(const JniBridge::Recent<T>& recent, Pred pred) {
  for (const auto& slot : recent.slots) {
    // The acquire makes the fields of the published object visible together with its pointer, as
    // readers come here without the lock.
    T* hit = slot.load(std::memory_order_acquire);
    if (!hit) return nullptr;  // slots fill in order
    if (pred(*hit)) return hit;
  }
  return nullptr;
}

// Ids count up and are not reused, so comparing an object's bridge id with id_ tells whether its
// cached class pointers are this bridge's, without touching a bridge that may be gone.
std::atomic<uint64_t> g_next_bridge{1};

// The objects made on this thread while a call scope is open, oldest first, and where each open scope
// begins among them. They are the scope's until it ends (their handles do not free them meanwhile).
// The typed path's locals are listed apart: no handle holds them, so each goes with its scope.
struct ScopedObjects {
  // The lengths of both lists when the scope opened: entries from there on belong to it or to
  // scopes nested in it. The serial lets a typed local name its scope.
  struct Open {
    size_t made;
    size_t locals;
    uint64_t serial;
  };
  std::vector<JniObject*> made;
  std::vector<jobject> locals;
  std::vector<Open> open;
  // Objects let go at the end of a scope, given out again by the next ones: a send then costs no
  // allocation. No handle holds them.
  std::vector<JniObject*> spare;
  // Spare objects gave up their Java reference in DropLocal before they were listed, so deleting
  // them at thread exit needs no JNI call.
  ~ScopedObjects() {
    for (JniObject* object : spare) delete object;
  }
};
constexpr size_t kSpareObjects = 16;
// Per thread, as JNI local references are valid only on the thread that made them; hence no lock
// is taken around it.
thread_local ScopedObjects t_scoped;

void EnterCallScope() {
  ScopedObjects& t = t_scoped;
  t.open.push_back({t.made.size(), t.locals.size(), NextScopeSerial()});
}

// Whether the scope of this serial is still open on this thread (serials grow with the nesting).
bool ScopeOpen(const ScopedObjects& t, uint64_t serial) {
  // Searches from the innermost scope and stops at the first smaller serial. With 4, 9 and 12
  // open, asking for 9 finds it on the second step, and asking for 10 ends at 9 with false.
  for (auto it = t.open.rbegin(); it != t.open.rend() && it->serial >= serial; ++it) {
    if (it->serial == serial) return true;
  }
  return false;
}

// The objects of the scope that ends: its locals are deleted; of its counted objects, those no handle
// holds are let go, the others stay local for the enclosing scope, or become global when this was the
// outermost one (their last handle frees them then).
void LeaveCallScope() {
  ScopedObjects& t = t_scoped;
  if (t.open.empty()) return;
  const ScopedObjects::Open scope = t.open.back();
  // The scope is popped first, so that an empty list afterwards means this one was the outermost.
  t.open.pop_back();
  // A scope that made nothing ends without needing a JNIEnv.
  if (t.made.size() == scope.made && t.locals.size() == scope.locals) return;
  JNIEnv* env = KnownEnv();  // set, since this thread made them
  if (!env) {
    Result<JNIEnv*> attached = Env();
    if (!attached) return;
    env = *attached;
  }
  // Typed locals go unconditionally, since no handle can hold them. An AndroidLocal still carrying
  // this scope's serial is turned away by ScopeOpen from now on.
  for (size_t i = scope.locals; i < t.locals.size(); ++i) env->DeleteLocalRef(t.locals[i]);
  t.locals.resize(scope.locals);
  const size_t start = scope.made;
  if (t.made.size() == start) return;
  const bool outermost = t.open.empty();
  // Survivors of a nested scope are moved down over the freed entries. With start 2 and five
  // objects, if the one at 2 is unheld and those at 3 and 4 are held, they move to 2 and 3 and the
  // list shrinks to 4.
  size_t kept = start;
  for (size_t i = start; i < t.made.size(); ++i) {
    JniObject* object = t.made[i];
    if (object->Handles() == 0) {
      object->DropLocal(env);
      // Only the C++ object is kept for reuse, its Java reference is already deleted. At most
      // kSpareObjects wait per thread; any further one is freed.
      if (t.spare.size() < kSpareObjects) {
        t.spare.push_back(object);
      } else {
        delete object;
      }
    } else if (outermost) {
      // A promoted object leaves the list: it is no longer local, so from here Unused deletes it
      // when its last handle goes.
      object->Promote(env);
    } else {
      t.made[kept++] = object;
    }
  }
  t.made.resize(kept);
}

// The bridge's own object behind a handle, or null; an exact type test, cheaper than a cast's search.
template <class Data>
auto* JavaObjectOf(Data* data) {
  using Object = std::conditional_t<std::is_const_v<Data>, const JniObject, JniObject>;
  // Only the exact type passes. A class derived from JniObject would be turned away here, so it
  // could serve neither as a target nor as an argument.
  return data && typeid(*data) == typeid(JniObject) ? static_cast<Object*>(data) : nullptr;
}

// The kind of call, which also separates name from argument letters in a member's key. None of the
// three can occur in a Java identifier, so the key stays unambiguous. Constructors use kInstance
// too.
constexpr char kInstance = '/';
constexpr char kStatic = '!';
constexpr char kField = '.';

// The JVM's own name for constructors. Reflect recognises it and searches the constructors instead
// of the methods.
constexpr std::string_view kConstructor = "<init>";

// The error of a call that failed in Java: the pending exception, described and cleared.
Error Thrown(JNIEnv* env, std::string_view class_name, std::string_view member) {
  // Also reached when a string could not be made, so the case of no pending exception needs an
  // error of its own.
  Status thrown = Check(env, class_name, member);
  if (!thrown) return std::move(thrown).error();
  return Fail(class_name, member, "failed without an exception");
}

}  // namespace

// The Java strings made for one call's arguments, deleted when the call is done.
class JniBridge::CallTexts {
 public:
  // Sized for one text per argument, the most Marshal can add, so Add needs no bounds check.
  CallTexts(JNIEnv* env, size_t count) : env_(env) {
    if (count > kInlineArgs) more_.resize(count);
  }
  ~CallTexts() {
    jstring* texts = more_.empty() ? inline_ : more_.data();
    // Only the first count_ entries were written; the rest of the array is uninitialised. When
    // Marshal fails halfway, the texts made so far are still deleted.
    for (size_t i = 0; i < count_; ++i) env_->DeleteLocalRef(texts[i]);
  }
  // A copy would delete the same local references a second time.
  CallTexts(const CallTexts&) = delete;
  CallTexts& operator=(const CallTexts&) = delete;
  jstring Add(Local<jstring> text) {
    if (!text) return nullptr;
    jstring* texts = more_.empty() ? inline_ : more_.data();
    // Ownership moves from the Local to this list; without release() the string would be deleted
    // on return, before the call that uses it.
    return texts[count_++] = text.release();
  }

 private:
  JNIEnv* env_;
  size_t count_ = 0;
  jstring inline_[kInlineArgs];
  std::vector<jstring> more_;
};

namespace {

// Why an object made in a call scope that is still open on another thread cannot be used here.
constexpr const char* kBoundElsewhere = "is bound to the thread that made it until its call scope ends";
// Why a typed local cannot be used here.
constexpr const char* kLocalGone = "is a local of a call scope that has ended or belongs to another thread";
constexpr const char* kOutsideScope = "a typed call outside a call scope";

// Whether a result declared so may hold a Java string, which comes back as text.
bool MayBeText(std::string_view declared) {
  return declared == "java.lang.String" || declared == "java.lang.CharSequence" ||
         declared == "java.lang.Object";
}

}  // namespace

// The JNIEnv stands for the owning thread, as each thread has its own. It is stored last, with
// release, so a reader that sees the owner also sees local_.
void JniObject::AdoptLocal(JNIEnv* env, jobject local) {
  local_ = local;
  owner_.store(env, std::memory_order_release);
}

// For an object made outside a scope: no scope would delete its local reference, so it is swapped
// for a global one at once, which is valid on each thread.
void JniObject::AdoptGlobal(JNIEnv* env, jobject local) {
  global_ = Global(env, local);
  env->DeleteLocalRef(local);
}

void JniObject::Promote(JNIEnv* env) {
  global_ = Global(env, local_);
  // The local is deleted only after the global exists, so the Java object is reachable throughout.
  env->DeleteLocalRef(std::exchange(local_, nullptr));
  owner_.store(nullptr, std::memory_order_release);  // publishes global_ to other threads
}

void JniObject::Unused() {
  // A local object is still listed in its thread's t_scoped.made; deleting it here would leave
  // LeaveCallScope with a dangling pointer. That function frees it instead.
  if (!IsLocal()) delete this;
}

void JniObject::DropLocal(JNIEnv* env) {
  env->DeleteLocalRef(std::exchange(local_, nullptr));
  // Relaxed is enough: LeaveCallScope calls this only when no handle is left, so there is nothing
  // to publish.
  owner_.store(nullptr, std::memory_order_relaxed);
}

CallScope::CallScope() {
  EnterCallScope();
}
CallScope::~CallScope() {
  LeaveCallScope();
}

// Opens the same per-thread scope as a CallScope object. Each call must be paired with a
// LeaveScope on the same thread, innermost first, as scopes are closed in stack order.
void JniBridge::EnterScope() {
  EnterCallScope();
}
void JniBridge::LeaveScope() {
  LeaveCallScope();
}

Result<std::unique_ptr<JniBridge>> JniBridge::Create(JNIEnv* env, jobject activity) {
  std::unique_ptr<JniBridge> bridge(new JniBridge());
  auto ids = std::make_unique<Ids>();
  struct Lookup {
    const char* cls;
    const char* name;
    const char* sig;
    jmethodID* out;
  };
  // System classes, so FindClass reaches them whatever loader is current. Their method IDs stay
  // valid after the class locals below are dropped, because these classes are not unloaded.
  const Lookup lookups[] = {
      {"java/lang/ClassLoader", "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;", &ids->load_class},
      {"java/lang/Class", "getName", "()Ljava/lang/String;", &ids->class_name},
      {"java/lang/Class", "getMethods", "()[Ljava/lang/reflect/Method;", &ids->get_methods},
      {"java/lang/Class", "getConstructors", "()[Ljava/lang/reflect/Constructor;", &ids->get_constructors},
      {"java/lang/Class", "getField", "(Ljava/lang/String;)Ljava/lang/reflect/Field;", &ids->get_field},
      {"java/lang/reflect/Method", "getName", "()Ljava/lang/String;", &ids->method_name},
      {"java/lang/reflect/Method", "getParameterTypes", "()[Ljava/lang/Class;", &ids->method_params},
      {"java/lang/reflect/Method", "getReturnType", "()Ljava/lang/Class;", &ids->method_result},
      {"java/lang/reflect/Method", "getModifiers", "()I", &ids->method_modifiers},
      {"java/lang/reflect/Constructor", "getParameterTypes", "()[Ljava/lang/Class;", &ids->ctor_params},
      {"java/lang/reflect/Field", "getType", "()Ljava/lang/Class;", &ids->field_type},
      {"java/lang/reflect/Field", "getModifiers", "()I", &ids->field_modifiers},
  };
  // Each step is checked before the next: with an exception pending most JNI calls are not
  // allowed, and GetMethodID must not be given a null class.
  for (const Lookup& l : lookups) {
    Local<jclass> cls(env, env->FindClass(l.cls));
    KV_TRY(Check(env, l.cls, "<class>"));
    *l.out = env->GetMethodID(cls.get(), l.name, l.sig);
    KV_TRY(Check(env, l.cls, l.name));
  }
  Local<jclass> string_class(env, env->FindClass("java/lang/String"));
  KV_TRY(Check(env, "java.lang.String", "<class>"));
  ids->string_class = Global(env, string_class.get());

  // The app's loader, from the activity: Context.getClassLoader().
  if (!activity) return Fail("android.app.Activity", "getClassLoader", "no activity");
  // Looked up on the activity's own class, which inherits getClassLoader from Context.
  Local<jclass> activity_class(env, env->GetObjectClass(activity));
  jmethodID get_loader =
      env->GetMethodID(activity_class.get(), "getClassLoader", "()Ljava/lang/ClassLoader;");
  KV_TRY(Check(env, "android.app.Activity", "getClassLoader"));
  Local<jobject> loader(env, env->CallObjectMethod(activity, get_loader));
  KV_TRY(Check(env, "android.app.Activity", "getClassLoader"));
  if (!loader) return Fail("android.app.Activity", "getClassLoader", "the activity has no class loader");
  // Entry loads classes through this global reference on any thread. On threads attached from
  // native code FindClass would use the system loader and miss the app's own classes.
  bridge->loader_ = Global(env, loader.get());
  bridge->ids_ = std::move(ids);
  return bridge;
}

// The id is taken at construction and stamped on the objects, entries and members this bridge
// makes.
JniBridge::JniBridge() : id_(g_next_bridge.fetch_add(1)) {}

// A site holds a raw pointer to a SiteHit owned here; left in place, the next call there would
// read freed memory in Hit. Since hit->site is written to, a site must outlive the bridges that
// answered it.
JniBridge::~JniBridge() {
  // The sites this bridge answered forget it, unless a later bridge has answered them since.
  for (const auto& hit : site_hits_) {
    // A fresh copy for each site, because a failed exchange overwrites it with the value found. If
    // a later bridge has answered the site, the exchange fails and that bridge's hit stays.
    const void* mine = hit.get();
    hit->site->resolved.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel);
  }
}

// Inlined: every call computes them, and the loop is a few instructions for its few arguments.
[[gnu::always_inline]] inline JniBridge::ArgKinds::ArgKinds(AndroidArgList list) : args(list) {
  // More than eight letters do not fit in 64 bits, so packed is left alone and SameKinds compares
  // letter by letter.
  if (list.size() > 8) return;
  for (size_t i = 0; i < list.size(); ++i)
    packed |= uint64_t{static_cast<unsigned char>(KindOf(list[i]))} << (8 * i);
}

// The same letters unpacked, for the key of Resolve. It allocates, so it is used on the slow path
// only.
std::string JniBridge::ArgKinds::Letters() const {
  std::string letters;
  for (const AndroidArg& a : args) letters.push_back(KindOf(a));
  return letters;
}

Result<jclass> JniBridge::FindClass(JNIEnv* env, std::string_view class_name) {
  KV_TRY_ASSIGN(ClassEntry * entry, Entry(env, class_name));
  // The reference belongs to the bridge's entry: callers must not delete it, and it is valid only
  // while the bridge lives.
  return entry->cls.cls();
}

JniBridge::ClassEntry* JniBridge::RecentEntry(std::string_view class_name) {
  // Lock-free, and null on a miss, which sends the caller on to Entry. The names compared are
  // interned, so they cannot vanish during the comparison.
  return FindRecent(recent_classes_, [&](const ClassEntry& e) { return SameText(e.name, class_name); });
}

const JniBridge::Member* JniBridge::RecentMember(const ClassEntry& entry, std::string_view name, char call,
                                                 const ArgKinds& kinds) {
  // Lock-free like RecentEntry, but within one class; a miss leads to Resolve.
  return FindRecent(entry.recent, [&](const Member& m) { return Matches(m, name, call, kinds); });
}

Status JniBridge::Find(Target& target, std::string_view class_name, std::string_view name, char call,
                       const ArgKinds& kinds) {
  // The order is fixed: the class look-up needs the thread's env and the member look-up needs the
  // class. A failure leaves the later fields unset, so the target is usable only on success.
  KV_TRY_ASSIGN(target.env, Env());
  KV_TRY_ASSIGN(target.entry, Entry(target.env, class_name));
  KV_TRY_ASSIGN(target.member, Resolve(target.env, *target.entry, name, call, kinds));
  return {};
}

Result<JniBridge::ClassEntry*> JniBridge::Entry(JNIEnv* env, std::string_view class_name) {
  // Tried before the lock, so a class in recent use costs no mutex.
  if (ClassEntry* hit = RecentEntry(class_name)) return hit;
  // Held from look-up to insertion, so two threads asking for a new class at once get one entry.
  std::lock_guard lock(mutex_);
  auto it = classes_.find(class_name);
  if (it == classes_.end()) {
    Local<jstring> name = NewText(env, class_name);
    // loadClass wants the dotted name, "java.lang.String", not the slashed form of FindClass. A
    // class that fails to load leaves no entry, so the next call tries again.
    Local<jobject> cls(env, env->CallObjectMethod(loader_.get(), ids_->load_class, name.get()));
    KV_TRY(Check(env, class_name, "<class>"));
    auto entry = std::make_unique<ClassEntry>();
    entry->name = Intern(class_name);
    entry->kind = KindName(entry->name);
    entry->cls = Global(env, cls.get());
    // Filled last, since it copies the interned name and the global class reference set just
    // above.
    entry->local_type = {{entry->name}, id_, entry->cls.cls()};
    // The map holds the entry by unique_ptr, so its address survives the map's growth; recent
    // slots, objects and site hits keep raw pointers to it.
    it = classes_.emplace(std::string(class_name), std::move(entry)).first;
  }
  // Published while mutex_ is held, so writers of the recent slots take turns.
  recent_classes_.Publish(it->second.get());
  return it->second.get();
}

Result<JniBridge::ClassEntry*> JniBridge::EntryOf(JNIEnv* env, JniObject& object, jobject ref) {
  // runtime_class points at a ClassEntry of the bridge that made the object, so another bridge
  // must neither read nor fill it and asks the VM each time.
  const bool ours = object.bridge == id_;
  if (const void* known = ours ? object.runtime_class.load(std::memory_order_acquire) : nullptr) {
    return const_cast<ClassEntry*>(static_cast<const ClassEntry*>(known));
  }
  KV_TRY_ASSIGN(ClassEntry * entry, EntryOfRef(env, ref, object.class_name));
  // Two threads may both get here, but they store the same pointer, as there is one entry per
  // class name.
  if (ours) object.runtime_class.store(entry, std::memory_order_release);
  return entry;
}

// The object's own class, which may offer more than the type it was declared as.
Result<JniBridge::ClassEntry*> JniBridge::EntryOfRef(JNIEnv* env, jobject ref,
                                                     std::string_view declared_name) {
  std::lock_guard lock(mutex_);
  // Asks the VM for the actual class: an object declared java.util.List may turn out to be
  // java.util.ArrayList, and members are then searched there. The declared name serves only for
  // the error text.
  Local<jclass> cls(env, env->GetObjectClass(ref));
  Local<jstring> name(env, static_cast<jstring>(env->CallObjectMethod(cls.get(), ids_->class_name)));
  KV_TRY(Check(env, declared_name, "getClass"));
  std::string class_name = ToUtf8(env, name.get());
  // Same map as Entry, so a class reached by name and by object shares one entry with its resolved
  // members.
  auto it = classes_.find(class_name);
  if (it == classes_.end()) {
    auto entry = std::make_unique<ClassEntry>();
    entry->name = Intern(class_name);
    entry->kind = KindName(class_name);
    entry->cls = Global(env, cls.get());
    entry->local_type = {{entry->name}, id_, entry->cls.cls()};
    it = classes_.emplace(class_name, std::move(entry)).first;
  }
  return it->second.get();
}

Result<const JniBridge::Member*> JniBridge::Resolve(JNIEnv* env, ClassEntry& entry, std::string_view name,
                                                    char call, const ArgKinds& kinds) {
  // The recent members are tried before a key is built or the lock taken.
  if (const Member* hit = RecentMember(entry, name, call, kinds)) return hit;
  // The key: the member's name, the kind of call and the kinds of the arguments (overloads may
  // differ by them).
  std::string key(name);
  // For load("x", 3) on an object the key is "load/sI": name, call letter, then one letter per
  // argument. The letters are later cut out again from position 5, name length plus one.
  key.push_back(call);
  key += kinds.Letters();
  std::lock_guard lock(mutex_);
  auto it = entry.members.find(key);
  if (it == entry.members.end()) {
    Result<std::unique_ptr<Member>> made =
        call == kField ? ReflectField(env, entry, name) : Reflect(env, entry, name, call, kinds);
    // Failures are not remembered: a wrong name or wrong arguments repeat the whole reflection on
    // each call.
    if (!made) return made.error();
    (*made)->name = std::string(name);
    (*made)->call = call;
    (*made)->arg_kinds = key.substr(name.size() + 1);
    (*made)->packed_kinds = Packed((*made)->arg_kinds);
    (*made)->local_type = {{(*made)->result_class}, id_, (*made)->result_type.cls()};
    // The key is moved only now, after its argument letters were copied out. The member sits
    // behind a unique_ptr, so the pointers handed out stay valid as the map grows.
    it = entry.members.emplace(std::move(key), std::move(*made)).first;
  }
  entry.recent.Publish(it->second.get());
  return it->second.get();
}

void JniBridge::Describe(JNIEnv* env, Member& member, jclass type, std::string type_name) {
  // Called for methods and fields, not for constructors, whose results take their class from the
  // entry instead.
  member.result = TypeOf(type_name);
  member.result_class = Intern(type_name);
  member.result_kind = KindName(type_name);
  member.result_may_be_text = MayBeText(type_name);
  // Only a reference type needs its class later, to check the result when it is passed on as an
  // argument. For primitives result_type stays empty.
  if (member.result == JType::Object) member.result_type = Global(env, type);
}

Result<std::unique_ptr<JniBridge::Member>> JniBridge::Reflect(JNIEnv* env, ClassEntry& entry,
                                                              std::string_view name, char call,
                                                              const ArgKinds& kinds) {
  const AndroidArgList args = kinds.args;
  // getMethods and getConstructors list public members only, the former including inherited ones,
  // so a private member is reported as not found.
  const bool ctor = name == kConstructor;
  Local<jobjectArray> candidates(
      env, static_cast<jobjectArray>(
               env->CallObjectMethod(entry.cls.get(), ctor ? ids_->get_constructors : ids_->get_methods)));
  KV_TRY(Check(env, entry.name, name));
  const jsize count = env->GetArrayLength(candidates.get());
  // Sharpens the error: set when a member of that name and argument count existed but its types
  // did not fit.
  bool name_and_count_seen = false;
  for (jsize i = 0; i < count; ++i) {
    // The Local frees each candidate at the end of its round. A class can have hundreds of
    // methods, and the table of local references is limited.
    Local<jobject> candidate(env, env->GetObjectArrayElement(candidates.get(), i));
    KV_TRY(Check(env, entry.name, name));
    if (!ctor) {
      Local<jstring> candidate_name(
          env, static_cast<jstring>(env->CallObjectMethod(candidate.get(), ids_->method_name)));
      KV_TRY(Check(env, entry.name, name));
      // The name is compared first, so the remaining reflection calls are made only for the few
      // overloads.
      if (ToUtf8(env, candidate_name.get()) != name) continue;
      const jint modifiers = env->CallIntMethod(candidate.get(), ids_->method_modifiers);
      KV_TRY(Check(env, entry.name, name));
      // An instance call skips static methods and a static call skips instance ones, so both kinds
      // can share a name.
      if (((modifiers & kStaticModifier) != 0) != (call == kStatic)) continue;
    }
    Local<jobjectArray> params(env, static_cast<jobjectArray>(env->CallObjectMethod(
                                        candidate.get(), ctor ? ids_->ctor_params : ids_->method_params)));
    KV_TRY(Check(env, entry.name, name));
    if (static_cast<size_t>(env->GetArrayLength(params.get())) != args.size()) continue;
    name_and_count_seen = true;

    auto member = std::make_unique<Member>();
    bool fits = true;
    // Stops at the first parameter that does not fit; the half-filled member is then dropped.
    for (size_t p = 0; fits && p < args.size(); ++p) {
      Local<jclass> param(
          env, static_cast<jclass>(env->GetObjectArrayElement(params.get(), static_cast<jsize>(p))));
      KV_TRY(Check(env, entry.name, name));
      Local<jstring> param_name(env,
                                static_cast<jstring>(env->CallObjectMethod(param.get(), ids_->class_name)));
      KV_TRY(Check(env, entry.name, name));
      const JType type = TypeOf(ToUtf8(env, param_name.get()));
      // The first candidate whose parameters all fit wins, in the order reflection lists them;
      // there is no search for a closest match.
      switch (KindOf(args[p])) {
        case 'n':
        case 'o':
          // A null or an object fits any reference parameter at this stage. The object's class is
          // checked by Marshal on the actual call.
          fits = type == JType::Object;
          break;
        case 'Z':
          fits = type == JType::Boolean;
          break;
        case 'I':
          // Follows Java's widening: an int may go to long, float or double, but not to byte,
          // short or char, which would narrow it. Marshal must handle each type let through here.
          fits = type == JType::Int || type == JType::Long || type == JType::Float || type == JType::Double;
          break;
        case 'J':
          fits = type == JType::Long || type == JType::Float || type == JType::Double;
          break;
        case 'D':
          // A double has no wider type, so a float parameter is refused rather than losing
          // precision.
          fits = type == JType::Double;
          break;
        case 's':
          // Asks whether a String can be assigned to the parameter, so CharSequence and Object
          // parameters take a text as well.
          fits = type == JType::Object && env->IsAssignableFrom(ids_->string_class.cls(), param.get());
          break;
      }
      member->params.push_back(type);
      // An entry is added for primitives too, holding null, so that the index equals the
      // argument's position.
      member->param_classes.emplace_back(env, type == JType::Object ? param.get() : nullptr);
    }
    if (!fits) continue;
    // One slot per parameter, starting as null, which means no class is known to fit yet. Marshal
    // fills them through a const Member.
    member->fits = std::make_unique<std::atomic<jclass>[]>(args.size());
    member->texts = std::make_unique<TextSlot[]>(args.size());
    if (!ctor) {
      Local<jclass> result(env,
                           static_cast<jclass>(env->CallObjectMethod(candidate.get(), ids_->method_result)));
      KV_TRY(Check(env, entry.name, name));
      Local<jstring> result_name(env,
                                 static_cast<jstring>(env->CallObjectMethod(result.get(), ids_->class_name)));
      KV_TRY(Check(env, entry.name, name));
      Describe(env, *member, result.get(), ToUtf8(env, result_name.get()));
    }
    member->constructor = ctor;
    // The ID stays usable because the entry keeps a global reference to the class and so prevents
    // its unloading.
    member->method = env->FromReflectedMethod(candidate.get());
    KV_TRY(Check(env, entry.name, name));
    return member;
  }
  const std::string what = ctor              ? "public constructor"
                           : call == kStatic ? "public static method"
                                             : "public method";
  // For two arguments this reads "no public method taking 2 arguments", with " of these types"
  // added when the count was right and the types were wrong.
  return Fail(entry.name, name,
              "no " + what + " taking " + std::to_string(args.size()) + " argument" +
                  (args.size() == 1 ? "" : "s") + (name_and_count_seen ? " of these types" : ""));
}

Result<std::unique_ptr<JniBridge::Member>> JniBridge::ReflectField(JNIEnv* env, ClassEntry& entry,
                                                                   std::string_view field) {
  Local<jstring> name = NewText(env, field);
  // getField finds public fields only, inherited ones included.
  Local<jobject> reflected(env, env->CallObjectMethod(entry.cls.get(), ids_->get_field, name.get()));
  KV_TRY(Check(env, entry.name, field));
  const jint modifiers = env->CallIntMethod(reflected.get(), ids_->field_modifiers);
  KV_TRY(Check(env, entry.name, field));
  // Refused here because the reads go through GetStatic...Field, which must not be given an
  // instance field's ID.
  if ((modifiers & kStaticModifier) == 0) return Fail(entry.name, field, "the field is not static");
  Local<jclass> type(env, static_cast<jclass>(env->CallObjectMethod(reflected.get(), ids_->field_type)));
  KV_TRY(Check(env, entry.name, field));
  Local<jstring> type_name(env, static_cast<jstring>(env->CallObjectMethod(type.get(), ids_->class_name)));
  KV_TRY(Check(env, entry.name, field));
  auto made = std::make_unique<Member>();
  Describe(env, *made, type.get(), ToUtf8(env, type_name.get()));
  made->field = env->FromReflectedField(reflected.get());
  KV_TRY(Check(env, entry.name, field));
  return made;
}

AndroidObject JniBridge::MakeObject(JNIEnv* env, jobject local, std::string_view class_name,
                                    std::string_view kind, jclass declared, const ClassEntry* runtime_class) {
  ScopedObjects& scoped = t_scoped;
  // In a scope the object keeps its cheap local reference and is listed for clean-up; outside one
  // it must have a global reference from the start.
  const bool in_scope = !scoped.open.empty();
  JniObject* object;
  // Spares serve scopes only. The freshly set fields below replace everything the previous use
  // left.
  if (in_scope && !scoped.spare.empty()) {
    object = scoped.spare.back();
    scoped.spare.pop_back();
    object->Reuse();
  } else {
    object = new JniObject();
  }
  object->class_name = class_name;
  object->kind = kind;
  object->declared = declared;
  // Null when only the declared type is known; EntryOf fills it on the first call. Relaxed is
  // enough, as no other thread can see the object yet.
  object->runtime_class.store(runtime_class, std::memory_order_relaxed);
  object->bridge = id_;
  if (in_scope) {
    object->AdoptLocal(env, local);
    // Listed before a handle exists, so LeaveCallScope frees the object even if the caller drops
    // the handle straight away.
    scoped.made.push_back(object);
  } else {
    object->AdoptGlobal(env, local);
  }
  return AndroidObject(object);
}

void JniBridge::KeepText(JNIEnv* env, TextSlot& slot, std::string_view text, jstring local) {
  // Short texts only, and a few changes per parameter: a parameter that takes ever new texts (a
  // user's answer) is not worth a global reference each.
  constexpr size_t kLongestKept = 64;
  // With texts a, b, a, b all four changes are used up and b stays: later b's are still served
  // from the slot, while each a makes a new Java string.
  constexpr int kChanges = 4;
  // A quick test without the lock; the count is tested again under it, because another thread may
  // have used the last change meanwhile.
  if (text.size() > kLongestKept || slot.changes.load(std::memory_order_relaxed) >= kChanges) return;
  std::lock_guard lock(mutex_);
  if (slot.changes.fetch_add(1, std::memory_order_relaxed) >= kChanges) return;
  auto kept = std::make_unique<KeptText>(KeptText{std::string(text), Global(env, local)});
  slot.kept.store(kept.get(), std::memory_order_release);
  // Replaced texts are kept until the bridge goes, since another thread may have loaded the old
  // pointer in Marshal and still be using it.
  kept_texts_.push_back(std::move(kept));
}

// Takes over `local`.
AndroidValue JniBridge::Wrap(JNIEnv* env, jobject local, const Member& member) {
  if (!local) return AndroidValue{};  // a null reference is no object
  // The test costs a JNI call, so it is made only for declared types that can hold a String. One
  // returned as Object becomes text, one returned as Comparable stays an object.
  if (member.result_may_be_text && env->IsInstanceOf(local, ids_->string_class.cls())) {
    Local<jstring> text(env, static_cast<jstring>(local));
    return AndroidValue(ToUtf8(env, text.get()));
  }
  return AndroidValue(
      MakeObject(env, local, member.result_class, member.result_kind, member.result_type.cls()));
}

Status JniBridge::Marshal(JNIEnv* env, const ClassEntry& entry, const Member& member, std::string_view name,
                          AndroidArgList args, jvalue* values, CallTexts& texts) {
  // Numbers widened to the declared type, texts as Java strings held for the call only, objects
  // checked against the declared class (a wrong one would corrupt the VM, not throw). Every slot is
  // written, so none is cleared first.
  for (size_t i = 0; i < args.size(); ++i) {
    const JType type = member.params[i];
    jvalue& v = values[i];
    const AndroidArg& a = args[i];
    // For an object: the class it is known to be of, when this bridge knows it.
    jclass declared = nullptr;
    std::string_view shown;
    // Cases that end in continue are finished, as Reflect already matched their types. Objects and
    // locals break out to the class check below the switch.
    switch (a.kind()) {
      case AndroidArg::Kind::Null:
        v.l = nullptr;
        continue;
      case AndroidArg::Kind::Bool:
        v.z = a.boolean() ? JNI_TRUE : JNI_FALSE;
        continue;
      case AndroidArg::Kind::Int:
        // The union member written must be the one the parameter's type reads: 7 for a double
        // parameter has to be stored as 7.0 in v.d, not as the bits of an int. The last branch is
        // double, the only type left that Reflect lets through.
        if (type == JType::Int)
          v.i = a.int32();
        else if (type == JType::Long)
          v.j = a.int32();
        else if (type == JType::Float)
          v.f = static_cast<jfloat>(a.int32());
        else
          v.d = a.int32();
        continue;
      case AndroidArg::Kind::Long:
        if (type == JType::Long)
          v.j = a.int64();
        else if (type == JType::Float)
          v.f = static_cast<jfloat>(a.int64());
        else
          v.d = static_cast<jdouble>(a.int64());
        continue;
      case AndroidArg::Kind::Double:
        v.d = a.number();
        continue;
      case AndroidArg::Kind::Text: {
        const std::string_view s = a.text();
        TextSlot& slot = member.texts[i];
        // Pairs with the release store in KeepText, so the text and its global reference are
        // visible once the pointer is. A hit needs no JNI call.
        const KeptText* kept = slot.kept.load(std::memory_order_acquire);
        if (kept && SameText(kept->text, s)) {
          v.l = kept->ref.get();
        } else {
          v.l = texts.Add(a.terminated() ? NewTerminatedText(env, s) : NewText(env, s));
          if (!v.l) return Thrown(env, entry.name, name);
          // This call still uses its own local string; the copy kept here serves the following
          // ones.
          KeepText(env, slot, s, static_cast<jstring>(v.l));
        }
        continue;
      }
      case AndroidArg::Kind::Object: {
        const JniObject* object = JavaObjectOf(a.object());
        if (!object)
          return Fail(entry.name, name, "argument " + std::to_string(i + 1) + " is not a Java object");
        // Null when the object is still local to another thread's scope; using its reference here
        // would be invalid JNI.
        v.l = object->Ref(env);
        if (!v.l) {
          return Fail(entry.name, name,
                      "argument " + std::to_string(i + 1) + " (" + std::string(object->class_name) + ") " +
                          kBoundElsewhere);
        }
        // Another bridge's class reference may have been deleted with that bridge, so it is not
        // used; the object itself is then checked on each call.
        declared = object->bridge == id_ ? object->declared : nullptr;
        shown = object->class_name;
        break;
      }
      case AndroidArg::Kind::Local: {
        const AndroidLocal& local = a.local();
        // Must come before ref() is used: once the scope has ended, its reference was deleted and
        // the value may stand for another object.
        if (!ScopeOpen(t_scoped, local.scope())) {
          return Fail(entry.name, name, "argument " + std::to_string(i + 1) + " " + kLocalGone);
        }
        // Made by a JNI bridge, since a scope of this thread's JNI bridges holds it.
        const auto* local_type = static_cast<const LocalType*>(local.type());
        v.l = static_cast<jobject>(local.ref());
        declared = local_type->bridge == id_ ? local_type->declared : nullptr;
        shown = local_type->class_name;
        break;
      }
    }
    // An object of a declared class that fits the parameter always fits (Java's typing), so the
    // check is made once per parameter and declared class.
    std::atomic<jclass>& known = member.fits[i];
    // Each parameter remembers one class, so arguments alternating between two classes are checked
    // each time. With no known class the check is also made on each call.
    if (!declared || known.load(std::memory_order_relaxed) != declared) {
      const jclass param = member.param_classes[i].cls();
      if (!env->IsInstanceOf(v.l, param)) {
        return Fail(
            entry.name, name,
            "argument " + std::to_string(i + 1) + " (" + std::string(shown) + ") does not fit the parameter");
      }
      // Remembered only if the declared class itself fits. An Activity declared as Context passes
      // for an Activity parameter, but that says nothing about the next Context, so it is checked
      // again.
      if (declared && env->IsAssignableFrom(declared, param))
        known.store(declared, std::memory_order_relaxed);
    }
  }
  return {};
}

Result<AndroidValue> JniBridge::Invoke(JNIEnv* env, ClassEntry& entry, const Member& member,
                                       std::string_view name, jobject target, AndroidArgList args) {
  // Both must outlive the JNI call: the values hold the arguments, and the texts' local references
  // are deleted when texts goes out of scope.
  CallValues call_values(args.size());
  jvalue* values = call_values.data();
  CallTexts texts(env, args.size());
  KV_TRY(Marshal(env, entry, member, name, args, values, texts));

  const jclass cls = entry.cls.cls();
  const jmethodID id = member.method;
  // A constructor has no result described, so it is handled ahead of the switch on member.result.
  if (member.constructor) {
    const jobject made = env->NewObjectA(cls, id, values);
    if (env->ExceptionCheck()) {
      Local<jobject> dropped(env, made);
      return Thrown(env, entry.name, name);
    }
    // A new object's class is known exactly, so its entry is passed along and later calls on it
    // need not ask the VM.
    return AndroidValue(MakeObject(env, made, entry.name, entry.kind, cls, &entry));
  }
  // One exception check after the call, whatever it answers.
  AndroidValue out;
  // Kept apart from out, so that the exception check comes before the reference is wrapped, which
  // makes further JNI calls.
  jobject result = nullptr;
#define KV_JNI_CALL(Type) \
  (target ? env->Call##Type##MethodA(target, id, values) : env->CallStatic##Type##MethodA(cls, id, values))
  // Results are widened to the few types a value holds: byte, char, short and int become int32_t,
  // float becomes double. A null target selects the static form of the call.
  switch (member.result) {
    case JType::Void:
      target ? env->CallVoidMethodA(target, id, values) : env->CallStaticVoidMethodA(cls, id, values);
      break;
    case JType::Boolean:
      out = KV_JNI_CALL(Boolean) == JNI_TRUE;
      break;
    case JType::Byte:
      out = static_cast<int32_t>(KV_JNI_CALL(Byte));
      break;
    case JType::Char:
      out = static_cast<int32_t>(KV_JNI_CALL(Char));
      break;
    case JType::Short:
      out = static_cast<int32_t>(KV_JNI_CALL(Short));
      break;
    case JType::Int:
      out = static_cast<int32_t>(KV_JNI_CALL(Int));
      break;
    case JType::Long:
      out = static_cast<int64_t>(KV_JNI_CALL(Long));
      break;
    case JType::Float:
      out = static_cast<double>(KV_JNI_CALL(Float));
      break;
    case JType::Double:
      out = static_cast<double>(KV_JNI_CALL(Double));
      break;
    case JType::Object:
      result = KV_JNI_CALL(Object);
      break;
  }
#undef KV_JNI_CALL
  // After an exception the answer is meaningless, so out is thrown away and a reference, if there
  // is one, is deleted.
  if (env->ExceptionCheck()) {
    Local<jobject> dropped(env, result);
    return Thrown(env, entry.name, name);
  }
  if (member.result == JType::Object) return Wrap(env, result, member);
  return out;
}

// The class and member of a call, from the recent hits without a lock or a Result in between when
// they are there (a send's every call), else looked up in full.
#define KV_JNI_FIND(target, class_name, name, call, kinds)                          \
  Target target{KnownEnv(), nullptr, nullptr};                                      \
  if (target.env) target.entry = RecentEntry(class_name);                           \
  if (target.entry) target.member = RecentMember(*target.entry, name, call, kinds); \
  if (!target.member) KV_TRY(Find(target, class_name, name, call, kinds))

Result<AndroidObject> JniBridge::New(std::string_view class_name, const AndroidArgs& args) {
  // Named rather than passed as a temporary, because kinds and the argument list both point into
  // it.
  const ArgViews views(args);
  const ArgKinds kinds(views.list());
  KV_JNI_FIND(t, class_name, kConstructor, kInstance, kinds);
  KV_TRY_ASSIGN(AndroidValue made, Invoke(t.env, *t.entry, *t.member, kConstructor, nullptr, views.list()));
  // Cannot throw: the constructor name resolves to a constructor, for which Invoke answers an
  // object on success.
  return std::get<AndroidObject>(std::move(made));
}

Result<AndroidValue> JniBridge::Call(const AndroidObject& target, std::string_view method,
                                     const AndroidArgs& args) {
  JniObject* object = JavaObjectOf(target.get());
  if (!object) return Fail(target ? target->class_name : "null", method, "the target is not a Java object");
  JNIEnv* env = KnownEnv();
  if (!env) {
    KV_TRY_ASSIGN(env, Env());
  }
  // Fetched before any look-up, so an object bound to another thread fails without touching the
  // VM.
  const jobject ref = object->Ref(env);
  if (!ref) return Fail(object->class_name, method, std::string("the target ") + kBoundElsewhere);
  const ArgViews views(args);
  const ArgKinds kinds(views.list());
  // The fast path needs an entry learnt from an earlier call or from the constructor. A null here,
  // or another bridge's object, goes to EntryOf below.
  auto* entry =
      object->bridge == id_
          ? static_cast<ClassEntry*>(const_cast<void*>(object->runtime_class.load(std::memory_order_acquire)))
          : nullptr;
  const Member* member = entry ? RecentMember(*entry, method, kInstance, kinds) : nullptr;
  if (!member) {
    // Also run when the class was known and only the member was missing; EntryOf then returns the
    // cached entry at once.
    KV_TRY_ASSIGN(entry, EntryOf(env, *object, ref));
    KV_TRY_ASSIGN(member, Resolve(env, *entry, method, kInstance, kinds));
  }
  return Invoke(env, *entry, *member, method, ref, views.list());
}

Result<AndroidValue> JniBridge::CallStatic(std::string_view class_name, std::string_view method,
                                           const AndroidArgs& args) {
  const ArgViews views(args);
  const ArgKinds kinds(views.list());
  KV_JNI_FIND(t, class_name, method, kStatic, kinds);
  // The null target makes Invoke use the static form on the entry's class.
  return Invoke(t.env, *t.entry, *t.member, method, nullptr, views.list());
}

// Only the field's ID is remembered; the value is read anew on each call. The empty argument list
// gives the field a key such as "NAME.".
Result<AndroidValue> JniBridge::GetStatic(std::string_view class_name, std::string_view field) {
  const ArgKinds kinds{AndroidArgList()};
  KV_JNI_FIND(t, class_name, field, kField, kinds);
  JNIEnv* const env = t.env;
  const Member* const member = t.member;
  const jclass cls = t.entry->cls.cls();
  const jfieldID id = member->field;
  AndroidValue out;
  jobject value = nullptr;
  switch (member->result) {
    // No Java field has type void; the case is there to cover the enum.
    case JType::Void:
      break;
    case JType::Boolean:
      out = env->GetStaticBooleanField(cls, id) == JNI_TRUE;
      break;
    case JType::Byte:
      out = static_cast<int32_t>(env->GetStaticByteField(cls, id));
      break;
    case JType::Char:
      out = static_cast<int32_t>(env->GetStaticCharField(cls, id));
      break;
    case JType::Short:
      out = static_cast<int32_t>(env->GetStaticShortField(cls, id));
      break;
    case JType::Int:
      out = static_cast<int32_t>(env->GetStaticIntField(cls, id));
      break;
    case JType::Long:
      out = static_cast<int64_t>(env->GetStaticLongField(cls, id));
      break;
    case JType::Float:
      out = static_cast<double>(env->GetStaticFloatField(cls, id));
      break;
    case JType::Double:
      out = env->GetStaticDoubleField(cls, id);
      break;
    case JType::Object:
      value = env->GetStaticObjectField(cls, id);
      break;
  }
  // A field read by a resolved ID raises no Java exception (its class was initialised when the ID was
  // taken), so none is checked for here.
  if (member->result == JType::Object) return Wrap(env, value, *member);
  return out;
}

// ---- The typed path ----

[[gnu::always_inline]] inline const JniBridge::SiteHit* JniBridge::Hit(const AndroidSite& site, char call,
                                                                       std::string_view class_name,
                                                                       const ArgKinds& kinds) const {
  // The site may hold a hit of another bridge, another class or other argument kinds, so all are
  // compared. The member's name is not: the hit was settled for this very site, under its name.
  const auto* hit = static_cast<const SiteHit*>(site.resolved.load(std::memory_order_acquire));
  if (!hit || hit->bridge != this || hit->call != call || kinds.args.size() > 8 ||
      hit->member->packed_kinds != kinds.packed || hit->member->arg_kinds.size() != kinds.args.size() ||
      !SameText(hit->entry->name, class_name)) {
    return nullptr;
  }
  // Valid until the bridge is destroyed, as hits are freed only then.
  return hit;
}

Result<const JniBridge::SiteHit*> JniBridge::Settle(const AndroidSite& site, char call, ClassEntry& entry,
                                                    const Member& member) {
  std::lock_guard lock(mutex_);
  const SiteHit* hit = nullptr;
  // Known hits are reused. A site alternating between classes A and B would otherwise add a hit on
  // every switch; this way it ends up with two.
  for (const auto& known : site_hits_) {
    if (known->site == &site && known->call == call && known->entry == &entry && known->member == &member) {
      hit = known.get();
    }
  }
  if (!hit) {
    site_hits_.push_back(std::make_unique<SiteHit>(SiteHit{this, &site, call, &entry, &member}));
    hit = site_hits_.back().get();
  }
  // The latest answer replaces the previous one at the site, which the bridge still owns, so a
  // thread reading the old hit is not disturbed.
  site.resolved.store(hit, std::memory_order_release);
  return hit;
}

// The typed calls: from the site's member when it is there, else from a full look-up that publishes it.
#define KV_JNI_SITE(hit, site, call, class_name, kinds)                         \
  if (t_scoped.open.empty()) return Fail(class_name, site.name, kOutsideScope); \
  JNIEnv* env = KnownEnv();                                                     \
  const SiteHit* hit = env ? Hit(site, call, class_name, kinds) : nullptr;      \
  if (!hit) {                                                                   \
    Target found;                                                               \
    KV_TRY(Find(found, class_name, site.name, call, kinds));                    \
    KV_TRY_ASSIGN(hit, Settle(site, call, *found.entry, *found.member));        \
    env = found.env;                                                            \
  }

// A result's local reference, listed by the innermost scope.
#define KV_JNI_LOCAL(ref, type, exact)                                \
  do {                                                                \
    if (!(ref)) return AndroidLocal();                                \
    ScopedObjects& scoped = t_scoped;                                 \
    scoped.locals.push_back(ref);                                     \
    return AndroidLocal(ref, type, exact, scoped.open.back().serial); \
  } while (false)

Result<AndroidLocal> JniBridge::GetStaticLocal(const AndroidSite& field, std::string_view class_name) {
  const ArgKinds kinds{AndroidArgList()};
  KV_JNI_SITE(hit, field, kField, class_name, kinds);
  const Member& member = *hit->member;
  // Checked on each call, because the site remembers the field whatever its type is.
  if (member.result != JType::Object) return Fail(class_name, field.name, "the field holds no object");
  // A field read by a resolved ID raises no Java exception (see GetStatic).
  const jobject value = env->GetStaticObjectField(hit->entry->cls.cls(), member.field);
  // The macro returns from the function: an empty local for null, else one listed in the innermost
  // scope. The exact class is left null, since only the field's declared type is known.
  KV_JNI_LOCAL(value, &member.local_type, nullptr);
}

Result<AndroidLocal> JniBridge::CallStaticLocal(const AndroidSite& method, std::string_view class_name,
                                                AndroidArgList args) {
  const ArgKinds kinds(args);
  KV_JNI_SITE(hit, method, kStatic, class_name, kinds);
  const Member& member = *hit->member;
  const ClassEntry& entry = *hit->entry;
  // Tested before the call, so a method with a void or primitive result has no side effect when it
  // is refused.
  if (member.result != JType::Object) return Fail(entry.name, method.name, "the method answers no object");
  CallValues call_values(args.size());
  jvalue* values = call_values.data();
  CallTexts texts(env, args.size());
  KV_TRY(Marshal(env, entry, member, method.name, args, values, texts));
  const jobject result = env->CallStaticObjectMethodA(entry.cls.cls(), member.method, values);
  if (env->ExceptionCheck()) {
    Local<jobject> dropped(env, result);
    return Thrown(env, entry.name, method.name);
  }
  // Unlike CallStatic, a returned String is not turned into text; it stays a Java object.
  KV_JNI_LOCAL(result, &member.local_type, nullptr);
}

Result<AndroidLocal> JniBridge::NewLocal(const AndroidSite& constructor, std::string_view class_name,
                                         AndroidArgList args) {
  const ArgKinds kinds(args);
  KV_JNI_SITE(hit, constructor, kInstance, class_name, kinds);
  const Member& member = *hit->member;
  const ClassEntry& entry = *hit->entry;
  // The site's name decides: any name but "<init>" resolves to an ordinary method, whose ID must
  // not reach NewObjectA.
  if (!member.constructor) return Fail(entry.name, constructor.name, "the site is not a constructor's");
  CallValues call_values(args.size());
  jvalue* values = call_values.data();
  CallTexts texts(env, args.size());
  // Without arguments there is nothing to convert, and values is not read by the call.
  if (!args.empty()) KV_TRY(Marshal(env, entry, member, constructor.name, args, values, texts));
  const jobject made = env->NewObjectA(entry.cls.cls(), member.method, values);
  if (env->ExceptionCheck()) {
    Local<jobject> dropped(env, made);
    return Thrown(env, entry.name, constructor.name);
  }
  // Passes the entry as the exact class, which is what lets CallVoid use the site's member on this
  // object.
  KV_JNI_LOCAL(made, &entry.local_type, &entry);
}

Status JniBridge::CallVoid(const AndroidSite& method, const AndroidLocal& target, AndroidArgList args) {
  if (!target) return Fail("null", method.name, "the target is null");
  if (t_scoped.open.empty()) return Fail(target.type()->class_name, method.name, kOutsideScope);
  // Comes before the reference is used: a local from an ended scope, or from another thread, must
  // not reach JNI.
  if (!ScopeOpen(t_scoped, target.scope())) {
    return Fail(target.type()->class_name, method.name, std::string("the target ") + kLocalGone);
  }
  // Made by a JNI bridge, since a scope of this thread's JNI bridges holds it.
  const auto* type = static_cast<const LocalType*>(target.type());
  const ArgKinds kinds(args);
  const jobject ref = static_cast<jobject>(target.ref());
  // The member is resolved on the object's own class: known for an object made by this bridge, else
  // asked of the VM.
  auto* exact =
      type->bridge == id_ ? static_cast<ClassEntry*>(const_cast<void*>(target.exact_class())) : nullptr;
  JNIEnv* env = KnownEnv();
  // The fast path needs both a known env and an exact class. A local answered by a method or a
  // field has only a declared type and takes the full look-up each time.
  const SiteHit* hit = env && exact ? Hit(method, kInstance, exact->name, kinds) : nullptr;
  if (!hit) {
    KV_TRY_ASSIGN(env, Env());
    ClassEntry* entry = exact;
    if (!entry) {
      KV_TRY_ASSIGN(entry, EntryOfRef(env, ref, type->class_name));
    }
    KV_TRY_ASSIGN(const Member* member, Resolve(env, *entry, method.name, kInstance, kinds));
    if (exact) {
      // Keeping the hit is sound here because Hit compares the class name, so a target of another
      // exact class at this site misses and is resolved anew.
      KV_TRY_ASSIGN(hit, Settle(method, kInstance, *entry, *member));
    } else {
      // Not kept at the site: another object there may be of another class.
      KV_TRY_ASSIGN(AndroidValue ignored, Invoke(env, *entry, *member, method.name, ref, args));
      return {};
    }
  }
  const Member& member = *hit->member;
  const ClassEntry& entry = *hit->entry;
  // The direct call below is for void methods only. Others go through Invoke, which picks the
  // right JNI function; the answer is dropped, and an object among it is freed with the scope.
  if (member.result != JType::Void) {
    KV_TRY_ASSIGN(AndroidValue ignored, Invoke(env, *hit->entry, member, method.name, ref, args));
    return {};
  }
  CallValues call_values(args.size());
  jvalue* values = call_values.data();
  CallTexts texts(env, args.size());
  KV_TRY(Marshal(env, entry, member, method.name, args, values, texts));
  env->CallVoidMethodA(ref, member.method, values);
  if (env->ExceptionCheck()) return Thrown(env, entry.name, method.name);
  return {};
}

#undef KV_JNI_LOCAL
#undef KV_JNI_SITE
#undef KV_JNI_FIND

}  // namespace kv::jni
