// The curved display plane: the grid, its bend towards the viewer, the size from a texture, and the
// faulty set-ups (too low a quality, a viewer inside the plane) that must not produce broken meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/rendering.h"
#include "tests/platform/runtime/fixture.h"
#include "towel/curved_plane.h"

namespace kv::towel {
namespace {

class Recorder final : public Device {
 public:
  void WriteLog(LogLevel level, std::string_view text) override {
    if (level == LogLevel::Error) errors.emplace_back(text);
  }
  int64_t UtcNowMs() override { return 0; }
  std::vector<std::string> errors;
};

class CurvedPlaneTest : public test::RuntimeFixture {
 protected:
  void SetUp() override { SetDevice(&log); }
  void TearDown() override { SetDevice(nullptr); }

  // A plane at the origin and a camera `distance` in front of it; `set` fills the fields before the
  // plane is enabled (and builds).
  CurvedPlane& Build(float distance, const std::function<void(CurvedPlane&)>& set = {}) {
    Boot([&](Scene& s) {
      Object& camera = s.CreateObject("Main Camera");
      camera.set_tag("MainCamera");
      camera.transform().position = {0, 0, -distance};
      Object& o = s.CreateObject("VideoSurface");
      plane = &o.Add<CurvedPlane>();
      if (set) set(*plane);
    });
    return *plane;
  }
  const Mesh& mesh() const { return plane->object().Get<MeshHolder>()->mesh; }

  Recorder log;
  CurvedPlane* plane = nullptr;
};

TEST_F(CurvedPlaneTest, QualityTwoFlatIsTheFourCornersOfTheRectangle) {
  Build(10, [](CurvedPlane& p) {
    p.quality = 2;
    p.useCurving = false;
  });
  EXPECT_EQ(mesh().vertices, (std::vector<Vec3>{{-3, -2, 0}, {3, -2, 0}, {-3, 2, 0}, {3, 2, 0}}));
  ASSERT_EQ(mesh().uv.size(), 4u);
  const std::vector<std::pair<float, float>> uv{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(mesh().uv[i].x, uv[i].first);
    EXPECT_EQ(mesh().uv[i].y, uv[i].second);
  }
  EXPECT_EQ(mesh().triangles, (std::vector<int32_t>{2, 1, 0, 2, 3, 1}));
  EXPECT_EQ(mesh().normals, (std::vector<Vec3>(4, Vec3{0, 0, -1})));
  EXPECT_EQ(mesh().bounds_min, (Vec3{-3, -2, 0}));
  EXPECT_EQ(mesh().bounds_max, (Vec3{3, 2, 0}));
  EXPECT_EQ(plane->vertices, mesh().vertices);
  EXPECT_TRUE(plane->planeCreated);
  // No material of its own in the scene: a white standard one, kept.
  auto* renderer = plane->object().Get<Renderer>();
  ASSERT_NE(renderer, nullptr);
  ASSERT_NE(renderer->material, nullptr);
  EXPECT_EQ(renderer->material->shader, "Standard");
  EXPECT_EQ(renderer->material->color, (Color{1, 1, 1, 1}));
  EXPECT_EQ(plane->material(), renderer->material);
}

TEST_F(CurvedPlaneTest, TextureSizeGivesOneUnitPerHundredPixels) {
  auto material = std::make_shared<Material>();
  auto texture = std::make_shared<Texture>();
  texture->width = 512;
  texture->height = 256;
  material->SetTexture("_MainTex", texture);
  Build(10, [&](CurvedPlane& p) {
    p.CustomMaterial = material;
    p.TexturesSize = true;
    p.useCurving = false;
  });
  EXPECT_FLOAT_EQ(mesh().bounds_max.x - mesh().bounds_min.x, 5.12f);
  EXPECT_FLOAT_EQ(mesh().bounds_max.y - mesh().bounds_min.y, 2.56f);
  EXPECT_EQ(plane->object().Get<Renderer>()->material, material);
}

TEST_F(CurvedPlaneTest, TextureSizeWithoutATextureSwitchesItselfOff) {
  Build(10, [](CurvedPlane& p) { p.TexturesSize = true; });
  EXPECT_EQ(
      log.errors,
      (std::vector<std::string>{"No Texture Assigned To The Material -> switching \"SizeByMaterial\" OFF"}));
  EXPECT_FALSE(plane->TexturesSize);
  EXPECT_FALSE(plane->planeCreated);
  EXPECT_TRUE(mesh().vertices.empty());
  plane->UpdatePlane();  // from now on sized by width and height
  EXPECT_EQ(mesh().vertices.size(), 1600u);
}

TEST_F(CurvedPlaneTest, DepthFollowsTheSphereOfTheViewersDistance) {
  // Radius 10; the grid point 6 to the right of the centre lies 10 − √(100 − 36) = 2 deep.
  Build(10, [](CurvedPlane& p) {
    p.quality = 3;
    p.width = 12;
  });
  EXPECT_FLOAT_EQ(plane->m_Radius, 10);
  EXPECT_FLOAT_EQ(mesh().vertices[4].z, 0);  // the centre
  EXPECT_EQ(mesh().vertices[5].x, 6);
  EXPECT_FLOAT_EQ(mesh().vertices[5].z, 2);
  EXPECT_FLOAT_EQ(plane->GetZdistance(6), 2);

  // Coefficients (2, 1): a point 1 to the right is bent as if it were 2 away.
  plane->m_CurveCoeficientX = 2;
  EXPECT_FLOAT_EQ(plane->CalculateZposition({1, 0, 0}).z, 10 - std::sqrt(96.f));
  plane->m_CurveCoeficientX = 1;
  EXPECT_FLOAT_EQ(plane->CalculateZposition({2, 0, 0}).z, 10 - std::sqrt(96.f));
}

TEST_F(CurvedPlaneTest, FixedStepsRebuildForTheViewerUntilDisabled) {
  Build(10, [](CurvedPlane& p) {
    p.quality = 3;
    p.width = 12;
  });
  plane->Target()->transform().position = {0, 0, -20};
  Step(3);  // the first fixed step falls in frame 2
  EXPECT_FLOAT_EQ(plane->m_Radius, 20);
  plane->SetEnabled(false);
  EXPECT_FALSE(plane->planeCreated);
  plane->Target()->transform().position = {0, 0, -30};
  Step(10);
  EXPECT_FLOAT_EQ(plane->m_Radius, 20);
}

TEST_F(CurvedPlaneTest, AViewerNearerThanTheCornersBendsItRoundTheSphereThroughTheCorners) {
  // The viewer 2 away, but the corners are √(9 + 4) ≈ 3.6 from the centre: the radius becomes that.
  Build(2);
  ASSERT_EQ(mesh().vertices.size(), 1600u);
  const float corner = std::sqrt(13.f);
  EXPECT_FLOAT_EQ(plane->m_Radius, corner);
  for (const Vec3& v : mesh().vertices) {
    ASSERT_TRUE(std::isfinite(v.z));
    EXPECT_GE(v.z, 0);
    EXPECT_LE(v.z, corner * 1.0001f);
  }
  EXPECT_NEAR(mesh().vertices[0].z, corner, 1e-4f);  // the corner on the rim
  // Between the centre and the corner, a real bend rather than the rim's flat ring.
  const Vec3 half = mesh().vertices[20 * 40 + 30];
  EXPECT_GT(half.z, 0.1f);
  EXPECT_LT(half.z, corner - 0.5f);
  EXPECT_TRUE(std::isfinite(mesh().bounds_max.z));
}

// The bend is measured in the world: a plane under a moved, scaled parent is bent by the viewer's
// world distance, over its world size. A 1.6 x 0.9 plane at quality 2 has only its corners, each
// half its diagonal from the centre.
TEST_F(CurvedPlaneTest, UnderAMovedAndScaledParentTheCornersLieAsDeepAsTheWorldSizeGives) {
  struct Case {
    Vec3 parent_position;
    float parent_scale;
    float viewer;  // the viewer's distance in front of the plane's world position
  };
  for (const Case& k : {Case{{0, 0, 0}, 1, 2}, Case{{3, 1, 0.5f}, 2, 2}, Case{{-1, 4, 2}, 0.5f, 0.3f}}) {
    Boot([&](Scene& s) {
      Object& parent = s.CreateObject("Target");
      parent.transform().position = k.parent_position;
      parent.transform().scale = {k.parent_scale, k.parent_scale, k.parent_scale};
      Object& o = s.CreateObject("VideoSurface", &parent);
      o.transform().position = {0.5f, -0.25f, 0};
      Object& camera = s.CreateObject("Main Camera");
      camera.set_tag("MainCamera");
      const Vec3 at = WorldPosition(o);
      camera.transform().position = {at.x, at.y, at.z - k.viewer};
      plane = &o.Add<CurvedPlane>();
      plane->quality = 2;
      plane->width = 1.6f;
      plane->height = 0.9f;
    });
    const float half_diagonal = k.parent_scale * std::hypot(0.8f, 0.45f);
    const float radius = std::max(k.viewer, half_diagonal);
    EXPECT_FLOAT_EQ(plane->m_Radius, radius) << k.parent_scale;
    const float depth = radius - std::sqrt(radius * radius - half_diagonal * half_diagonal);
    for (const Vec3& v : mesh().vertices) EXPECT_NEAR(v.z * k.parent_scale, depth, 1e-3f) << k.parent_scale;
    EXPECT_GT(depth, 0.05f * k.parent_scale);
  }
}

// Outside 2..256: one error line naming the field, and the last valid mesh stays (rebuilt at that
// quality); without one yet, the mesh stays empty and the plane stops rebuilding.
TEST_F(CurvedPlaneTest, QualityOutsideItsRangeIsOneErrorAndKeepsTheLastValidMesh) {
  Build(10);
  ASSERT_EQ(mesh().vertices.size(), 1600u);
  for (int q : {1, 0, -3, 257}) {
    log.errors.clear();
    plane->quality = q;
    plane->UpdatePlane();
    EXPECT_EQ(log.errors, (std::vector<std::string>{"CurvedPlane.quality: " + std::to_string(q) +
                                                    " is outside its range 2..256"}));
    EXPECT_EQ(plane->quality, 40) << q;
    EXPECT_EQ(mesh().vertices.size(), 1600u) << q;
    EXPECT_EQ(mesh().triangles.size(), 39u * 39u * 6u) << q;
    Step(5);  // rebuilt at every fixed step, at the kept quality, without another error
    EXPECT_EQ(log.errors.size(), 1u) << q;
    EXPECT_EQ(mesh().vertices.size(), 1600u) << q;
  }

  log.errors.clear();
  Build(10, [](CurvedPlane& p) { p.quality = 1; });
  EXPECT_EQ(log.errors.size(), 1u);
  EXPECT_TRUE(mesh().vertices.empty());
  EXPECT_TRUE(plane->vertices.empty());
  EXPECT_FALSE(plane->planeCreated);
  Step(5);
  EXPECT_EQ(log.errors.size(), 1u);
}

TEST_F(CurvedPlaneTest, RebuildsReuseTheirArrays) {
  Build(10);
  const Mesh& m = mesh();
  const void* storage[] = {m.vertices.data(), m.normals.data(), m.uv.data(), m.triangles.data(),
                           plane->vertices.data()};
  plane->Target()->transform().position = {0, 0, -12};
  plane->UpdatePlane();
  const void* again[] = {m.vertices.data(), m.normals.data(), m.uv.data(), m.triangles.data(),
                         plane->vertices.data()};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(storage[i], again[i]) << i;
  EXPECT_EQ(m.triangles.size(), 39u * 39u * 6u);
  EXPECT_FLOAT_EQ(plane->m_Radius, 12);
}

}  // namespace
}  // namespace kv::towel
