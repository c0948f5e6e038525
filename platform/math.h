// Positions, rotations and scales of scene objects, and the 4 x 4 matrices that carry points from an
// object's own space into its parent's: the one transform math that the renderer, world positions
// and ray casts share.
#pragma once

namespace kv {

struct Inspector;

struct Vec3 {
  float x = 0, y = 0, z = 0;
  bool operator==(const Vec3&) const = default;
};
// Prints as [x, y, z] (reflect_json.h has its ToJson).
Inspector InspectorOf(const Vec3& v);

struct Transform {
  Vec3 position;
  Vec3 rotation;  // Euler angles in degrees
  Vec3 scale{1, 1, 1};
};

// Column-major (m[column * 4 + row]), as GL takes it.
struct Mat4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Mat4 operator*(const Mat4& b) const;
  // A point (w = 1) or a direction (w = 0) carried through the matrix; points are not divided by w.
  Vec3 Point(const Vec3& p) const;
  Vec3 Direction(const Vec3& d) const;
  // The inverse of a matrix without projection (rotation, scale, translation); a singular one (a zero
  // scale) gives false and leaves `out` alone.
  bool InverseAffine(Mat4& out) const;
};

// A transform as a matrix: scaled, then rotated about z, then x, then y, then moved to its position.
Mat4 LocalMatrix(const Transform& t);

}  // namespace kv
