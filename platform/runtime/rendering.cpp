/*
 * Gives materials and render targets a JSON form for inspection, and works out mesh bounds, world
 * transforms and the main camera's object. World transforms are rebuilt from the parent chain at
 * each call, so a moved parent shows at once. Mesh bounds are stored instead, and stay stale until
 * recalculated after the vertices change.
 */
#include "platform/rendering.h"

#include <algorithm>
#include <cmath>

#include "platform/reflect_json.h"
#include "platform/video.h"

namespace kv {

Json ToJson(const Material& m) {
  Json out = Json::object();
  out["name"] = m.name;
  for (const auto& [slot, texture] : m.textures) out[slot] = texture ? Json(texture->name) : Json(nullptr);
  return out;
}

Inspector InspectorOf(const Material& m) {
  return InspectJson(ToJson(m));
}

Json RenderTarget::Showing() const {
  if (!drawn.empty()) return drawn;
  return picture ? Json(picture->name) : Json(nullptr);
}

void SurfaceImage::Properties(Json& out) const {
  Image::Properties(out);
  out["surface"] = surface ? surface->Showing() : Json(nullptr);
}

void Mesh::RecalculateBounds() {
  if (vertices.empty()) {
    bounds_min = bounds_max = {};
    return;
  }
  // Starting from a real vertex keeps the origin out: x values 2 to 5 give a minimum of 2, not 0.
  bounds_min = bounds_max = vertices.front();
  for (const Vec3& v : vertices) {
    bounds_min = {std::min(bounds_min.x, v.x), std::min(bounds_min.y, v.y), std::min(bounds_min.z, v.z)};
    bounds_max = {std::max(bounds_max.x, v.x), std::max(bounds_max.y, v.y), std::max(bounds_max.z, v.z)};
  }
}

Mat4 WorldMatrix(const Object& object) {
  Mat4 m = LocalMatrix(object.transform());
  // Each parent multiplies on the left, so a point passes through the object's own transform first
  // and the root's last.
  for (const Object* o = object.parent(); o; o = o->parent()) m = LocalMatrix(o->transform()) * m;
  return m;
}

Vec3 WorldPosition(const Object& object) {
  return WorldMatrix(object).Point({});
}

Object* MainCameraObject() {
  Scene* scene = runtime().scene();
  if (!scene) return nullptr;
  for (const auto& o : scene->objects()) {
    if (o->tag() == "MainCamera" && o->active_in_hierarchy()) return o.get();
  }
  return nullptr;
}

}  // namespace kv
