/*
 * Builds, chains, applies and inverts 4 x 4 transforms stored column by column, so element (row,
 * column) is m[column * 4 + row] and the translation sits in m[12] to m[14]. LocalMatrix makes one
 * from a Transform by multiplying simple matrices. Point and Direction ignore the bottom row, so
 * they suit affine matrices only.
 */
#include "platform/math.h"

#include <cmath>
#include <numbers>

namespace kv {

Mat4 Mat4::operator*(const Mat4& b) const {
  Mat4 r;
  for (int c = 0; c < 4; ++c) {
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += m[k * 4 + row] * b.m[c * 4 + k];
      r.m[c * 4 + row] = s;
    }
  }
  return r;
}

Vec3 Mat4::Point(const Vec3& p) const {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

Vec3 Mat4::Direction(const Vec3& d) const {
  return {m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z,
          m[2] * d.x + m[6] * d.y + m[10] * d.z};
}

bool Mat4::InverseAffine(Mat4& out) const {
  // The upper 3 x 3 block by its adjugate, then the translation carried back through it.
  const float a = m[0], b = m[4], c = m[8];
  const float d = m[1], e = m[5], f = m[9];
  const float g = m[2], h = m[6], i = m[10];
  const float co00 = e * i - f * h, co01 = f * g - d * i, co02 = d * h - e * g;
  const float det = a * co00 + b * co01 + c * co02;
  // A zero scale on one axis gives det 0 and fails with out untouched; a uniform scale of 0.001
  // gives about 1e-9 and passes.
  if (!std::isfinite(det) || std::abs(det) < 1e-12f) return false;
  const float k = 1.0f / det;
  Mat4 r;
  r.m[0] = co00 * k, r.m[4] = (c * h - b * i) * k, r.m[8] = (b * f - c * e) * k;
  r.m[1] = co01 * k, r.m[5] = (a * i - c * g) * k, r.m[9] = (c * d - a * f) * k;
  r.m[2] = co02 * k, r.m[6] = (b * g - a * h) * k, r.m[10] = (a * e - b * d) * k;
  // Undoing p -> A p + t needs -(inverse A) t, so the inverted block must be filled in first.
  const Vec3 t = r.Direction({m[12], m[13], m[14]});
  r.m[12] = -t.x, r.m[13] = -t.y, r.m[14] = -t.z;
  out = r;
  return true;
}

Mat4 LocalMatrix(const Transform& t) {
  constexpr float kRad = std::numbers::pi_v<float> / 180.0f;
  const float cx = std::cos(t.rotation.x * kRad), sx = std::sin(t.rotation.x * kRad);
  const float cy = std::cos(t.rotation.y * kRad), sy = std::sin(t.rotation.y * kRad);
  const float cz = std::cos(t.rotation.z * kRad), sz = std::sin(t.rotation.z * kRad);
  Mat4 rx, ry, rz, s, p;
  rx.m[5] = cx, rx.m[6] = sx, rx.m[9] = -sx, rx.m[10] = cx;
  ry.m[0] = cy, ry.m[2] = -sy, ry.m[8] = sy, ry.m[10] = cy;
  rz.m[0] = cz, rz.m[1] = sz, rz.m[4] = -sz, rz.m[5] = cz;
  s.m[0] = t.scale.x, s.m[5] = t.scale.y, s.m[10] = t.scale.z;
  p.m[12] = t.position.x, p.m[13] = t.position.y, p.m[14] = t.position.z;
  // The rightmost factor acts first: scale, then rotation about z, x and y, then position.
  return p * ry * rx * rz * s;
}

}  // namespace kv
