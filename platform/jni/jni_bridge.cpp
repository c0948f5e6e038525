#include "platform/jni/jni_bridge.h"

#include <array>
#include <cctype>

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

JType TypeOf(const std::string& java_name) {
  static const std::pair<const char*, JType> kPrimitives[] = {
      {"void", JType::Void}, {"boolean", JType::Boolean}, {"byte", JType::Byte}, {"char", JType::Char},
      {"short", JType::Short}, {"int", JType::Int}, {"long", JType::Long}, {"float", JType::Float},
      {"double", JType::Double}};
  for (const auto& [name, type] : kPrimitives) {
    if (java_name == name) return type;
  }
  return JType::Object;
}

std::string KindName(const std::string& class_name) {
  std::string kind = class_name.substr(class_name.rfind('.') + 1);
  for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return kind;
}

// Whether a result declared so may hold a Java string, which comes back as text.
bool MayBeText(const std::string& declared) {
  return declared == "java.lang.String" || declared == "java.lang.CharSequence" || declared == "java.lang.Object";
}

}  // namespace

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
  jmethodID get_loader = env->GetMethodID(activity_class.get(), "getClassLoader", "()Ljava/lang/ClassLoader;");
  KV_TRY(Check(env, "android.app.Activity", "getClassLoader"));
  Local<jobject> loader(env, env->CallObjectMethod(activity, get_loader));
  KV_TRY(Check(env, "android.app.Activity", "getClassLoader"));
  if (!loader) return Fail("android.app.Activity", "getClassLoader", "the activity has no class loader");
  bridge->loader_ = Global(env, loader.get());
  bridge->ids_ = std::move(ids);
  return bridge;
}

JniBridge::~JniBridge() = default;

Result<jclass> JniBridge::FindClass(JNIEnv* env, std::string_view class_name) {
  std::lock_guard lock(mutex_);
  KV_TRY_ASSIGN(ClassEntry * entry, Entry(env, class_name));
  return entry->cls.cls();
}

Result<JniBridge::ClassEntry*> JniBridge::Entry(JNIEnv* env, std::string_view class_name) {
  auto it = classes_.find(class_name);
  if (it != classes_.end()) return it->second.get();
  Local<jstring> name = NewText(env, class_name);
  Local<jobject> cls(env, env->CallObjectMethod(loader_.get(), ids_->load_class, name.get()));
  KV_TRY(Check(env, class_name, "<class>"));
  auto entry = std::make_unique<ClassEntry>();
  entry->name = std::string(class_name);
  entry->kind = KindName(entry->name);
  entry->cls = Global(env, cls.get());
  return classes_.emplace(entry->name, std::move(entry)).first->second.get();
}

Result<JniBridge::ClassEntry*> JniBridge::EntryOf(JNIEnv* env, JniObject& object) {
  std::lock_guard lock(mutex_);
  if (object.runtime_class) return const_cast<ClassEntry*>(static_cast<const ClassEntry*>(object.runtime_class));
  // The object's own class, which may offer more than the type it was declared as.
  Local<jclass> cls(env, env->GetObjectClass(object.ref.get()));
  Local<jstring> name(env, static_cast<jstring>(env->CallObjectMethod(cls.get(), ids_->class_name)));
  KV_TRY(Check(env, object.class_name, "getClass"));
  std::string class_name = ToUtf8(env, name.get());
  auto it = classes_.find(class_name);
  if (it == classes_.end()) {
    auto entry = std::make_unique<ClassEntry>();
    entry->name = class_name;
    entry->kind = KindName(class_name);
    entry->cls = Global(env, cls.get());
    it = classes_.emplace(class_name, std::move(entry)).first;
  }
  object.runtime_class = it->second.get();
  return it->second.get();
}

Result<const JniBridge::Member*> JniBridge::Resolve(JNIEnv* env, ClassEntry& entry, std::string_view name,
                                                    Kind kind, const AndroidArgs& args) {
  // The key: the member's name and the kinds of the arguments (overloads may differ by them).
  thread_local std::string key;
  key.assign(name);
  key.push_back(kind == Kind::Static ? '!' : '/');
  for (const AndroidValue& v : args) key.push_back(KindOf(v));
  std::lock_guard lock(mutex_);
  if (auto it = entry.members.find(key); it != entry.members.end()) return it->second.get();

  const bool ctor = kind == Kind::Constructor;
  Local<jobjectArray> candidates(env, static_cast<jobjectArray>(env->CallObjectMethod(
                                          entry.cls.get(), ctor ? ids_->get_constructors : ids_->get_methods)));
  KV_TRY(Check(env, entry.name, name));
  const jsize count = env->GetArrayLength(candidates.get());
  bool name_and_count_seen = false;
  for (jsize i = 0; i < count; ++i) {
    Local<jobject> candidate(env, env->GetObjectArrayElement(candidates.get(), i));
    KV_TRY(Check(env, entry.name, name));
    if (!ctor) {
      Local<jstring> candidate_name(env, static_cast<jstring>(env->CallObjectMethod(candidate.get(), ids_->method_name)));
      KV_TRY(Check(env, entry.name, name));
      if (ToUtf8(env, candidate_name.get()) != name) continue;
      const jint modifiers = env->CallIntMethod(candidate.get(), ids_->method_modifiers);
      KV_TRY(Check(env, entry.name, name));
      if (((modifiers & kStaticModifier) != 0) != (kind == Kind::Static)) continue;
    }
    Local<jobjectArray> params(env, static_cast<jobjectArray>(env->CallObjectMethod(
                                        candidate.get(), ctor ? ids_->ctor_params : ids_->method_params)));
    KV_TRY(Check(env, entry.name, name));
    if (static_cast<size_t>(env->GetArrayLength(params.get())) != args.size()) continue;
    name_and_count_seen = true;

    auto member = std::make_unique<Member>();
    bool fits = true;
    for (size_t p = 0; fits && p < args.size(); ++p) {
      Local<jclass> param(env, static_cast<jclass>(env->GetObjectArrayElement(params.get(), static_cast<jsize>(p))));
      KV_TRY(Check(env, entry.name, name));
      Local<jstring> param_name(env, static_cast<jstring>(env->CallObjectMethod(param.get(), ids_->class_name)));
      KV_TRY(Check(env, entry.name, name));
      const JType type = TypeOf(ToUtf8(env, param_name.get()));
      switch (KindOf(args[p])) {
        case 'n': case 'o': fits = type == JType::Object; break;
        case 'Z': fits = type == JType::Boolean; break;
        case 'I': fits = type == JType::Int || type == JType::Long || type == JType::Float || type == JType::Double; break;
        case 'J': fits = type == JType::Long || type == JType::Float || type == JType::Double; break;
        case 'D': fits = type == JType::Double; break;
        case 's': fits = type == JType::Object && env->IsAssignableFrom(ids_->string_class.cls(), param.get()); break;
      }
      member->params.push_back(type);
      member->param_classes.emplace_back(env, type == JType::Object ? param.get() : nullptr);
    }
    if (!fits) continue;
    if (!ctor) {
      Local<jclass> result(env, static_cast<jclass>(env->CallObjectMethod(candidate.get(), ids_->method_result)));
      KV_TRY(Check(env, entry.name, name));
      Local<jstring> result_name(env, static_cast<jstring>(env->CallObjectMethod(result.get(), ids_->class_name)));
      KV_TRY(Check(env, entry.name, name));
      member->result_class = ToUtf8(env, result_name.get());
      member->result = TypeOf(member->result_class);
      member->result_kind = KindName(member->result_class);
      member->result_may_be_text = MayBeText(member->result_class);
    }
    member->method = env->FromReflectedMethod(candidate.get());
    KV_TRY(Check(env, entry.name, name));
    return entry.members.emplace(key, std::move(member)).first->second.get();
  }
  const std::string what = ctor ? "public constructor" : kind == Kind::Static ? "public static method" : "public method";
  return Fail(entry.name, name,
              "no " + what + " taking " + std::to_string(args.size()) + " argument" + (args.size() == 1 ? "" : "s") +
                  (name_and_count_seen ? " of these types" : ""));
}

AndroidValue JniBridge::Wrap(JNIEnv* env, jobject local, const Member& member) {
  Local<jobject> owned(env, local);
  if (!owned) return AndroidValue{};  // a null reference is no object
  if (member.result_may_be_text && env->IsInstanceOf(owned.get(), ids_->string_class.cls())) {
    return AndroidValue(ToUtf8(env, static_cast<jstring>(owned.get())));
  }
  auto object = std::make_shared<JniObject>();
  object->class_name = member.result_class;
  object->kind = member.result_kind;
  object->ref = Global(env, owned.get());
  return AndroidValue(AndroidObject(std::move(object)));
}

Result<AndroidValue> JniBridge::Invoke(JNIEnv* env, ClassEntry& entry, const Member& member, std::string_view name,
                                       Kind kind, jobject target, const AndroidArgs& args) {
  // Arguments: numbers widened to the declared type, texts as Java strings held for the call only,
  // objects checked against the declared class (a wrong one would corrupt the VM, not throw).
  std::array<jvalue, kInlineArgs> inline_values{};
  std::vector<jvalue> more_values;
  jvalue* values = inline_values.data();
  if (args.size() > kInlineArgs) values = (more_values.resize(args.size()), more_values.data());
  std::array<Local<jstring>, kInlineArgs> inline_texts;
  std::vector<Local<jstring>> more_texts(args.size() > kInlineArgs ? args.size() : 0);
  Local<jstring>* texts = args.size() > kInlineArgs ? more_texts.data() : inline_texts.data();
  for (size_t i = 0; i < args.size(); ++i) {
    const JType type = member.params[i];
    jvalue& v = values[i];
    const AndroidValue& a = args[i];
    if (auto* b = std::get_if<bool>(&a)) {
      v.z = *b ? JNI_TRUE : JNI_FALSE;
    } else if (auto* n = std::get_if<int32_t>(&a)) {
      if (type == JType::Int) v.i = *n;
      else if (type == JType::Long) v.j = *n;
      else if (type == JType::Float) v.f = static_cast<jfloat>(*n);
      else v.d = *n;
    } else if (auto* l = std::get_if<int64_t>(&a)) {
      if (type == JType::Long) v.j = *l;
      else if (type == JType::Float) v.f = static_cast<jfloat>(*l);
      else v.d = static_cast<jdouble>(*l);
    } else if (auto* d = std::get_if<double>(&a)) {
      v.d = *d;
    } else if (auto* s = std::get_if<std::string>(&a)) {
      texts[i] = NewText(env, *s);
      KV_TRY(Check(env, entry.name, name));
      v.l = texts[i].get();
    } else if (auto* o = std::get_if<AndroidObject>(&a)) {
      auto* object = dynamic_cast<const JniObject*>(o->get());
      if (*o && !object) return Fail(entry.name, name, "argument " + std::to_string(i + 1) + " is not a Java object");
      v.l = object ? object->ref.get() : nullptr;
      if (v.l && !env->IsInstanceOf(v.l, member.param_classes[i].cls())) {
        return Fail(entry.name, name,
                    "argument " + std::to_string(i + 1) + " (" + (*o)->class_name + ") does not fit the parameter");
      }
    } else {
      v.l = nullptr;
    }
  }

  AndroidValue out;
  if (kind == Kind::Constructor) {
    Local<jobject> made(env, env->NewObjectA(entry.cls.cls(), member.method, values));
    KV_TRY(Check(env, entry.name, name));
    auto object = std::make_shared<JniObject>();
    object->class_name = entry.name;
    object->kind = entry.kind;
    object->ref = Global(env, made.get());
    object->runtime_class = &entry;
    return AndroidValue(AndroidObject(std::move(object)));
  }
  const jclass cls = entry.cls.cls();
  const jmethodID id = member.method;
#define KV_JNI_CALL(Type) (target ? env->Call##Type##MethodA(target, id, values) : env->CallStatic##Type##MethodA(cls, id, values))
  switch (member.result) {
    case JType::Void: target ? env->CallVoidMethodA(target, id, values) : env->CallStaticVoidMethodA(cls, id, values); break;
    case JType::Boolean: out = KV_JNI_CALL(Boolean) == JNI_TRUE; break;
    case JType::Byte: out = static_cast<int32_t>(KV_JNI_CALL(Byte)); break;
    case JType::Char: out = static_cast<int32_t>(KV_JNI_CALL(Char)); break;
    case JType::Short: out = static_cast<int32_t>(KV_JNI_CALL(Short)); break;
    case JType::Int: out = static_cast<int32_t>(KV_JNI_CALL(Int)); break;
    case JType::Long: out = static_cast<int64_t>(KV_JNI_CALL(Long)); break;
    case JType::Float: out = static_cast<double>(KV_JNI_CALL(Float)); break;
    case JType::Double: out = static_cast<double>(KV_JNI_CALL(Double)); break;
    case JType::Object: {
      jobject result = KV_JNI_CALL(Object);
      if (env->ExceptionCheck()) {
        Local<jobject> dropped(env, result);
        break;
      }
      out = Wrap(env, result, member);
      break;
    }
  }
#undef KV_JNI_CALL
  KV_TRY(Check(env, entry.name, name));
  return out;
}

Result<AndroidObject> JniBridge::New(const std::string& class_name, const AndroidArgs& args) {
  KV_TRY_ASSIGN(JNIEnv * env, Env());
  ClassEntry* entry = nullptr;
  {
    std::lock_guard lock(mutex_);
    KV_TRY_ASSIGN(entry, Entry(env, class_name));
  }
  KV_TRY_ASSIGN(const Member* member, Resolve(env, *entry, "<init>", Kind::Constructor, args));
  KV_TRY_ASSIGN(AndroidValue made, Invoke(env, *entry, *member, "<init>", Kind::Constructor, nullptr, args));
  return std::get<AndroidObject>(std::move(made));
}

Result<AndroidValue> JniBridge::Call(const AndroidObject& target, const std::string& method, const AndroidArgs& args) {
  auto* object = dynamic_cast<JniObject*>(target.get());
  if (!object) return Fail(target ? target->class_name : "null", method, "the target is not a Java object");
  KV_TRY_ASSIGN(JNIEnv * env, Env());
  KV_TRY_ASSIGN(ClassEntry * entry, EntryOf(env, *object));
  KV_TRY_ASSIGN(const Member* member, Resolve(env, *entry, method, Kind::Instance, args));
  return Invoke(env, *entry, *member, method, Kind::Instance, object->ref.get(), args);
}

Result<AndroidValue> JniBridge::CallStatic(const std::string& class_name, const std::string& method,
                                           const AndroidArgs& args) {
  KV_TRY_ASSIGN(JNIEnv * env, Env());
  ClassEntry* entry = nullptr;
  {
    std::lock_guard lock(mutex_);
    KV_TRY_ASSIGN(entry, Entry(env, class_name));
  }
  KV_TRY_ASSIGN(const Member* member, Resolve(env, *entry, method, Kind::Static, args));
  return Invoke(env, *entry, *member, method, Kind::Static, nullptr, args);
}

Result<AndroidValue> JniBridge::GetStatic(const std::string& class_name, const std::string& field) {
  KV_TRY_ASSIGN(JNIEnv * env, Env());
  const Member* member = nullptr;
  ClassEntry* entry = nullptr;
  {
    std::lock_guard lock(mutex_);
    KV_TRY_ASSIGN(entry, Entry(env, class_name));
    const std::string key = "field:" + field;
    auto it = entry->members.find(key);
    if (it == entry->members.end()) {
      Local<jstring> name = NewText(env, field);
      Local<jobject> reflected(env, env->CallObjectMethod(entry->cls.get(), ids_->get_field, name.get()));
      KV_TRY(Check(env, class_name, field));
      const jint modifiers = env->CallIntMethod(reflected.get(), ids_->field_modifiers);
      KV_TRY(Check(env, class_name, field));
      if ((modifiers & kStaticModifier) == 0) return Fail(class_name, field, "the field is not static");
      Local<jclass> type(env, static_cast<jclass>(env->CallObjectMethod(reflected.get(), ids_->field_type)));
      KV_TRY(Check(env, class_name, field));
      Local<jstring> type_name(env, static_cast<jstring>(env->CallObjectMethod(type.get(), ids_->class_name)));
      KV_TRY(Check(env, class_name, field));
      auto made = std::make_unique<Member>();
      made->result_class = ToUtf8(env, type_name.get());
      made->result = TypeOf(made->result_class);
      made->result_kind = KindName(made->result_class);
      made->result_may_be_text = MayBeText(made->result_class);
      made->field = env->FromReflectedField(reflected.get());
      KV_TRY(Check(env, class_name, field));
      it = entry->members.emplace(key, std::move(made)).first;
    }
    member = it->second.get();
  }
  const jclass cls = entry->cls.cls();
  const jfieldID id = member->field;
  AndroidValue out;
  switch (member->result) {
    case JType::Void: break;
    case JType::Boolean: out = env->GetStaticBooleanField(cls, id) == JNI_TRUE; break;
    case JType::Byte: out = static_cast<int32_t>(env->GetStaticByteField(cls, id)); break;
    case JType::Char: out = static_cast<int32_t>(env->GetStaticCharField(cls, id)); break;
    case JType::Short: out = static_cast<int32_t>(env->GetStaticShortField(cls, id)); break;
    case JType::Int: out = static_cast<int32_t>(env->GetStaticIntField(cls, id)); break;
    case JType::Long: out = static_cast<int64_t>(env->GetStaticLongField(cls, id)); break;
    case JType::Float: out = static_cast<double>(env->GetStaticFloatField(cls, id)); break;
    case JType::Double: out = env->GetStaticDoubleField(cls, id); break;
    case JType::Object: {
      jobject value = env->GetStaticObjectField(cls, id);
      if (env->ExceptionCheck()) {
        Local<jobject> dropped(env, value);
        break;
      }
      out = Wrap(env, value, *member);
      break;
    }
  }
  KV_TRY(Check(env, class_name, field));
  return out;
}

}  // namespace kv::jni
