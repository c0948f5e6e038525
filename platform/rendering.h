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

// A box in its object's space that ray casts hit while it is enabled and its object is active. A
// zero size fits the box to the bounds of the mesh on its object, or else of the meshes under it, as
// they are at the time of the cast.
class Collider : public Component {
 public:
  Vec3 center;
  Vec3 size;
  KV_REFLECT(Collider, t.Computed<Collider>("enabled", [](const Collider& c) { return c.enabled(); });
             t.Field("center", &Self::center); t.Field("size", &Self::size);)
};

struct Vec2 {
  float x = 0, y = 0;
};

// How the camera picture covers the screen: scaled by the larger of the two ratios so that it fills
// the screen, centred, its overhang cut off evenly on both sides. Points are in continuous pixels
// from each picture's top-left corner (a pixel's centre is at +0.5), so content placed on a camera
// frame lands on the same spot of the drawn backdrop.
//
//   kv::CoverCrop crop = kv::CoverCropOf(1280, 720, kv::ScreenWidth(), kv::ScreenHeight());
//   kv::Vec2 on_screen = crop.ToScreen({corner_x, corner_y});
struct CoverCrop {
  float scale = 1;                   // screen pixels per frame pixel
  float offset_x = 0, offset_y = 0;  // where the frame's top-left corner lands (0 or less)
  // The frame's part that shows, as texture coordinates from its top-left corner.
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  Vec2 ToScreen(Vec2 frame) const { return {frame.x * scale + offset_x, frame.y * scale + offset_y}; }
  Vec2 ToFrame(Vec2 screen) const { return {(screen.x - offset_x) / scale, (screen.y - offset_y) / scale}; }
};
// The crop of a frame of that size on a screen of that size; the identity for an empty frame.
CoverCrop CoverCropOf(int frame_width, int frame_height, int screen_width, int screen_height);

// A mesh built by code. Builders fill it in place: the cloth and CurvedPlane keep its arrays from one
// build to the next.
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

// An object's own space into the scene's: its transform, then every parent's (LocalMatrix).
Mat4 WorldMatrix(const Object& object);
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
// A new texture for a capture, its pixels uninitialised, whose memory comes from destinations the
// platform keeps: when the last holder lets go of a capture, its pixel memory goes back and a later
// capture of the same size and format gets it already paged in. A fresh buffer of a screen's size is
// mapped anew by the allocator and costs the main thread milliseconds of page faults as the read-back
// first writes it. Each capture is a texture object of its own, so nothing that cached an earlier one
// mistakes it for this. Thread-safe (a capture may be let go of on a worker thread).
std::shared_ptr<Texture> CaptureTexture(int width, int height, PixelFormat format, std::string name);
// Pages in, on a helper thread, two destinations for 24-bit RGB captures of the screen's size (one for
// the photo a share screen still holds, one for the next), so that even the first capture of a process
// finds one ready. What takes photos calls it when it starts; it returns at once.
void PrepareCaptures();
// How many destinations for 24-bit RGB captures of the screen's size are ready (tests, diagnostics).
int ReadyCaptures();
// Reads the rendered frame's rectangle (x, y, w, h) into `into` at (dest_x, dest_y); what falls
// outside the frame or the texture is left out.
//
//   co_await kv::EndOfFrame();
//   auto shot = kv::NewTexture(kv::ScreenWidth(), kv::ScreenHeight(), kv::PixelFormat::Rgb8, "capture");
//   kv::ReadPixels(0, 0, shot->width, shot->height, *shot, 0, 0);
void ReadPixels(int x, int y, int w, int h, Texture& into, int dest_x, int dest_y);

// The AR camera, as the renderer draws the scene and ray casts see it: at the scene's origin, looking
// along +z with y up and x to the right, a vertical field of view of 60°. A found target's pose is
// its object's transform in that space (ar.h).
inline constexpr float kCameraFieldOfViewDegrees = 60.0f;
inline constexpr float kCameraNear = 0.01f, kCameraFar = 100.0f;
// The camera's projection for a screen of that width / height (GL clip space).
Mat4 CameraProjection(float aspect);

struct Ray {
  Vec3 origin;
  Vec3 direction;  // unit length
};
// The ray from the camera through a screen point: x, y in pixels of a screen of that size, from its
// top-left corner (points off the screen give rays outside the view).
Ray CameraRay(float x, float y, int screen_width, int screen_height);

// Where a ray meets a box collider: the nearest hit of the ray cast in front of its origin.
struct RaycastHit {
  Collider* collider = nullptr;
  float distance = 0;  // along the ray, in scene units
  Vec3 point;          // in the scene's space
};
// The nearest enabled collider of an active object that the ray meets; none when it meets nothing.
std::optional<RaycastHit> Raycast(const Scene& scene, const Ray& ray);
// What a tap at a screen point of the running scene reaches: the camera's ray through it against the
// scene's colliders, reported with the hit object's tag. This is what the platform writes into
// input().pointer_ray when the pointer goes down.
//
//   kv::input().pointer_went_down = true;
//   kv::input().pointer_ray = kv::RaycastFromScreen(x, y);
RayHit RaycastFromScreen(float x, float y);

// The first collider hit by a ray from the main camera through the pointer (as the platform reports it).
inline RayHit RaycastFromPointer() {
  return input().pointer_ray;
}

}  // namespace kv
