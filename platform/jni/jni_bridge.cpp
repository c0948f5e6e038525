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
constexpr size_t kInlineArgs = 8;

// One letter per kind of argument value, the key of a resolved overload.
char KindOf(const AndroidValue& v) {
  static constexpr char kKinds[] = {'n', 'Z', 'I', 'J', 'D', 's', 'o'};
  return kKinds[v.index()];
}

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
  static auto* names = new std::unordered_set<std::string, JniBridge::TextHash, std::equal_to<>>();
  std::lock_guard lock(mutex);
  auto it = names->find(text);
  if (it == names->end()) it = names->emplace(text).first;
  return *it;
}

std::string_view KindName(std::string_view class_name) {
  std::string kind(class_name.substr(class_name.rfind('.') + 1));
  for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Intern(kind);
}

// Equal texts, compared in place: the names of the recent hits are short, and a call into memcmp costs
// more than comparing them.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  size_t n = a.size();
  for (; n >= 8; n -= 8, p += 8, q += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, p, 8);
    std::memcpy(&y, q, 8);
    if (x != y) return false;
  }
  for (; n > 0; --n) {
    if (*p++ != *q++) return false;
  }
  return true;
}

bool Matches(const JniBridge::Member& m, std::string_view name, char call, const AndroidArgs& args) {
  if (m.call != call || m.arg_kinds.size() != args.size() || !SameText(m.name, name)) return false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (m.arg_kinds[i] != KindOf(args[i])) return false;
  }
  return true;
}

template <class T, class Pred>
T* FindRecent(const JniBridge::Recent<T>& recent, Pred pred) {
  for (const auto& slot : recent.slots) {
    T* hit = slot.load(std::memory_order_acquire);
    if (!hit) return nullptr;  // slots fill in order
    if (pred(*hit)) return hit;
  }
  return nullptr;
}

std::atomic<uint64_t> g_next_bridge{1};

// The objects made on this thread while a call scope is open, oldest first, and where each open scope
// begins among them. They are the scope's until it ends (their handles do not free them meanwhile).
struct ScopedObjects {
  std::vector<JniObject*> made;
  std::vector<size_t> marks;
  // Objects let go at the end of a scope, given out again by the next ones: a send then costs no
  // allocation. No handle holds them.
  std::vector<JniObject*> spare;
  ~ScopedObjects() {
    for (JniObject* object : spare) delete object;
  }
};
constexpr size_t kSpareObjects = 16;
thread_local ScopedObjects t_scoped;

void EnterCallScope() {
  t_scoped.marks.push_back(t_scoped.made.size());
}

// The objects of the scope that ends: those no handle holds are let go; the others stay local for the
// enclosing scope, or become global when this was the outermost one (their last handle frees them
// then).
void LeaveCallScope() {
  ScopedObjects& t = t_scoped;
  if (t.marks.empty()) return;
  const size_t start = t.marks.back();
  t.marks.pop_back();
  if (t.made.size() == start) return;
  JNIEnv* env = KnownEnv();  // set, since this thread made them
  if (!env) {
    Result<JNIEnv*> attached = Env();
    if (!attached) return;
    env = *attached;
  }
  const bool outermost = t.marks.empty();
  size_t kept = start;
  for (size_t i = start; i < t.made.size(); ++i) {
    JniObject* object = t.made[i];
    if (object->Handles() == 0) {
      object->DropLocal(env);
      if (t.spare.size() < kSpareObjects) {
        t.spare.push_back(object);
      } else {
        delete object;
      }
    } else if (outermost) {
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
  return data && typeid(*data) == typeid(JniObject) ? static_cast<Object*>(data) : nullptr;
}

constexpr char kInstance = '/';
constexpr char kStatic = '!';
constexpr char kField = '.';

constexpr std::string_view kConstructor = "<init>";

// The error of a call that failed in Java: the pending exception, described and cleared.
Error Thrown(JNIEnv* env, std::string_view class_name, std::string_view member) {
  Status thrown = Check(env, class_name, member);
  if (!thrown) return std::move(thrown).error();
  return Fail(class_name, member, "failed without an exception");
}

// The Java strings made for one call's arguments, deleted when the call is done.
class CallTexts {
 public:
  CallTexts(JNIEnv* env, size_t count) : env_(env) {
    if (count > kInlineArgs) more_.resize(count);
  }
  ~CallTexts() {
    jstring* texts = more_.empty() ? inline_ : more_.data();
    for (size_t i = 0; i < count_; ++i) env_->DeleteLocalRef(texts[i]);
  }
  CallTexts(const CallTexts&) = delete;
  CallTexts& operator=(const CallTexts&) = delete;
  jstring Add(Local<jstring> text) {
    if (!text) return nullptr;
    jstring* texts = more_.empty() ? inline_ : more_.data();
    return texts[count_++] = text.release();
  }

 private:
  JNIEnv* env_;
  size_t count_ = 0;
  jstring inline_[kInlineArgs];
  std::vector<jstring> more_;
};

// Why an object made in a call scope that is still open on another thread cannot be used here.
constexpr const char* kBoundElsewhere = "is bound to the thread that made it until its call scope ends";

// Whether a result declared so may hold a Java string, which comes back as text.
bool MayBeText(std::string_view declared) {
  return declared == "java.lang.String" || declared == "java.lang.CharSequence" ||
         declared == "java.lang.Object";
}

}  // namespace

void JniObject::AdoptLocal(JNIEnv* env, jobject local) {
  local_ = local;
  owner_.store(env, std::memory_order_release);
}

void JniObject::AdoptGlobal(JNIEnv* env, jobject local) {
  global_ = Global(env, local);
  env->DeleteLocalRef(local);
}

void JniObject::Promote(JNIEnv* env) {
  global_ = Global(env, local_);
  env->DeleteLocalRef(std::exchange(local_, nullptr));
  owner_.store(nullptr, std::memory_order_release);  // publishes global_ to other threads
}

void JniObject::Unused() {
  if (!IsLocal()) delete this;
}

void JniObject::DropLocal(JNIEnv* env) {
  env->DeleteLocalRef(std::exchange(local_, nullptr));
  owner_.store(nullptr, std::memory_order_relaxed);
}

CallScope::CallScope() {
  EnterCallScope();
}
CallScope::~CallScope() {
  LeaveCallScope();
}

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
  Local<jclass> activity_class(env, env->GetObjectClass(activity));
  jmethodID get_loader =
      env->GetMethodID(activity_class.get(), "getClassLoader", "()Ljava/lang/ClassLoader;");
  KV_TRY(Check(env, "android.app.Activity", "getClassLoader"));
  Local<jobject> loader(env, env->CallObjectMethod(activity, get_loader));
  KV_TRY(Check(env, "android.app.Activity", "getClassLoader"));
  if (!loader) return Fail("android.app.Activity", "getClassLoader", "the activity has no class loader");
  bridge->loader_ = Global(env, loader.get());
  bridge->ids_ = std::move(ids);
  return bridge;
}

JniBridge::JniBridge() : id_(g_next_bridge.fetch_add(1)) {}
JniBridge::~JniBridge() = default;

Result<jclass> JniBridge::FindClass(JNIEnv* env, std::string_view class_name) {
  KV_TRY_ASSIGN(ClassEntry * entry, Entry(env, class_name));
  return entry->cls.cls();
}

JniBridge::ClassEntry* JniBridge::RecentEntry(std::string_view class_name) {
  return FindRecent(recent_classes_, [&](const ClassEntry& e) { return SameText(e.name, class_name); });
}

const JniBridge::Member* JniBridge::RecentMember(const ClassEntry& entry, std::string_view name, char call,
                                                 const AndroidArgs& args) {
  return FindRecent(entry.recent, [&](const Member& m) { return Matches(m, name, call, args); });
}

Status JniBridge::Find(Target& target, std::string_view class_name, std::string_view name, char call,
                       const AndroidArgs& args) {
  KV_TRY_ASSIGN(target.env, Env());
  KV_TRY_ASSIGN(target.entry, Entry(target.env, class_name));
  KV_TRY_ASSIGN(target.member, Resolve(target.env, *target.entry, name, call, args));
  return {};
}

Result<JniBridge::ClassEntry*> JniBridge::Entry(JNIEnv* env, std::string_view class_name) {
  if (ClassEntry* hit = RecentEntry(class_name)) return hit;
  std::lock_guard lock(mutex_);
  auto it = classes_.find(class_name);
  if (it == classes_.end()) {
    Local<jstring> name = NewText(env, class_name);
    Local<jobject> cls(env, env->CallObjectMethod(loader_.get(), ids_->load_class, name.get()));
    KV_TRY(Check(env, class_name, "<class>"));
    auto entry = std::make_unique<ClassEntry>();
    entry->name = Intern(class_name);
    entry->kind = KindName(entry->name);
    entry->cls = Global(env, cls.get());
    it = classes_.emplace(std::string(class_name), std::move(entry)).first;
  }
  recent_classes_.Publish(it->second.get());
  return it->second.get();
}

Result<JniBridge::ClassEntry*> JniBridge::EntryOf(JNIEnv* env, JniObject& object, jobject ref) {
  const bool ours = object.bridge == id_;
  if (const void* known = ours ? object.runtime_class.load(std::memory_order_acquire) : nullptr) {
    return const_cast<ClassEntry*>(static_cast<const ClassEntry*>(known));
  }
  std::lock_guard lock(mutex_);
  // The object's own class, which may offer more than the type it was declared as.
  Local<jclass> cls(env, env->GetObjectClass(ref));
  Local<jstring> name(env, static_cast<jstring>(env->CallObjectMethod(cls.get(), ids_->class_name)));
  KV_TRY(Check(env, object.class_name, "getClass"));
  std::string class_name = ToUtf8(env, name.get());
  auto it = classes_.find(class_name);
  if (it == classes_.end()) {
    auto entry = std::make_unique<ClassEntry>();
    entry->name = Intern(class_name);
    entry->kind = KindName(class_name);
    entry->cls = Global(env, cls.get());
    it = classes_.emplace(class_name, std::move(entry)).first;
  }
  if (ours) object.runtime_class.store(it->second.get(), std::memory_order_release);
  return it->second.get();
}

Result<const JniBridge::Member*> JniBridge::Resolve(JNIEnv* env, ClassEntry& entry, std::string_view name,
                                                    char call, const AndroidArgs& args) {
  if (const Member* hit = RecentMember(entry, name, call, args)) return hit;
  // The key: the member's name, the kind of call and the kinds of the arguments (overloads may
  // differ by them).
  std::string key(name);
  key.push_back(call);
  for (const AndroidValue& v : args) key.push_back(KindOf(v));
  std::lock_guard lock(mutex_);
  auto it = entry.members.find(key);
  if (it == entry.members.end()) {
    Result<std::unique_ptr<Member>> made =
        call == kField ? ReflectField(env, entry, name) : Reflect(env, entry, name, call, args);
    if (!made) return made.error();
    (*made)->name = std::string(name);
    (*made)->call = call;
    (*made)->arg_kinds = key.substr(name.size() + 1);
    it = entry.members.emplace(std::move(key), std::move(*made)).first;
  }
  entry.recent.Publish(it->second.get());
  return it->second.get();
}

void JniBridge::Describe(JNIEnv* env, Member& member, jclass type, std::string type_name) {
  member.result = TypeOf(type_name);
  member.result_class = Intern(type_name);
  member.result_kind = KindName(type_name);
  member.result_may_be_text = MayBeText(type_name);
  if (member.result == JType::Object) member.result_type = Global(env, type);
}

Result<std::unique_ptr<JniBridge::Member>> JniBridge::Reflect(JNIEnv* env, ClassEntry& entry,
                                                              std::string_view name, char call,
                                                              const AndroidArgs& args) {
  const bool ctor = name == kConstructor;
  Local<jobjectArray> candidates(
      env, static_cast<jobjectArray>(
               env->CallObjectMethod(entry.cls.get(), ctor ? ids_->get_constructors : ids_->get_methods)));
  KV_TRY(Check(env, entry.name, name));
  const jsize count = env->GetArrayLength(candidates.get());
  bool name_and_count_seen = false;
  for (jsize i = 0; i < count; ++i) {
    Local<jobject> candidate(env, env->GetObjectArrayElement(candidates.get(), i));
    KV_TRY(Check(env, entry.name, name));
    if (!ctor) {
      Local<jstring> candidate_name(
          env, static_cast<jstring>(env->CallObjectMethod(candidate.get(), ids_->method_name)));
      KV_TRY(Check(env, entry.name, name));
      if (ToUtf8(env, candidate_name.get()) != name) continue;
      const jint modifiers = env->CallIntMethod(candidate.get(), ids_->method_modifiers);
      KV_TRY(Check(env, entry.name, name));
      if (((modifiers & kStaticModifier) != 0) != (call == kStatic)) continue;
    }
    Local<jobjectArray> params(env, static_cast<jobjectArray>(env->CallObjectMethod(
                                        candidate.get(), ctor ? ids_->ctor_params : ids_->method_params)));
    KV_TRY(Check(env, entry.name, name));
    if (static_cast<size_t>(env->GetArrayLength(params.get())) != args.size()) continue;
    name_and_count_seen = true;

    auto member = std::make_unique<Member>();
    bool fits = true;
    for (size_t p = 0; fits && p < args.size(); ++p) {
      Local<jclass> param(
          env, static_cast<jclass>(env->GetObjectArrayElement(params.get(), static_cast<jsize>(p))));
      KV_TRY(Check(env, entry.name, name));
      Local<jstring> param_name(env,
                                static_cast<jstring>(env->CallObjectMethod(param.get(), ids_->class_name)));
      KV_TRY(Check(env, entry.name, name));
      const JType type = TypeOf(ToUtf8(env, param_name.get()));
      switch (KindOf(args[p])) {
        case 'n':
        case 'o':
          fits = type == JType::Object;
          break;
        case 'Z':
          fits = type == JType::Boolean;
          break;
        case 'I':
          fits = type == JType::Int || type == JType::Long || type == JType::Float || type == JType::Double;
          break;
        case 'J':
          fits = type == JType::Long || type == JType::Float || type == JType::Double;
          break;
        case 'D':
          fits = type == JType::Double;
          break;
        case 's':
          fits = type == JType::Object && env->IsAssignableFrom(ids_->string_class.cls(), param.get());
          break;
      }
      member->params.push_back(type);
      member->param_classes.emplace_back(env, type == JType::Object ? param.get() : nullptr);
    }
    if (!fits) continue;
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
    member->method = env->FromReflectedMethod(candidate.get());
    KV_TRY(Check(env, entry.name, name));
    return member;
  }
  const std::string what = ctor              ? "public constructor"
                           : call == kStatic ? "public static method"
                                             : "public method";
  return Fail(entry.name, name,
              "no " + what + " taking " + std::to_string(args.size()) + " argument" +
                  (args.size() == 1 ? "" : "s") + (name_and_count_seen ? " of these types" : ""));
}

Result<std::unique_ptr<JniBridge::Member>> JniBridge::ReflectField(JNIEnv* env, ClassEntry& entry,
                                                                   std::string_view field) {
  Local<jstring> name = NewText(env, field);
  Local<jobject> reflected(env, env->CallObjectMethod(entry.cls.get(), ids_->get_field, name.get()));
  KV_TRY(Check(env, entry.name, field));
  const jint modifiers = env->CallIntMethod(reflected.get(), ids_->field_modifiers);
  KV_TRY(Check(env, entry.name, field));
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
  const bool in_scope = !scoped.marks.empty();
  JniObject* object;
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
  object->runtime_class.store(runtime_class, std::memory_order_relaxed);
  object->bridge = id_;
  if (in_scope) {
    object->AdoptLocal(env, local);
    scoped.made.push_back(object);
  } else {
    object->AdoptGlobal(env, local);
  }
  return AndroidObject(object);
}

void JniBridge::KeepText(JNIEnv* env, TextSlot& slot, const std::string& text, jstring local) {
  // Short texts only, and a few changes per parameter: a parameter that takes ever new texts (a
  // user's answer) is not worth a global reference each.
  constexpr size_t kLongestKept = 64;
  constexpr int kChanges = 4;
  if (text.size() > kLongestKept || slot.changes.load(std::memory_order_relaxed) >= kChanges) return;
  std::lock_guard lock(mutex_);
  if (slot.changes.fetch_add(1, std::memory_order_relaxed) >= kChanges) return;
  auto kept = std::make_unique<KeptText>(KeptText{text, Global(env, local)});
  slot.kept.store(kept.get(), std::memory_order_release);
  kept_texts_.push_back(std::move(kept));
}

// Takes over `local`.
AndroidValue JniBridge::Wrap(JNIEnv* env, jobject local, const Member& member) {
  if (!local) return AndroidValue{};  // a null reference is no object
  if (member.result_may_be_text && env->IsInstanceOf(local, ids_->string_class.cls())) {
    Local<jstring> text(env, static_cast<jstring>(local));
    return AndroidValue(ToUtf8(env, text.get()));
  }
  return AndroidValue(
      MakeObject(env, local, member.result_class, member.result_kind, member.result_type.cls()));
}

Result<AndroidValue> JniBridge::Invoke(JNIEnv* env, ClassEntry& entry, const Member& member,
                                       std::string_view name, jobject target, const AndroidArgs& args) {
  // Arguments: numbers widened to the declared type, texts as Java strings held for the call only,
  // objects checked against the declared class (a wrong one would corrupt the VM, not throw). Every
  // slot is written before the call, so none is cleared first.
  jvalue inline_values[kInlineArgs];
  std::vector<jvalue> more_values;
  jvalue* values = inline_values;
  if (args.size() > kInlineArgs) values = (more_values.resize(args.size()), more_values.data());
  CallTexts texts(env, args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const JType type = member.params[i];
    jvalue& v = values[i];
    const AndroidValue& a = args[i];
    if (auto* s = std::get_if<std::string>(&a)) {
      TextSlot& slot = member.texts[i];
      const KeptText* kept = slot.kept.load(std::memory_order_acquire);
      if (kept && kept->text == *s) {
        v.l = kept->ref.get();
      } else {
        v.l = texts.Add(NewText(env, *s));
        if (!v.l) return Thrown(env, entry.name, name);
        KeepText(env, slot, *s, static_cast<jstring>(v.l));
      }
    } else if (auto* o = std::get_if<AndroidObject>(&a)) {
      const JniObject* object = JavaObjectOf(static_cast<const AndroidObjectData*>(o->get()));
      if (*o && !object)
        return Fail(entry.name, name, "argument " + std::to_string(i + 1) + " is not a Java object");
      v.l = object ? object->Ref(env) : nullptr;
      if (object && !v.l) {
        return Fail(entry.name, name,
                    "argument " + std::to_string(i + 1) + " (" + std::string(object->class_name) + ") " +
                        kBoundElsewhere);
      }
      // An object of a declared class that fits the parameter always fits (Java's typing), so the
      // check is made once per parameter and declared class.
      const jclass declared = object && object->bridge == id_ ? object->declared : nullptr;
      std::atomic<jclass>& known = member.fits[i];
      if (v.l && (!declared || known.load(std::memory_order_relaxed) != declared)) {
        const jclass param = member.param_classes[i].cls();
        if (!env->IsInstanceOf(v.l, param)) {
          return Fail(entry.name, name,
                      "argument " + std::to_string(i + 1) + " (" + std::string((*o)->class_name) +
                          ") does not fit the parameter");
        }
        if (declared && env->IsAssignableFrom(declared, param))
          known.store(declared, std::memory_order_relaxed);
      }
    } else if (auto* b = std::get_if<bool>(&a)) {
      v.z = *b ? JNI_TRUE : JNI_FALSE;
    } else if (auto* n = std::get_if<int32_t>(&a)) {
      if (type == JType::Int)
        v.i = *n;
      else if (type == JType::Long)
        v.j = *n;
      else if (type == JType::Float)
        v.f = static_cast<jfloat>(*n);
      else
        v.d = *n;
    } else if (auto* l = std::get_if<int64_t>(&a)) {
      if (type == JType::Long)
        v.j = *l;
      else if (type == JType::Float)
        v.f = static_cast<jfloat>(*l);
      else
        v.d = static_cast<jdouble>(*l);
    } else if (auto* d = std::get_if<double>(&a)) {
      v.d = *d;
    } else {
      v.l = nullptr;
    }
  }

  const jclass cls = entry.cls.cls();
  const jmethodID id = member.method;
  if (member.constructor) {
    const jobject made = env->NewObjectA(cls, id, values);
    if (env->ExceptionCheck()) {
      Local<jobject> dropped(env, made);
      return Thrown(env, entry.name, name);
    }
    return AndroidValue(MakeObject(env, made, entry.name, entry.kind, cls, &entry));
  }
  // One exception check after the call, whatever it answers.
  AndroidValue out;
  jobject result = nullptr;
#define KV_JNI_CALL(Type) \
  (target ? env->Call##Type##MethodA(target, id, values) : env->CallStatic##Type##MethodA(cls, id, values))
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
  if (env->ExceptionCheck()) {
    Local<jobject> dropped(env, result);
    return Thrown(env, entry.name, name);
  }
  if (member.result == JType::Object) return Wrap(env, result, member);
  return out;
}

// The class and member of a call, from the recent hits without a lock or a Result in between when
// they are there (a send's every call), else looked up in full.
#define KV_JNI_FIND(target, class_name, name, call, args)                          \
  Target target{KnownEnv(), nullptr, nullptr};                                     \
  if (target.env) target.entry = RecentEntry(class_name);                          \
  if (target.entry) target.member = RecentMember(*target.entry, name, call, args); \
  if (!target.member) KV_TRY(Find(target, class_name, name, call, args))

Result<AndroidObject> JniBridge::New(std::string_view class_name, const AndroidArgs& args) {
  KV_JNI_FIND(t, class_name, kConstructor, kInstance, args);
  KV_TRY_ASSIGN(AndroidValue made, Invoke(t.env, *t.entry, *t.member, kConstructor, nullptr, args));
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
  const jobject ref = object->Ref(env);
  if (!ref) return Fail(object->class_name, method, std::string("the target ") + kBoundElsewhere);
  auto* entry =
      object->bridge == id_
          ? static_cast<ClassEntry*>(const_cast<void*>(object->runtime_class.load(std::memory_order_acquire)))
          : nullptr;
  const Member* member = entry ? RecentMember(*entry, method, kInstance, args) : nullptr;
  if (!member) {
    KV_TRY_ASSIGN(entry, EntryOf(env, *object, ref));
    KV_TRY_ASSIGN(member, Resolve(env, *entry, method, kInstance, args));
  }
  return Invoke(env, *entry, *member, method, ref, args);
}

Result<AndroidValue> JniBridge::CallStatic(std::string_view class_name, std::string_view method,
                                           const AndroidArgs& args) {
  KV_JNI_FIND(t, class_name, method, kStatic, args);
  return Invoke(t.env, *t.entry, *t.member, method, nullptr, args);
}

Result<AndroidValue> JniBridge::GetStatic(std::string_view class_name, std::string_view field) {
  KV_JNI_FIND(t, class_name, field, kField, AndroidArgs());
  JNIEnv* const env = t.env;
  const Member* const member = t.member;
  const jclass cls = t.entry->cls.cls();
  const jfieldID id = member->field;
  AndroidValue out;
  jobject value = nullptr;
  switch (member->result) {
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

#undef KV_JNI_FIND

}  // namespace kv::jni
