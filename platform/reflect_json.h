// The JSON side of reflection: the whole JSON library, for code that builds or reads JSON values
// itself (widget properties, computed fields, the runtime's inspectors), and ToJson of a Vec3.
//
//   void Image::Properties(kv::Json& out) const { out["sprite"] = sprite ? Json(sprite->name) : Json(); }
#pragma once

#include <nlohmann/json.hpp>

#include "platform/math.h"
#include "platform/reflect.h"

namespace kv {

// [x, y, z]
Json ToJson(const Vec3& v);

}  // namespace kv
