#include "platform/reflect.h"

namespace kv {

Inspector InspectJson(Json value) {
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

Inspector InspectNull() { return InspectJson(Json(nullptr)); }

namespace {
// Filled during static initialisation, hence a function-local static.
std::multimap<std::string, TableFn, std::less<>>& Registry() {
  static std::multimap<std::string, TableFn, std::less<>> registry;
  return registry;
}
}  // namespace

bool RegisterComponentTable(const char* class_name, TableFn table) {
  Registry().emplace(class_name, table);
  return true;
}

std::vector<const ReflectionTable*> ComponentTables(std::string_view class_name) {
  std::vector<const ReflectionTable*> out;
  auto [begin, end] = Registry().equal_range(class_name);
  for (auto it = begin; it != end; ++it) out.push_back(&it->second());
  return out;
}

}  // namespace kv
