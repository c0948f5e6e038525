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
  std::string name;
  std::string shader;
  Color color;
  std::map<std::string, TexturePtr> textures;  // by slot name, e.g. "_MainTex"
  void SetTexture(const std::string& slot, TexturePtr texture) { textures[slot] = std::move(texture); }
  TexturePtr mainTexture() const {
    auto it = textures.find("_MainTex");
    return it == textures.end() ? nullptr : it->second;
  }
};

// Prints its name and the picture in each texture slot (named as widgets name theirs). Out of line,
// so that this header needs no more of the JSON library than its declarations.
Json ToJson(const Material& m);
Inspector InspectorOf(const Material& m);

class Renderer : public Component {
 public:
  std::shared_ptr<Material> material;
  KV_REFLECT(Renderer, t.Computed<Renderer>("enabled", [](const Renderer& r) { return r.enabled(); });
             t.Field("material", &Self::material);)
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

// The position of an object in the scene's space: its local position carried through every parent's
// scale, rotation (Z, then X, then Y, in degrees) and position.
Vec3 WorldPosition(const Object& object);
// The scene's main camera: the first active object tagged "MainCamera", or null.
Object* MainCameraObject();

// The rendered frame, offered by whatever draws it (the simulated camera's picture until a renderer
// draws): its size is the screen's, and its pixels can be read back once the frame has been rendered.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Copies the pixels of the rectangle (x, y, w, h), rows counted from the top, into `into` at
  // (dest_x, dest_y) in the texture's format. The rectangle is already clipped to both.
  virtual void ReadPixels(int x, int y, int w, int h, Texture& into, int dest_x, int dest_y) = 0;
};
// The app installs one; without one the screen is 1080 x 1920 and reads back black.
void SetFrameSource(FrameSource* source);

// Screen size in pixels.
int ScreenWidth();
int ScreenHeight();

// A new texture with uninitialised pixels, without smaller mip levels.
std::shared_ptr<Texture> NewTexture(int width, int height, PixelFormat format, std::string name);
// Reads the rendered frame's rectangle (x, y, w, h) into `into` at (dest_x, dest_y); what falls
// outside the frame or the texture is left out.
//
//   co_await kv::EndOfFrame();
//   auto shot = kv::NewTexture(kv::ScreenWidth(), kv::ScreenHeight(), kv::PixelFormat::Rgb8, "capture");
//   kv::ReadPixels(0, 0, shot->width, shot->height, *shot, 0, 0);
void ReadPixels(int x, int y, int w, int h, Texture& into, int dest_x, int dest_y);

// The first collider hit by a ray from the main camera through the pointer (as the platform reports it).
inline RayHit RaycastFromPointer() {
  return input().pointer_ray;
}

}  // namespace kv
