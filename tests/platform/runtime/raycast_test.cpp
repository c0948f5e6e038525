// Ray casts from the AR camera through screen points against the box colliders of a scene, with the
// projection the renderer draws with.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "platform/ar.h"
#include "platform/rendering.h"
#include "tests/platform/runtime/fixture.h"

namespace kv::test {
namespace {

constexpr int kW = 1080, kH = 1920;

// Where a point in front of the camera lands on the screen, through the renderer's projection.
std::pair<float, float> Project(const Vec3& p) {
  const Mat4 proj = CameraProjection(static_cast<float>(kW) / kH);
  const float cx = proj.m[0] * p.x + proj.m[4] * p.y + proj.m[8] * p.z + proj.m[12];
  const float cy = proj.m[1] * p.x + proj.m[5] * p.y + proj.m[9] * p.z + proj.m[13];
  const float cw = proj.m[3] * p.x + proj.m[7] * p.y + proj.m[11] * p.z + proj.m[15];
  return {(cx / cw + 1) / 2 * kW, (1 - cy / cw) / 2 * kH};
}

TEST(CameraRay, GoesBackThroughTheRenderersProjection) {
  const Ray centre = CameraRay(kW / 2.0f, kH / 2.0f, kW, kH);
  EXPECT_NEAR(centre.direction.z, 1, 1e-6);
  // The top edge is 30° up: half of the 60° vertical field of view.
  const Ray top = CameraRay(kW / 2.0f, 0, kW, kH);
  EXPECT_NEAR(std::atan2(top.direction.y, top.direction.z) * 180 / 3.14159265, 30, 1e-3);
  for (const auto& [x, y] :
       {std::pair{0.0f, 0.0f}, {1080.0f, 1920.0f}, {100.0f, 1700.0f}, {900.0f, 333.0f}}) {
    const Ray r = CameraRay(x, y, kW, kH);
    EXPECT_NEAR(std::hypot(r.direction.x, r.direction.y, r.direction.z), 1, 1e-6);
    const auto [sx, sy] = Project({r.direction.x * 2.5f, r.direction.y * 2.5f, r.direction.z * 2.5f});
    EXPECT_NEAR(sx, x, 0.05) << x << "," << y;
    EXPECT_NEAR(sy, y, 0.05) << x << "," << y;
  }
}

TEST(Mat4, AffineInverseUndoesAPose) {
  const Mat4 m = LocalMatrix({{0.3f, -1, 2}, {20, 45, -70}, {2, 0.5f, 3}});
  Mat4 inv;
  ASSERT_TRUE(m.InverseAffine(inv));
  const Vec3 back = inv.Point(m.Point({0.7f, -0.2f, 1.1f}));
  EXPECT_NEAR(back.x, 0.7, 1e-5);
  EXPECT_NEAR(back.y, -0.2, 1e-5);
  EXPECT_NEAR(back.z, 1.1, 1e-5);
  EXPECT_FALSE(LocalMatrix({{}, {}, {1, 0, 1}}).InverseAffine(inv));
}

// A printed target with a towel under it: a flat 1.2 x 1.6 mesh on a child, and a box collider that
// takes its size from it.
struct TowelScene {
  ar::ImageTarget* target = nullptr;
  Object* towel = nullptr;
  Collider* collider = nullptr;
};

void AddFlatMesh(Object& object, float width, float height) {
  Mesh& mesh = object.Add<MeshHolder>().mesh;
  mesh.vertices = {{-width / 2, -height / 2, 0},
                   {width / 2, -height / 2, 0},
                   {-width / 2, height / 2, 0},
                   {width / 2, height / 2, 0}};
  mesh.triangles = {2, 1, 0, 2, 3, 1};
  mesh.RecalculateBounds();
}

TowelScene BuildTowel(Scene& scene) {
  TowelScene out;
  Object& target = scene.CreateObject("Target");
  out.target = &target.Add<ar::ImageTarget>();
  Object& towel = scene.CreateObject("Towel", &target);
  towel.set_tag("towel");
  out.collider = &towel.Add<Collider>();
  AddFlatMesh(scene.CreateObject("Cloth", &towel), 1.2f, 1.6f);
  out.towel = &towel;
  return out;
}

class RaycastTest : public RuntimeFixture {
 protected:
  // The tag hit by a tap at that screen point, or "-" for nothing.
  std::string TapAt(float x, float y) {
    const RayHit hit = RaycastFromScreen(x, y);
    return hit.hit ? hit.tag : "-";
  }
};

TEST_F(RaycastTest, TapsOnATrackedTowel) {
  TowelScene s;
  Boot([&](Scene& scene) { s = BuildTowel(scene); });
  Step();
  // Before the target is found its object is hidden: nothing to hit.
  EXPECT_EQ(TapAt(540, 960), "-");

  // 3 m away the towel spans about x 207..873 and y 517..1403 on the screen.
  s.target->Found("Target", {{0, 0, 3}, {0, 0, 0}});
  struct Case {
    float x, y;
    const char* hit;
  } cases[] = {{540, 960, "towel"}, {300, 600, "towel"}, {860, 1390, "towel"},
               {100, 960, "-"},     {540, 450, "-"},     {950, 1500, "-"}};
  for (const Case& c : cases) EXPECT_EQ(TapAt(c.x, c.y), c.hit) << c.x << "," << c.y;
  const RayHit centre = RaycastFromScreen(540, 960);
  EXPECT_NEAR(centre.distance, 3, 1e-4);

  // Tilted back 60° about x the towel is half as tall on the screen.
  s.target->Found("Target", {{0, 0, 3}, {60, 0, 0}});
  EXPECT_EQ(TapAt(540, 960 - 350), "-");
  EXPECT_EQ(TapAt(540, 960 - 150), "towel");

  // Raised (a tween moves the towel's local position), the box goes with it.
  s.towel->transform().position.y = 1.0f;
  s.target->Found("Target", {{0, 0, 3}, {0, 0, 0}});
  EXPECT_EQ(TapAt(540, 1300), "-");
  EXPECT_EQ(TapAt(540, 300), "towel");
  s.towel->transform().position.y = 0;

  s.collider->SetEnabled(false);
  EXPECT_EQ(TapAt(540, 960), "-");
  s.collider->SetEnabled(true);
  s.towel->SetActive(false);
  EXPECT_EQ(TapAt(540, 960), "-");
  s.towel->SetActive(true);
  EXPECT_EQ(TapAt(540, 960), "towel");
  s.target->Lost();
  EXPECT_EQ(TapAt(540, 960), "-");
}

// Two runtimes in turn, one per order: not the fixture's, which would be a second one alive.
TEST(RaycastNearest, TheNearestOfTwoWinsWhateverTheirOrder) {
  for (const bool near_first : {true, false}) {
    SCOPED_TRACE(near_first ? "nearer made first" : "nearer made last");
    Runtime own;
    Collider* near_box = nullptr;
    own.RegisterScene(0, [&](Scene& scene) {
      auto add = [&](const char* tag, float z, Vec3 size) -> Collider& {
        Object& o = scene.CreateObject(tag);
        o.set_tag(tag);
        o.transform().position = {0, 0, z};
        Collider& c = o.Add<Collider>();
        c.size = size;
        return c;
      };
      if (near_first) near_box = &add("near", 1, {0.2f, 0.2f, 0.2f});
      add("far", 2, {2, 2, 0.1f});
      if (!near_first) near_box = &add("near", 1, {0.2f, 0.2f, 0.2f});
    });
    own.Boot(0);
    own.RunFrame(0);
    const std::optional<RaycastHit> hit = Raycast(*own.scene(), CameraRay(540, 960, kW, kH));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->collider, near_box);
    // The near box's front face, 0.1 before its centre.
    EXPECT_NEAR(hit->distance, 0.9, 1e-5);
    EXPECT_NEAR(hit->point.z, 0.9, 1e-5);
    // Beside the small box the ray goes on to the far one.
    const std::optional<RaycastHit> beside = Raycast(*own.scene(), CameraRay(800, 960, kW, kH));
    ASSERT_TRUE(beside);
    EXPECT_EQ(beside->collider->object().tag(), "far");
  }
}

TEST_F(RaycastTest, BoxesFromTheSceneOrTheMeshOnTheirObject) {
  Collider* given = nullptr;
  Collider* own_mesh = nullptr;
  Boot([&](Scene& scene) {
    // Given by the scene: a box centred off its object, scaled with it.
    Object& a = scene.CreateObject("a");
    a.transform().position = {0, 0, 2};
    a.transform().scale = {2, 2, 2};
    given = &a.Add<Collider>();
    given->center = {0.25f, 0, 0};
    given->size = {0.1f, 0.1f, 0.1f};
    // Fitted to the mesh on its own object.
    Object& b = scene.CreateObject("b");
    b.transform().position = {0, -0.5f, 2};
    own_mesh = &b.Add<Collider>();
    AddFlatMesh(b, 0.2f, 0.2f);
    // No size and no mesh: nothing to hit.
    Object& c = scene.CreateObject("c");
    c.transform().position = {0, 0.5f, 2};
    c.Add<Collider>();
  });
  Step();
  // A ray from the camera toward a point of the scene.
  auto cast_at = [&](Vec3 p) {
    const float l = std::hypot(p.x, p.y, p.z);
    return Raycast(*rt.scene(), Ray{{}, {p.x / l, p.y / l, p.z / l}});
  };
  std::optional<RaycastHit> hit = cast_at({0.5f, 0, 2});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, given);
  EXPECT_FALSE(cast_at({0, 0, 2}));
  hit = cast_at({0.05f, -0.45f, 2});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, own_mesh);
  EXPECT_FALSE(cast_at({0, 0.5f, 2}));
}

}  // namespace
}  // namespace kv::test
