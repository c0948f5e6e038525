#include "platform/rendering.h"

#include <algorithm>
#include <cmath>
#include <numbers>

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
  bounds_min = bounds_max = vertices.front();
  for (const Vec3& v : vertices) {
    bounds_min = {std::min(bounds_min.x, v.x), std::min(bounds_min.y, v.y), std::min(bounds_min.z, v.z)};
    bounds_max = {std::max(bounds_max.x, v.x), std::max(bounds_max.y, v.y), std::max(bounds_max.z, v.z)};
  }
}

namespace {

Vec3 RotateAbout(Vec3 p, float degrees, int axis) {
  const float a = degrees * std::numbers::pi_v<float> / 180.f;
  const float c = std::cos(a), s = std::sin(a);
  switch (axis) {
    case 0:
      return {p.x, c * p.y - s * p.z, s * p.y + c * p.z};
    case 1:
      return {c * p.x + s * p.z, p.y, -s * p.x + c * p.z};
    default:
      return {c * p.x - s * p.y, s * p.x + c * p.y, p.z};
  }
}

}  // namespace

Vec3 WorldPosition(const Object& object) {
  Vec3 p = object.transform().position;
  for (const Object* o = object.parent(); o; o = o->parent()) {
    const Transform& t = o->transform();
    p = {p.x * t.scale.x, p.y * t.scale.y, p.z * t.scale.z};
    p = RotateAbout(RotateAbout(RotateAbout(p, t.rotation.z, 2), t.rotation.x, 0), t.rotation.y, 1);
    p = {p.x + t.position.x, p.y + t.position.y, p.z + t.position.z};
  }
  return p;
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
