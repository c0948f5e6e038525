/*
 * Builds a TrophyModel for a recognised target and gives it to the trophy passed along with it.
 * Targets arrive through the TargetFound callback, the reflected operation or the A key, and all
 * three end in OnTargetFound. The configuration supplies videos, texts and plaque addresses, while
 * the material comes from this component's own fields.
 */
#include "trophy/tromvik_controller.h"

#include "config/config.h"
#include "platform/device.h"
#include "trophy/mediator.h"
#include "trophy/trophy.h"
#include "trophy/trophy_model.h"

namespace kv::trophy {

void TromvikController::Awake() {
  Instance.Claim(this);
}

void TromvikController::Start() {
  // Subscribed only here, so a TargetFound raised before Start does not reach this handler.
  TargetFound.Add(this, [this](TromvikTarget target, Object* trophy) { OnTargetFound(target, trophy); });
}

void TromvikController::Update() {
  // Calls the handler directly, so other TargetFound listeners are not told.
  if (GetKeyDown(Key::A)) OnTargetFound(TromvikTarget::tkwf, tkwf ? &tkwf->object() : nullptr);
}

void TromvikController::OnTargetFoundByValue(int32_t target) {
  Mediator* mediator = Mediator::Instance.get();
  OnTargetFound(static_cast<TromvikTarget>(target), mediator ? mediator->Trophy : nullptr);
}

void TromvikController::OnTargetFound(TromvikTarget target, Object* trophy) {
  TrophyModel model;
  const config::Config* config = config::Config::Instance.get();
  if (config && config->ConfigModel) {
    const std::string_view name = TargetName(target);
    for (const config::tromvik& entry : config->ConfigModel->tromvik) {
      // An out-of-range target has an empty name; without this test it would match an entry whose
      // id is empty too.
      if (name.empty() || entry.tromvikId != name) continue;
      model.VideoCount = static_cast<int32_t>(entry.video.size());
      model.VideoUrls = entry.video;
      model.TextUrls = entry.description;
      model.DescriptionURL = entry.description_img;
      model.trophyName = target;
      // The first matching entry wins; later duplicates are ignored. With no match, the model
      // keeps its defaults and still receives the material below.
      break;
    }
  }

  // This must come before the model is applied: with the A key the shown trophy is tkwf itself,
  // and SetTrophyModel switches it back on.
  for (Trophy* placed : {tkwa, tkwb, tkwc, tkwd, tkwe, tkwf}) {
    if (placed) placed->object().SetActive(false);
  }

  // The order has to follow the enum's values, since the target is the index: tkwd is 3 and picks
  // tkwdMat.
  const std::shared_ptr<Material> materials[] = {tkwaMat, tkwbMat, tkwcMat, tkwdMat, tkweMat, tkwfMat};
  const auto index = static_cast<int32_t>(target);
  // Checked before indexing, because OnTargetFoundByValue casts whatever integer it gets. For 6,
  // the placed trophies are already hidden and no model is applied.
  if (index < 0 || index > 5) return;
  model.TrophyMaterial = materials[index];
  if (Trophy* shown = trophy ? trophy->Get<Trophy>() : nullptr) shown->SetTrophyModel(model);
}

const ReflectionTable& TromvikController::StaticReflection() {
  static const ReflectionTable table = [] {
    ReflectionTable table("TromvikController");
    TableBuilder<TromvikController> t(table);
    using Self = TromvikController;
    t.Field("tkwa", &Self::tkwa);
    t.Field("tkwb", &Self::tkwb);
    t.Field("tkwc", &Self::tkwc);
    t.Field("tkwd", &Self::tkwd);
    t.Field("tkwe", &Self::tkwe);
    t.Field("tkwf", &Self::tkwf);
    t.Field("tkwaMat", &Self::tkwaMat);
    t.Field("tkwbMat", &Self::tkwbMat);
    t.Field("tkwcMat", &Self::tkwcMat);
    t.Field("tkwdMat", &Self::tkwdMat);
    t.Field("tkweMat", &Self::tkweMat);
    t.Field("tkwfMat", &Self::tkwfMat);
    t.Computed("previousVideoPlayer", [](const TromvikController& c) {
      return c.previousVideoPlayer ? Json(c.previousVideoPlayer->object().name()) : Json(nullptr);
    });
    // The operation keeps the public name but runs the one-argument form, which takes the trophy
    // from the mediator.
    t.Op("OnTargetFound", &Self::OnTargetFoundByValue);
    return table;
  }();
  return table;
}

}  // namespace kv::trophy
