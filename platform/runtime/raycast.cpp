// Ray casts from the AR camera against the box colliders of the scene, with the camera's projection
// that the renderer draws with.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "platform/rendering.h"

namespace kv {
namespace {

struct Box {
  Vec3 min, max;
};

void Grow(Box& box, bool& any, const Vec3& p) {
  if (!any) {
    box = {p, p};
    any = true;
    return;
  }
  box.min = {std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z)};
  box.max = {std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z)};
}

// The bounds of the mesh on `object`, if it has one, carried by `into` into another space.
void MeshBounds(const Object& object, const Mat4& into, Box& box, bool& any) {
  if (const auto* holder = object.Get<MeshHolder>(); holder && !holder->mesh.vertices.empty()) {
    const Mesh& mesh = holder->mesh;
    for (int corner = 0; corner < 8; ++corner) {
      Grow(box, any,
           into.Point({corner & 1 ? mesh.bounds_max.x : mesh.bounds_min.x,
                       corner & 2 ? mesh.bounds_max.y : mesh.bounds_min.y,
                       corner & 4 ? mesh.bounds_max.z : mesh.bounds_min.z}));
    }
  }
}

// The collider's box in its object's space; false when it has no size and no mesh to take one from.
bool ColliderBox(const Collider& collider, Box& box) {
  const Vec3& c = collider.center;
  const Vec3& s = collider.size;
  if (s.x != 0 || s.y != 0 || s.z != 0) {
    box = {{c.x - std::abs(s.x) / 2, c.y - std::abs(s.y) / 2, c.z - std::abs(s.z) / 2},
           {c.x + std::abs(s.x) / 2, c.y + std::abs(s.y) / 2, c.z + std::abs(s.z) / 2}};
    return true;
  }
  const Object& own = collider.object();
  bool any = false;
  MeshBounds(own, Mat4{}, box, any);
  if (any) return true;
  Mat4 to_own;
  if (!WorldMatrix(own).InverseAffine(to_own)) return false;
  // Every mesh of the tree under the object, carried into the object's space.
  std::vector<const Object*> pending(own.children().begin(), own.children().end());
  while (!pending.empty()) {
    const Object* o = pending.back();
    pending.pop_back();
    MeshBounds(*o, to_own * WorldMatrix(*o), box, any);
    pending.insert(pending.end(), o->children().begin(), o->children().end());
  }
  return any;
}

// Slabs: the ray's parameter where it enters the box, if it does at or after its origin. A box may be
// flat along an axis (a flat cloth): the ray then meets it where it crosses that plane.
std::optional<float> Enter(const Box& box, const Vec3& origin, const Vec3& direction) {
  float near = 0, far = std::numeric_limits<float>::infinity();
  const float o[3] = {origin.x, origin.y, origin.z}, d[3] = {direction.x, direction.y, direction.z};
  const float lo[3] = {box.min.x, box.min.y, box.min.z}, hi[3] = {box.max.x, box.max.y, box.max.z};
  for (int axis = 0; axis < 3; ++axis) {
    if (std::abs(d[axis]) < 1e-12f) {
      if (o[axis] < lo[axis] || o[axis] > hi[axis]) return std::nullopt;
      continue;
    }
    float t0 = (lo[axis] - o[axis]) / d[axis], t1 = (hi[axis] - o[axis]) / d[axis];
    if (t0 > t1) std::swap(t0, t1);
    near = std::max(near, t0);
    far = std::min(far, t1);
    if (near > far) return std::nullopt;
  }
  return near;
}

}  // namespace

Mat4 CameraProjection(float aspect) {
  const float f = 1.0f / std::tan(kCameraFieldOfViewDegrees / 2 * std::numbers::pi_v<float> / 180.0f);
  Mat4 p;
  p.m[0] = f / aspect;
  p.m[5] = f;
  p.m[10] = (kCameraFar + kCameraNear) / (kCameraFar - kCameraNear);
  p.m[11] = 1;
  p.m[14] = -2 * kCameraFar * kCameraNear / (kCameraFar - kCameraNear);
  p.m[15] = 0;
  return p;
}

CoverCrop CoverCropOf(int frame_width, int frame_height, int screen_width, int screen_height) {
  CoverCrop crop;
  if (frame_width <= 0 || frame_height <= 0 || screen_width <= 0 || screen_height <= 0) return crop;
  const float fw = static_cast<float>(frame_width), fh = static_cast<float>(frame_height);
  const float sw = static_cast<float>(screen_width), sh = static_cast<float>(screen_height);
  crop.scale = std::max(sw / fw, sh / fh);
  crop.offset_x = (sw - fw * crop.scale) / 2;
  crop.offset_y = (sh - fh * crop.scale) / 2;
  crop.u0 = -crop.offset_x / (fw * crop.scale);
  crop.u1 = 1 - crop.u0;
  crop.v0 = -crop.offset_y / (fh * crop.scale);
  crop.v1 = 1 - crop.v0;
  return crop;
}

Ray CameraRay(float x, float y, int screen_width, int screen_height) {
  const float w = static_cast<float>(std::max(screen_width, 1)),
              h = static_cast<float>(std::max(screen_height, 1));
  // Back through the projection: a point at depth 1 in front of the camera lands at x / m[0], y / m[5]
  // in clip space, so a clip-space point at depth 1 comes from (cx / m[0], cy / m[5], 1).
  const Mat4 p = CameraProjection(w / h);
  const float cx = 2 * x / w - 1, cy = 1 - 2 * y / h;
  Vec3 d{cx / p.m[0], cy / p.m[5], 1};
  const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  d = {d.x / len, d.y / len, d.z / len};
  return {{0, 0, 0}, d};
}

std::optional<RaycastHit> Raycast(const Scene& scene, const Ray& ray) {
  std::optional<RaycastHit> best;
  for (const auto& object : scene.objects()) {
    if (!object->active_in_hierarchy()) continue;
    for (const auto& component : object->components()) {
      auto* collider = dynamic_cast<Collider*>(component.get());
      if (!collider || !collider->enabled()) continue;
      Box box;
      if (!ColliderBox(*collider, box)) continue;
      const Mat4 world = WorldMatrix(*object);
      Mat4 to_local;
      if (!world.InverseAffine(to_local)) continue;  // squashed flat to nothing: nothing to hit
      // The parameter along the ray is the same in both spaces: the local direction is not normalised.
      const std::optional<float> t =
          Enter(box, to_local.Point(ray.origin), to_local.Direction(ray.direction));
      if (!t || (best && *t >= best->distance)) continue;
      const Vec3 at{ray.origin.x + ray.direction.x * *t, ray.origin.y + ray.direction.y * *t,
                    ray.origin.z + ray.direction.z * *t};
      best = RaycastHit{collider, *t, at};
    }
  }
  return best;
}

RayHit RaycastFromScreen(float x, float y) {
  const Scene* scene = runtime().scene();
  if (!scene) return {};
  const std::optional<RaycastHit> hit = Raycast(*scene, CameraRay(x, y, ScreenWidth(), ScreenHeight()));
  if (!hit) return {};
  return {true, hit->collider->object().tag(), hit->distance};
}

}  // namespace kv
