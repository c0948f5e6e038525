// CurvedPlane: turns its object into a display surface bent towards a viewer, like a curved screen.
// A quality × quality grid of width × height (or the main texture's size at 100 pixels a unit) whose
// depth grows with the distance from a centre, on a sphere whose radius is the distance from that
// centre to the target (by default the main camera). Built when enabled and, by default, again at
// every fixed step so that the bend follows the viewer.
//
// The centre (the object's origin, or a custom point of its own space), the grid's distances from it
// and the radius are measured in the world, with the plane's world scale; a viewer nearer than the
// plane's corners bends it round the sphere through the corners. Normals follow the bend.
//
// Each build reuses the arrays of the last one; only a change of quality resizes them.
#pragma once

#include <memory>
#include <vector>

#include "platform/frame_loop.h"
#include "platform/rendering.h"

namespace kv::towel {

class CurvedPlane : public Component {
 public:
  static constexpr FieldRange kQualityRange{2, 256};

  bool UseFixedUpdate = true;
  bool useCurving = true;
  int32_t quality = 40;  // points a side, 2..256
  bool defaultCenter = true;
  Vec3 m_CustomCenter;
  float m_CurveCoeficientX = 1;
  float m_CurveCoeficientY = 1;
  std::shared_ptr<Material> CustomMaterial;
  Object* m_Target = nullptr;
  bool TexturesSize = false;
  float Scale = 1;
  float width = 6;
  float height = 4;
  std::vector<Vec3> vertices;
  std::vector<Vec3> normals;  // declared for the scene; a build does not store into it
  float m_Radius = 0;
  Vec3 _center;
  std::shared_ptr<Material> _material;
  Weak<Object> _target;  // weak: a cached camera may go with its scene
  bool planeCreated = false;

  void OnEnable() override;
  void OnDisable() override;
  void FixedUpdate() override;

  void UpdatePlane();
  void CreatePlane();

  Vec3 Center();
  std::shared_ptr<Material> material();
  void set_material(std::shared_ptr<Material> m) { _material = std::move(m); }
  Object* Target();
  void set_Target(Object* target) { _target = target; }

  bool GetCurving() const { return useCurving; }
  void SetCurving(bool curving) { useCurving = curving; }
  float GetRadius(Vec3 center, Vec3 targetPosition) const;
  float GetDistFromCenter(Vec3 p);
  float GetXdistFromCenter(Vec3 p);
  float GetYdistFromCenter(Vec3 p);
  float GetZdistance(float d) const;
  Vec3 CalculateZposition(Vec3 p);

  KV_REFLECT(CurvedPlane, t.Field("UseFixedUpdate", &Self::UseFixedUpdate);
             t.Field("useCurving", &Self::useCurving); t.Field("quality", &Self::quality, kQualityRange);
             t.Field("defaultCenter", &Self::defaultCenter); t.Field("m_CustomCenter", &Self::m_CustomCenter);
             t.Field("m_CurveCoeficientX", &Self::m_CurveCoeficientX);
             t.Field("m_CurveCoeficientY", &Self::m_CurveCoeficientY);
             t.Field("TexturesSize", &Self::TexturesSize); t.Field("Scale", &Self::Scale);
             t.Field("width", &Self::width); t.Field("height", &Self::height);
             t.Field("m_Radius", &Self::m_Radius); t.Field("planeCreated", &Self::planeCreated);
             t.Op("UpdatePlane", &Self::UpdatePlane);)

 private:
  int32_t last_valid_quality_ = 0;  // 0: no mesh built yet
  void ClearMesh(Mesh& mesh);
  float DepthAt(float squared_distance) const;
  void BendWeights(float& kx, float& ky) const;

  Vec3 world_scale_{1, 1, 1};  // the plane's scale in the world, at the last build
};

}  // namespace kv::towel
