// Owns the target → content mapping of the trophy scene: a recognised target's configuration entry
// and material become a TrophyModel that the trophy applies. The A key shows the `tkwf` trophy placed
// under the controller, without any camera recognition (a keyboard test).
#pragma once

#include <memory>

#include "platform/callback.h"
#include "platform/frame_loop.h"
#include "platform/rendering.h"
#include "platform/video.h"
#include "trophy/tromvik_target.h"

namespace kv::trophy {

class Trophy;

class TromvikController : public Component {
 public:
  static inline InstanceSlot<TromvikController> Instance;
  // The trophies placed in the scene, one per target; hidden on every recognition.
  Trophy* tkwa = nullptr;
  Trophy* tkwb = nullptr;
  Trophy* tkwc = nullptr;
  Trophy* tkwd = nullptr;
  Trophy* tkwe = nullptr;
  Trophy* tkwf = nullptr;
  std::shared_ptr<Material> tkwaMat;
  std::shared_ptr<Material> tkwbMat;
  std::shared_ptr<Material> tkwcMat;
  std::shared_ptr<Material> tkwdMat;
  std::shared_ptr<Material> tkweMat;
  std::shared_ptr<Material> tkwfMat;
  // The video player of the trophy panel started last, anywhere in the scene.
  VideoPlayer* previousVideoPlayer = nullptr;
  Callback<TromvikTarget, Object*> TargetFound;

  void Awake() override;
  void Start() override;
  void Update() override;

  void OnTargetFound(TromvikTarget target, Object* trophy);

  // The table lives in the source file, where the referenced component types are complete.
  KV_REFLECT_DECLARE(TromvikController)

 private:
  // The invoke form: a target by value, on the trophy registered last.
  void OnTargetFoundByValue(int32_t target);
};

}  // namespace kv::trophy
