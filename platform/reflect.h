// The one table per component class that lists its bindable operations and inspectable fields.
// The same table serves controls bound in the scene, delayed calls by name, the scenario runner's
// `invoke` and `dump`.
//
//   KV_REFLECT(SceneDispatcher,
//     t.Field("WarningPanel", &SceneDispatcher::WarningPanel);
//     t.Op("dispatchSceneTo", &SceneDispatcher::dispatchSceneTo);)
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/type_traits.h"

namespace kv {

using Json = nlohmann::ordered_json;
class Component;

// A read-only, lazily walked view of one value: its printable value, its members, its elements.
struct Inspector {
  std::function<Json()> value;
  std::function<std::optional<Inspector>(std::string_view)> member;  // null: no members
  std::function<std::optional<Inspector>(size_t)> element;           // null: not a list
  Component* component = nullptr;  // set when the value is a widget, so input can reach it
};

// Enumerations print by name when they specialise this.
template <class E>
struct EnumNames {
  static constexpr bool kDefined = false;
};
#define KV_ENUM_NAMES(E, ...)                                         \
  template <>                                                         \
  struct kv::EnumNames<E> {                                           \
    static constexpr bool kDefined = true;                            \
    static std::vector<std::string> Names() { return {__VA_ARGS__}; } \
  };

template <class T>
Inspector Inspect(const T& value);
Inspector InspectJson(Json value);
Inspector InspectNull();

// Implemented by types that have their own inspector (widgets, objects).
class Inspectable {
 public:
  virtual ~Inspectable() = default;
  virtual Inspector MakeInspector() const = 0;
};

// An operation callable by name with JSON arguments (empty for parameterless operations).
using OpFn = std::function<Status(void* self, const Json& args)>;

namespace detail {

template <class A>
bool ArgFromJson(const Json& j, A& out) {
  using D = std::decay_t<A>;
  if constexpr (std::is_same_v<D, bool>) {
    if (!j.is_boolean()) return false;
    out = j.get<bool>();
  } else if constexpr (std::is_enum_v<D>) {
    if (!j.is_number_integer()) return false;
    out = static_cast<D>(j.get<int64_t>());
  } else if constexpr (std::is_integral_v<D>) {
    if (!j.is_number_integer()) return false;
    const auto v = j.get<int64_t>();
    if (v < std::numeric_limits<D>::min() || v > std::numeric_limits<D>::max()) return false;
    out = static_cast<D>(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    if (!j.is_number()) return false;
    out = j.get<D>();
  } else if constexpr (std::is_same_v<D, std::string>) {
    if (!j.is_string()) return false;
    out = j.get<std::string>();
  } else {
    static_assert(sizeof(D) == 0, "unsupported operation argument type");
  }
  return true;
}

template <class C, class... A, size_t... I>
Status CallWithJson(C* self, void (C::*fn)(A...), const Json& args, std::index_sequence<I...>) {
  if (sizeof...(A) != (args.is_array() ? args.size() : 0)) {
    return Error("expects " + std::to_string(sizeof...(A)) + " argument(s)");
  }
  std::tuple<std::decay_t<A>...> values;
  bool ok = true;
  ((ok = ok && ArgFromJson(args[I], std::get<I>(values))), ...);
  if (!ok) return Error("argument of the wrong type");
  (self->*fn)(std::get<I>(values)...);
  return {};
}

}  // namespace detail

class ReflectionTable {
 public:
  using Getter = std::function<Inspector(const void*)>;
  using Setter = std::function<bool(void*, const Json&)>;
  using Accepts = std::function<bool(const Json&)>;  // would the setter take this value?

  explicit ReflectionTable(std::string class_name) : class_name_(std::move(class_name)) {}

  void AddField(std::string name, Getter get, Setter set, Accepts accepts = nullptr) {
    fields_.push_back({std::move(name), std::move(get), std::move(set), std::move(accepts)});
  }
  void AddOp(std::string name, OpFn op) { ops_[std::move(name)] = std::move(op); }

  // `self` is always the address of the object whose class declared the table.
  // Sets a plain field (number, text, flag, enumeration) from JSON; false when absent or mistyped.
  bool SetField(void* self, std::string_view name, const Json& value) const {
    for (const auto& f : fields_) {
      if (f.name == name) return f.set && f.set(self, value);
    }
    return false;
  }
  // Whether SetField would take the value, asked without an object (checking a scenario before it runs).
  bool CanSetField(std::string_view name, const Json& value) const {
    for (const auto& f : fields_) {
      if (f.name == name) return f.accepts && f.accepts(value);
    }
    return false;
  }
  bool HasField(std::string_view name) const {
    for (const auto& f : fields_) {
      if (f.name == name) return true;
    }
    return false;
  }
  const std::string& class_name() const { return class_name_; }
  const OpFn* FindOp(std::string_view name) const {
    auto it = ops_.find(name);
    return it == ops_.end() ? nullptr : &it->second;
  }
  std::optional<Inspector> FindField(const void* self, std::string_view name) const {
    for (const auto& f : fields_) {
      if (f.name == name) return f.get(self);
    }
    return std::nullopt;
  }
  // All fields, one level deep; nested components and widgets print as their own objects.
  Json AllFields(const void* self) const {
    Json out = Json::object();
    for (const auto& f : fields_) out[f.name] = f.get(self).value();
    return out;
  }

 private:
  struct FieldEntry {
    std::string name;
    Getter get;
    Setter set;
    Accepts accepts;
  };
  std::string class_name_;
  std::vector<FieldEntry> fields_;
  std::map<std::string, OpFn, std::less<>> ops_;
};

// Fills a table for `Owner`; member pointers may name members of Owner's bases.
template <class Owner>
class TableBuilder {
 public:
  explicit TableBuilder(ReflectionTable& table) : table_(table) {}

  template <class C, class F>
  void Field(const std::string& name, F C::*field) {
    ReflectionTable::Setter set;
    ReflectionTable::Accepts accepts;
    if constexpr (std::is_arithmetic_v<F> || std::is_same_v<F, std::string> || std::is_enum_v<F>) {
      set = [field](void* self, const Json& value) {
        return detail::ArgFromJson(value, static_cast<Owner*>(self)->*field);
      };
      accepts = [](const Json& value) {
        F scratch{};
        return detail::ArgFromJson(value, scratch);
      };
    }
    table_.AddField(name, [field](const void* self) { return Inspect(static_cast<const Owner*>(self)->*field); },
                    std::move(set), std::move(accepts));
  }
  // A computed field, e.g. a property with a getter taking the owner.
  template <class C = Owner, class Fn>
  void Computed(const std::string& name, Fn getter) {
    table_.AddField(name,
                    [getter](const void* self) {
                      auto v = getter(*static_cast<const Owner*>(self));
                      if constexpr (std::is_pointer_v<decltype(v)>) {
                        return Inspect(v);
                      } else {
                        return InspectJson(Json(Inspect(v).value()));  // the value is a temporary
                      }
                    },
                    nullptr);
  }
  template <class C, class... A>
  void Op(const std::string& name, void (C::*fn)(A...)) {
    table_.AddOp(name, [fn](void* self, const Json& args) {
      C* target = static_cast<Owner*>(self);
      return detail::CallWithJson(target, fn, args, std::index_sequence_for<A...>{});
    });
  }

 private:
  ReflectionTable& table_;
};

// Models (plain classes with their own fields) declare their table with this; `t` is the table
// being filled, `Self` the class.
#define KV_REFLECT_MODEL(Class, ...)                                                \
  static const ::kv::ReflectionTable& StaticReflection() {                         \
    static const ::kv::ReflectionTable table = [] {                                \
      ::kv::ReflectionTable table(#Class);                                         \
      ::kv::TableBuilder<Class> t(table);                                          \
      using Self [[maybe_unused]] = Class;                                         \
      __VA_ARGS__                                                                  \
      return table;                                                                \
    }();                                                                           \
    return table;                                                                  \
  }

// Every component class of the program, by name, before any scene exists (to check a scenario's
// field values before it runs). Classes register themselves through KV_REFLECT.
using TableFn = const ReflectionTable& (*)();
bool RegisterComponentTable(const char* class_name, TableFn table);
std::vector<const ReflectionTable*> ComponentTables(std::string_view class_name);

// Components declare theirs with this: the same table, also reached through the virtual reflection().
// reflection() uses the registration, so it is made in every program that can create the class.
#define KV_REFLECT(Class, ...)                                                      \
  KV_REFLECT_MODEL(Class, __VA_ARGS__)                                             \
  const ::kv::ReflectionTable& reflection() const override {                       \
    (void)kv_table_registered_;                                                    \
    return StaticReflection();                                                     \
  }                                                                                \
  static inline const bool kv_table_registered_ = ::kv::RegisterComponentTable(#Class, &StaticReflection);

template <class T>
concept HasStaticReflection = requires { T::StaticReflection(); };

template <class T>
concept JsonRecord = requires(const T& t) { ToJson(t); };

template <class T>
Inspector InspectPointer(const T* p) {
  if (!p) return InspectNull();
  return Inspect(*p);
}

template <class T>
Inspector Inspect(const T& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_pointer_v<D>) {
    return InspectPointer(value);
  } else if constexpr (IsSharedPtr<D>::value || IsOptional<D>::value) {
    return value ? Inspect(*value) : InspectNull();
  } else if constexpr (std::is_base_of_v<Inspectable, D>) {
    return value.MakeInspector();
  } else if constexpr (std::is_base_of_v<Component, D>) {
    // Components go through their own class's table, whatever the static type of the reference.
    const D* self = &value;
    Inspector in;
    in.component = const_cast<D*>(self);  // so a step can reach a component held in a field
    in.value = [self] { return self->reflection().AllFields(self->reflected()); };
    in.member = [self](std::string_view name) { return self->reflection().FindField(self->reflected(), name); };
    return in;
  } else if constexpr (HasStaticReflection<D>) {
    const D* self = &value;
    Inspector in;
    in.value = [self] { return D::StaticReflection().AllFields(self); };
    in.member = [self](std::string_view name) { return D::StaticReflection().FindField(self, name); };
    return in;
  } else if constexpr (IsVector<D>::value) {
    const D* list = &value;
    Inspector in;
    in.value = [list] {
      Json out = Json::array();
      for (const auto& item : *list) out.push_back(Inspect(item).value());
      return out;
    };
    in.element = [list](size_t i) -> std::optional<Inspector> {
      if (i >= list->size()) return std::nullopt;
      return Inspect((*list)[i]);
    };
    return in;
  } else if constexpr (std::is_enum_v<D>) {
    if constexpr (EnumNames<D>::kDefined) {
      const auto names = EnumNames<D>::Names();
      const auto i = static_cast<size_t>(value);
      return InspectJson(i < names.size() ? Json(names[i]) : Json(static_cast<int64_t>(value)));
    } else {
      return InspectJson(static_cast<int64_t>(value));
    }
  } else if constexpr (JsonRecord<D>) {
    return InspectJson(Json(ToJson(value)));
  } else {
    return InspectJson(Json(value));
  }
}

}  // namespace kv
