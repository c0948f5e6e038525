// The one table per component class that lists its bindable operations and inspectable fields.
// The same table serves controls bound in the scene, delayed calls by name, the scenario runner's
// `invoke` and `dump`.
//
//   KV_REFLECT(SceneDispatcher,
//     t.Field("WarningPanel", &SceneDispatcher::WarningPanel);
//     t.Op("dispatchSceneTo", &SceneDispatcher::dispatchSceneTo);)
//
// Only the JSON library's declarations come in here: whatever reads or builds a JSON value does so
// out of line (platform/runtime/reflect.cpp), so a component's header stays free of the library.
// Code that builds JSON values itself includes platform/reflect_json.h.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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
// Plain values, built out of line so that callers need no JSON.
Inspector InspectBool(bool value);
Inspector InspectInteger(int64_t value);
Inspector InspectUnsigned(uint64_t value);
Inspector InspectNumber(double value);
Inspector InspectText(const std::string& value);
// An enumeration by name when `names` has one for it, else by number.
Inspector InspectEnum(int64_t value, const std::vector<std::string>& names);
// What `in` prints now, kept (for values computed on the fly).
Inspector InspectSnapshot(const Inspector& in);
// A list walked through its size and its elements.
Inspector InspectList(const void* list, size_t (*size)(const void*), Inspector (*at)(const void*, size_t));
// A component through its own class's table, a model through the table of its class.
Inspector InspectComponent(const Component& component);
class ReflectionTable;
Inspector InspectModel(const ReflectionTable& table, const void* self);

// Implemented by types that have their own inspector (widgets, objects).
class Inspectable {
 public:
  virtual ~Inspectable() = default;
  virtual Inspector MakeInspector() const = 0;
};

// The values a number field may hold, declared with the field in its table:
//
//   static constexpr kv::FieldRange kQualityRange{2, 256};
//   KV_REFLECT(CurvedPlane, t.Field("quality", &Self::quality, kQualityRange);)
//
// One rule for a value outside it: kavori-sim refuses a scenario's `fields` value before the run,
// naming the key (exit 2), and the table's setter refuses it too. At run time the component that uses
// the field checks it with CheckInRange, which logs one error line, and keeps its last valid state.
struct FieldRange {
  double min = 0;
  double max = 0;
  bool Contains(double v) const { return v >= min && v <= max; }
};
// "KEY: VALUE is outside its range MIN..MAX", the text of both refusals.
std::string OutOfRangeText(std::string_view key, double value, FieldRange range);
// Whether `value` lies in `range`; when it does not, one error line (OutOfRangeText) and false.
bool CheckInRange(std::string_view key, double value, FieldRange range);

// An operation callable by name with JSON arguments (empty for parameterless operations).
using OpFn = std::function<Status(void* self, const Json& args)>;

namespace detail {

// The JSON reads an operation argument or a field value needs, out of line; false on a wrong type.
bool JsonBool(const Json& j, bool& out);
bool JsonInteger(const Json& j, int64_t& out);
bool JsonFloat(const Json& j, float& out);
bool JsonDouble(const Json& j, double& out);
bool JsonText(const Json& j, std::string& out);
// The arguments of a call: the elements of an array, none for anything else.
size_t JsonArgCount(const Json& args);
const Json& JsonArgAt(const Json& args, size_t i);

template <class A>
bool ArgFromJson(const Json& j, A& out) {
  using D = std::decay_t<A>;
  if constexpr (std::is_same_v<D, bool>) {
    return JsonBool(j, out);
  } else if constexpr (std::is_enum_v<D>) {
    int64_t v = 0;
    if (!JsonInteger(j, v)) return false;
    out = static_cast<D>(v);
  } else if constexpr (std::is_integral_v<D>) {
    int64_t v = 0;
    if (!JsonInteger(j, v)) return false;
    if (v < std::numeric_limits<D>::min() || v > std::numeric_limits<D>::max()) return false;
    out = static_cast<D>(v);
  } else if constexpr (std::is_same_v<D, float>) {
    return JsonFloat(j, out);
  } else if constexpr (std::is_same_v<D, double>) {
    return JsonDouble(j, out);
  } else if constexpr (std::is_same_v<D, std::string>) {
    return JsonText(j, out);
  } else {
    static_assert(sizeof(D) == 0, "unsupported operation argument type");
  }
  return true;
}

template <class C, class... A, size_t... I>
Status CallWithJson(C* self, void (C::*fn)(A...), const Json& args, std::index_sequence<I...>) {
  if (sizeof...(A) != JsonArgCount(args)) {
    return Error("expects " + std::to_string(sizeof...(A)) + " argument(s)");
  }
  std::tuple<std::decay_t<A>...> values;
  bool ok = true;
  ((ok = ok && ArgFromJson(JsonArgAt(args, I), std::get<I>(values))), ...);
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

  void AddField(std::string name, Getter get, Setter set, Accepts accepts = nullptr,
                std::optional<FieldRange> range = std::nullopt) {
    fields_.push_back({std::move(name), std::move(get), std::move(set), std::move(accepts), range});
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
  // The range declared with the field, if any.
  std::optional<FieldRange> RangeOf(std::string_view name) const {
    for (const auto& f : fields_) {
      if (f.name == name) return f.range;
    }
    return std::nullopt;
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
  Json AllFields(const void* self) const;

 private:
  struct FieldEntry {
    std::string name;
    Getter get;
    Setter set;
    Accepts accepts;
    std::optional<FieldRange> range;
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
    table_.AddField(
        name, [field](const void* self) { return Inspect(static_cast<const Owner*>(self)->*field); },
        std::move(set), std::move(accepts));
  }
  // A number field that takes only the values of `range`.
  template <class C, class F>
  void Field(const std::string& name, F C::*field, FieldRange range) {
    static_assert(std::is_arithmetic_v<F> && !std::is_same_v<F, bool>, "a range is for number fields");
    auto fits = [range](const Json& value, F& out) {
      return detail::ArgFromJson(value, out) && range.Contains(static_cast<double>(out));
    };
    table_.AddField(
        name, [field](const void* self) { return Inspect(static_cast<const Owner*>(self)->*field); },
        [field, fits](void* self, const Json& value) {
          F scratch{};
          if (!fits(value, scratch)) return false;
          static_cast<Owner*>(self)->*field = scratch;
          return true;
        },
        [fits](const Json& value) {
          F scratch{};
          return fits(value, scratch);
        },
        range);
  }
  // A computed field, e.g. a property with a getter taking the owner.
  template <class C = Owner, class Fn>
  void Computed(const std::string& name, Fn getter) {
    table_.AddField(
        name,
        [getter](const void* self) {
          auto v = getter(*static_cast<const Owner*>(self));
          if constexpr (std::is_pointer_v<decltype(v)>) {
            return Inspect(v);
          } else {
            return InspectSnapshot(Inspect(v));  // the value is a temporary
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
#define KV_REFLECT_MODEL(Class, ...)                       \
  static const ::kv::ReflectionTable& StaticReflection() { \
    static const ::kv::ReflectionTable table = [] {        \
      ::kv::ReflectionTable table(#Class);                 \
      ::kv::TableBuilder<Class> t(table);                  \
      using Self [[maybe_unused]] = Class;                 \
      __VA_ARGS__                                          \
      return table;                                        \
    }();                                                   \
    return table;                                          \
  }

// Every component class of the program, by name, before any scene exists (to check a scenario's
// field values before it runs). Classes register themselves through KV_REFLECT.
using TableFn = const ReflectionTable& (*)();
bool RegisterComponentTable(const char* class_name, TableFn table);
std::vector<const ReflectionTable*> ComponentTables(std::string_view class_name);

// Components declare theirs with this: the same table, also reached through the virtual reflection().
// reflection() uses the registration, so it is made in every program that can create the class.
#define KV_REFLECT(Class, ...)                               \
  KV_REFLECT_MODEL(Class, __VA_ARGS__)                       \
  const ::kv::ReflectionTable& reflection() const override { \
    (void)kv_table_registered_;                              \
    return StaticReflection();                               \
  }                                                          \
  static inline const bool kv_table_registered_ = ::kv::RegisterComponentTable(#Class, &StaticReflection);

// Components whose table is long enough to live in their .cpp declare it with this and define
// `Class::StaticReflection()` there; they are registered by name as with KV_REFLECT.
#define KV_REFLECT_DECLARE(Class)                            \
  static const ::kv::ReflectionTable& StaticReflection();    \
  const ::kv::ReflectionTable& reflection() const override { \
    (void)kv_table_registered_;                              \
    return StaticReflection();                               \
  }                                                          \
  static inline const bool kv_table_registered_ = ::kv::RegisterComponentTable(#Class, &StaticReflection);

template <class T>
concept HasStaticReflection = requires {
  T::StaticReflection();
};

template <class T>
concept JsonRecord = requires(const T& t) {
  ToJson(t);
};

template <class T>
Inspector InspectPointer(const T* p) {
  if (!p) return InspectNull();
  return Inspect(*p);
}

namespace detail {
// JSON as a type that depends on T, so that the branches that build a JSON value are only checked
// where they are used (and the JSON library is there).
template <class T>
struct JsonOf {
  using type = Json;
};
}  // namespace detail

template <class T>
Inspector Inspect(const T& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_pointer_v<D>) {
    return InspectPointer(value);
  } else if constexpr (IsSharedPtr<D>::value || IsOptional<D>::value) {
    return value ? Inspect(*value) : InspectNull();
  } else if constexpr (std::is_base_of_v<Inspectable, D>) {
    return value.MakeInspector();
  } else if constexpr (requires {
                         { InspectorOf(value) } -> std::same_as<Inspector>;
                       }) {
    // A plain type that prints through an inspector of its own, declared beside it, built out of line.
    return InspectorOf(value);
  } else if constexpr (std::is_base_of_v<Component, D>) {
    // Components go through their own class's table, whatever the static type of the reference.
    return InspectComponent(value);
  } else if constexpr (HasStaticReflection<D>) {
    return InspectModel(D::StaticReflection(), &value);
  } else if constexpr (IsVector<D>::value) {
    return InspectList(
        &value, [](const void* list) { return static_cast<const D*>(list)->size(); },
        [](const void* list, size_t i) { return Inspect((*static_cast<const D*>(list))[i]); });
  } else if constexpr (std::is_enum_v<D>) {
    if constexpr (EnumNames<D>::kDefined) {
      return InspectEnum(static_cast<int64_t>(value), EnumNames<D>::Names());
    } else {
      return InspectInteger(static_cast<int64_t>(value));
    }
  } else if constexpr (std::is_same_v<D, bool>) {
    return InspectBool(value);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return InspectInteger(value);
  } else if constexpr (std::is_integral_v<D>) {
    return InspectUnsigned(value);
  } else if constexpr (std::is_floating_point_v<D>) {
    return InspectNumber(value);
  } else if constexpr (std::is_same_v<D, std::string>) {
    return InspectText(value);
  } else if constexpr (JsonRecord<D>) {
    return InspectJson(typename detail::JsonOf<D>::type(ToJson(value)));
  } else {
    return InspectJson(typename detail::JsonOf<D>::type(value));
  }
}

}  // namespace kv
