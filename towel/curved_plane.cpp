#include "towel/curved_plane.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/device.h"
#include "platform/rendering.h"

namespace kv::towel {

void CurvedPlane::OnEnable() {
  CreatePlane();
}

void CurvedPlane::OnDisable() {
  planeCreated = false;
}

void CurvedPlane::FixedUpdate() {
  if (UseFixedUpdate && planeCreated) CreatePlane();
}

void CurvedPlane::UpdatePlane() {
  CreatePlane();
}

// The centre in the plane's own space, the space of its grid: its origin (where the object is) by
// default. Comparing the grid with the object's position in its parent's space would bend a plane
// that is not at its parent's origin around a point off the plane.
Vec3 CurvedPlane::Center() {
  _center = defaultCenter ? Vec3{} : m_CustomCenter;
  return _center;
}

std::shared_ptr<Material> CurvedPlane::material() {
  if (CustomMaterial) {
    _material = CustomMaterial;
    return CustomMaterial;
  }
  if (!_material) {
    _material = std::make_shared<Material>();
    _material->shader = "Standard";
    _material->color = Color{1, 1, 1, 1};
  }
  return _material;
}

Object* CurvedPlane::Target() {
  if (m_Target) {
    _target = m_Target;
    return m_Target;
  }
  if (!_target) _target = MainCameraObject();
  return _target.get();
}

// Plain square roots rather than std::hypot: these run for every vertex of every build, and the
// coordinates are far from overflowing.
float CurvedPlane::GetRadius(Vec3 center, Vec3 targetPosition) const {
  const float dx = center.x - targetPosition.x, dy = center.y - targetPosition.y,
              dz = center.z - targetPosition.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float CurvedPlane::GetDistFromCenter(Vec3 p) {
  const Vec3 c = Center();
  const float dx = c.x - p.x, dy = c.y - p.y;
  return std::sqrt(dx * dx + dy * dy);
}

float CurvedPlane::GetXdistFromCenter(Vec3 p) {
  return std::abs(Center().x - p.x);
}

float CurvedPlane::GetYdistFromCenter(Vec3 p) {
  return std::abs(Center().y - p.y);
}

float CurvedPlane::GetZdistance(float d) const {
  return DepthAt(d * d);
}

// A point beyond the radius has no place on the sphere: it takes the sphere's rim depth, the deepest
// there is, rather than the square root of a negative number.
float CurvedPlane::DepthAt(float d2) const {
  const float r = m_Radius, r2 = r * r;
  return r - std::sqrt(r2 - std::min(d2, r2));
}

// The weights of the horizontal and vertical distance in the bend, in the world's units: the
// coefficients times the plane's world scale, so that the distance and the radius (the viewer's
// distance in the world) are measured in one space.
void CurvedPlane::BendWeights(float& kx, float& ky) const {
  const Vec3 scale = world_scale_;
  kx = m_CurveCoeficientX * scale.x;
  ky = m_CurveCoeficientY * scale.y;
}

Vec3 CurvedPlane::CalculateZposition(Vec3 p) {
  const Vec3 c = Center();
  float kx, ky;
  BendWeights(kx, ky);
  const float dx = (c.x - p.x) * kx, dy = (c.y - p.y) * ky;
  return {p.x, p.y, DepthAt(dx * dx + dy * dy) / world_scale_.z};
}

void CurvedPlane::ClearMesh(Mesh& mesh) {
  // Emptied but not freed: the next build fills the same storage.
  mesh.vertices.clear();
  mesh.normals.clear();
  mesh.uv.clear();
  mesh.triangles.clear();
  mesh.bounds_min = mesh.bounds_max = {};
}

void CurvedPlane::CreatePlane() {
  Renderer* renderer = object().Get<Renderer>();
  if (!renderer) renderer = &object().Add<Renderer>();
  renderer->material = material();
  MeshHolder* holder = object().Get<MeshHolder>();
  if (!holder) holder = &object().Add<MeshHolder>();
  Mesh& mesh = holder->mesh;
  // Fewer than two points a side make no grid (k / (q − 1) divides by zero, and the cells would index
  // vertices that do not exist), and past 256 the grid outgrows what a frame can rebuild. Out of
  // range: one error line, and the plane keeps its last valid quality and mesh; with none yet, the
  // mesh stays empty and the plane stops rebuilding.
  if (!CheckInRange("CurvedPlane.quality", quality, kQualityRange)) {
    if (last_valid_quality_ != 0) {
      quality = last_valid_quality_;
      return;
    }
    ClearMesh(mesh);
    vertices.clear();
    planeCreated = false;
    return;
  }
  last_valid_quality_ = quality;
  ClearMesh(mesh);

  const int q = quality;

  const Vec3 c = Center();
  const Mat4 world = WorldMatrix(object());
  auto column_length = [&](int k) {
    return std::sqrt(world.m[4 * k] * world.m[4 * k] + world.m[4 * k + 1] * world.m[4 * k + 1] +
                     world.m[4 * k + 2] * world.m[4 * k + 2]);
  };
  world_scale_ = {column_length(0), column_length(1), column_length(2)};
  if (!(world_scale_.z > 0)) world_scale_.z = 1;
  if (Object* target = Target()) {
    m_Radius = GetRadius(world.Point(c), WorldPosition(*target));
  } else {
    // No viewer to bend towards: a radius of 0 leaves the plane flat.
    if (!planeCreated)
      LogWarning("CurvedPlane " + object().name() + " has no target and there is no main camera");
    m_Radius = 0;
  }

  float w = width, h = height;
  if (TexturesSize) {
    const TexturePtr texture = material()->mainTexture();
    if (!texture) {
      TexturesSize = false;
      LogError("No Texture Assigned To The Material -> switching \"SizeByMaterial\" OFF");
      return;
    }
    h = Scale * (static_cast<float>(texture->height) / 100.f);
    w = Scale * (static_cast<float>(texture->width) / 100.f);
  }

  const auto n = static_cast<size_t>(q) * static_cast<size_t>(q);
  const float last = static_cast<float>(q - 1);
  float kx, ky;
  BendWeights(kx, ky);
  // A viewer nearer than the plane's farthest corner would flatten the corners onto the sphere's rim:
  // the sphere is then the one through the corners.
  float corner2 = 0;
  for (float sx : {-0.5f, 0.5f}) {
    for (float sy : {-0.5f, 0.5f}) {
      const float dx = (c.x - w * sx) * kx, dy = (c.y - h * sy) * ky;
      corner2 = std::max(corner2, dx * dx + dy * dy);
    }
  }
  if (useCurving && m_Radius > 0 && m_Radius * m_Radius < corner2) m_Radius = std::sqrt(corner2);
  const float inv_sz = 1 / world_scale_.z, r2 = m_Radius * m_Radius;
  vertices.resize(n);
  mesh.uv.resize(n);
  mesh.normals.resize(n);
  for (int r = 0; r < q; ++r) {
    const float fr = static_cast<float>(r) / last;
    const float y = h * (fr - 0.5f), dy = (c.y - y) * ky;
    for (int k = 0; k < q; ++k) {
      const float fk = static_cast<float>(k) / last;
      const float x = w * (fk - 0.5f), dx = (c.x - x) * kx;
      const auto i = static_cast<size_t>(r * q + k);
      const float d2 = dx * dx + dy * dy;
      vertices[i] = {x, y, useCurving ? DepthAt(d2) * inv_sz : 0.f};
      mesh.uv[i] = {fk, fr};
      // The sphere's normal, facing the viewer (−Z when flat): the depth's slope along x and y.
      Vec3 normal{0, 0, -1};
      if (useCurving && m_Radius > 0) {
        const float root = std::sqrt(std::max(r2 - d2, 1e-6f * r2));
        const float gx = -(c.x - x) * kx * kx * inv_sz / root, gy = -(c.y - y) * ky * ky * inv_sz / root;
        const float len = std::sqrt(gx * gx + gy * gy + 1);
        normal = {gx / len, gy / len, -1 / len};
      }
      mesh.normals[i] = normal;
    }
  }

  mesh.triangles.resize(static_cast<size_t>(q - 1) * static_cast<size_t>(q - 1) * 6);
  int32_t* t = mesh.triangles.data();
  for (int row = 0; row + 1 < q; ++row) {
    for (int column = 0; column + 1 < q; ++column) {
      const int32_t v = row * q + column;
      t[0] = v + q;
      t[1] = v + 1;
      t[2] = v;
      t[3] = v + q;
      t[4] = v + q + 1;
      t[5] = v + 1;
      t += 6;
    }
  }
  mesh.vertices = vertices;
  mesh.RecalculateBounds();
  planeCreated = true;
}

}  // namespace kv::towel
