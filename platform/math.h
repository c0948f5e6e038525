// Positions, rotations and scales of scene objects.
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

}  // namespace kv
