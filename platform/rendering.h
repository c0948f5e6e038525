// Rendering: renderers and colliders that can be switched, materials with textures by slot name,
// meshes built by code, ray casts that report the hit object's tag, and the rendered frame read back
// into a texture.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv {

struct Material {
  std::string shader;
  std::map<std::string, TexturePtr> textures;  // by slot name, e.g. "_MainTex"
  void SetTexture(const std::string& slot, TexturePtr texture) { textures[slot] = std::move(texture); }
  TexturePtr mainTexture() const {
    auto it = textures.find("_MainTex");
    return it == textures.end() ? nullptr : it->second;
  }
};

class Renderer : public Component {
 public:
  std::shared_ptr<Material> material;
  KV_REFLECT(Renderer, t.Computed<Renderer>("enabled", [](const Renderer& r) { return r.enabled(); });)
};

class Collider : public Component {
 public:
  KV_REFLECT(Collider, t.Computed<Collider>("enabled", [](const Collider& c) { return c.enabled(); });)
};

struct Vec2 {
  float x = 0, y = 0;
};

struct Mesh {
  std::vector<Vec3> vertices;
  std::vector<Vec3> normals;
  std::vector<Vec2> uv;
  std::vector<int32_t> triangles;
  Vec3 bounds_min, bounds_max;
  void Clear() { *this = {}; }
  void RecalculateBounds();
};

class MeshHolder : public Component {
 public:
  Mesh mesh;
  KV_REFLECT(MeshHolder, )
};

// Screen size in pixels and the frame read back after rendering (24-bit RGB, stored as RGBA8).
int ScreenWidth();
int ScreenHeight();
TexturePtr ReadRenderedFrame();

// The first collider hit by a ray from the main camera through the pointer (as the platform reports it).
inline RayHit RaycastFromPointer() { return input().pointer_ray; }

}  // namespace kv
