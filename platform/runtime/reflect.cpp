/*
 * Builds inspectors, bundles of closures that print something as JSON and step into its members or
 * elements, and keeps the registry of reflection tables by class name. Inspectors over JSON own
 * their data, while those over components, models and lists hold bare pointers and read the live
 * object at each call, so that object must outlive them. A path is walked one step at a time, each
 * step yielding another inspector or nothing.
 */
#include "platform/reflect.h"

#include <cmath>

#include "platform/component.h"
#include "platform/device.h"
#include "platform/reflect_json.h"

namespace kv {

Inspector InspectJson(Json value) {
  // The closures share one value, so copying the inspector does not copy the JSON, though each
  // step copies the child it enters. A scalar gets neither member nor element, so callers test
  // those before calling them.
  auto shared = std::make_shared<Json>(std::move(value));
  Inspector in;
  in.value = [shared] { return *shared; };
  // Records print as JSON; their members and elements are walked through the same JSON.
  if (shared->is_object()) {
    in.member = [shared](std::string_view name) -> std::optional<Inspector> {
      auto it = shared->find(std::string(name));
      if (it == shared->end()) return std::nullopt;
      return InspectJson(*it);
    };
  } else if (shared->is_array()) {
    in.element = [shared](size_t i) -> std::optional<Inspector> {
      if (i >= shared->size()) return std::nullopt;
      return InspectJson((*shared)[i]);
    };
  }
  return in;
}

Inspector InspectNull() {
  return InspectJson(Json(nullptr));
}
Inspector InspectBool(bool value) {
  return InspectJson(Json(value));
}
Inspector InspectInteger(int64_t value) {
  return InspectJson(Json(value));
}
Inspector InspectUnsigned(uint64_t value) {
  return InspectJson(Json(value));
}
Inspector InspectNumber(double value) {
  return InspectJson(Json(value));
}
Inspector InspectText(const std::string& value) {
  return InspectJson(Json(value));
}

Inspector InspectEnum(int64_t value, const std::vector<std::string>& names) {
  // A negative value wraps to a huge index, so one comparison rejects both ends: with three names,
  // 1 gives the second name, while 3 and -1 print as plain numbers.
  const auto i = static_cast<size_t>(value);
  return InspectJson(i < names.size() ? Json(names[i]) : Json(value));
}

// Evaluates the source once, now, so later changes to it do not show and its lifetime no longer
// matters. Steps then see only what was printed.
Inspector InspectSnapshot(const Inspector& in) {
  return InspectJson(in.value());
}

Inspector InspectList(const void* list, size_t (*size)(const void*), Inspector (*at)(const void*, size_t)) {
  Inspector in;
  in.value = [list, size, at] {
    Json out = Json::array();
    const size_t n = size(list);
    for (size_t i = 0; i < n; ++i) out.push_back(at(list, i).value());
    return out;
  };
  in.element = [list, size, at](size_t i) -> std::optional<Inspector> {
    // The size is asked again at each step, since the list may have changed after the inspector
    // was made.
    if (i >= size(list)) return std::nullopt;
    return at(list, i);
  };
  return in;
}

Inspector InspectComponent(const Component& component) {
  const Component* self = &component;
  Inspector in;
  in.component = const_cast<Component*>(self);  // so a step can reach a component held in a field
  in.value = [self] { return self->reflection().AllFields(self->reflected()); };
  in.member = [self](std::string_view name) { return self->reflection().FindField(self->reflected(), name); };
  return in;
}

Inspector InspectModel(const ReflectionTable& table, const void* self) {
  const ReflectionTable* t = &table;
  Inspector in;
  in.value = [t, self] { return t->AllFields(self); };
  in.member = [t, self](std::string_view name) { return t->FindField(self, name); };
  return in;
}

Json ReflectionTable::AllFields(const void* self) const {
  Json out = Json::object();
  for (const auto& f : fields_) out[f.name] = f.get(self).value();
  return out;
}

namespace detail {

// These converters leave out untouched when the JSON type does not match. Integers reject 3.0,
// while float and double also take whole numbers.
bool JsonBool(const Json& j, bool& out) {
  if (!j.is_boolean()) return false;
  out = j.get<bool>();
  return true;
}
bool JsonInteger(const Json& j, int64_t& out) {
  if (!j.is_number_integer()) return false;
  out = j.get<int64_t>();
  return true;
}
bool JsonFloat(const Json& j, float& out) {
  if (!j.is_number()) return false;
  out = j.get<float>();
  return true;
}
bool JsonDouble(const Json& j, double& out) {
  if (!j.is_number()) return false;
  out = j.get<double>();
  return true;
}
bool JsonText(const Json& j, std::string& out) {
  if (!j.is_string()) return false;
  out = j.get<std::string>();
  return true;
}
size_t JsonArgCount(const Json& args) {
  return args.is_array() ? args.size() : 0;
}
// Not bounds-checked here: i must be below JsonArgCount.
const Json& JsonArgAt(const Json& args, size_t i) {
  return args[i];
}

}  // namespace detail

namespace {
// Filled during static initialisation, hence a function-local static.
std::multimap<std::string, TableFn, std::less<>>& Registry() {
  static std::multimap<std::string, TableFn, std::less<>> registry;
  return registry;
}
}  // namespace

namespace {
std::string NumberText(double v) {
  // The finite and size tests must precede the cast, which is undefined for values int64_t cannot
  // hold. So 5.0 prints as 5 and 0.5 keeps its fraction.
  if (std::isfinite(v) && v == std::trunc(v) && std::abs(v) < 1e15)
    return std::to_string(static_cast<int64_t>(v));
  return Json(v).dump();
}
}  // namespace

std::string OutOfRangeText(std::string_view key, double value, FieldRange range) {
  return std::string(key) + ": " + NumberText(value) + " is outside its range " + NumberText(range.min) +
         ".." + NumberText(range.max);
}

bool CheckInRange(std::string_view key, double value, FieldRange range) {
  if (range.Contains(value)) return true;
  LogError(OutOfRangeText(key, value, range));
  return false;
}

bool RegisterComponentTable(const char* class_name, TableFn table) {
  Registry().emplace(class_name, table);
  return true;
}

// A class name may have several tables, returned in registration order; an unknown name gives an
// empty list. The table functions run here, not at registration.
std::vector<const ReflectionTable*> ComponentTables(std::string_view class_name) {
  std::vector<const ReflectionTable*> out;
  auto [begin, end] = Registry().equal_range(class_name);
  for (auto it = begin; it != end; ++it) out.push_back(&it->second());
  return out;
}

}  // namespace kv
