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

}  // namespace kv
