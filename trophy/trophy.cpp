/*
 * Applies a TrophyModel to one trophy object: its material, video panels, plaques and the one
 * visible part. A tracked copy registers with Mediator in Start, hides itself and waits until
 * SetTrophyModel shows it. Plaque pictures come from the downloader's shared lookup and may arrive
 * after the model, so the model is kept and UpdatePlaqueTextures resolves the addresses again
 * after each download.
 */
#include "trophy/trophy.h"

#include "media/image_downloader.h"
#include "platform/device.h"
#include "trophy/mediator.h"
#include "trophy/video_player_trophy.h"

namespace kv::trophy {

namespace {

// A list entry, or the empty text past its end: an entry's lists may be shorter than its video count.
std::string EntryOr(const std::vector<std::string>& list, size_t i) {
  return i < list.size() ? list[i] : "";
}

Json PictureName(const TexturePtr& texture) {
  return texture ? Json(texture->name) : Json(nullptr);
}

}  // namespace

void Trophy::Start() {
  // A trophy that is not a tracked copy neither replaces the mediator's current one nor listens
  // for downloads; its plaques use what the lookup holds when its model is set.
  if (!trackedCopy) return;
  Mediator* mediator = Mediator::Instance.get();
  if (mediator) mediator->SetTrophy(&object());
  // Must follow SetTrophy, which activates the object; in the opposite order the trophy would be
  // visible before it has a model.
  object().SetActive(false);
  if (mediator) {
    for (Canvas* canvas : {canvas1, canvas2, canvas3}) {
      if (canvas) canvas->worldCamera = mediator->ARCamera;
    }
  }
  if (media::ImageDownloader* downloader = media::ImageDownloader::Instance.get()) {
    // The finished address is ignored and all three plaques are looked up again, so the order in
    // which pictures arrive doesn't matter.
    downloader->ImageDownloadingDone.Add(this, [this](const std::string&) { UpdatePlaqueTextures(); });
  }
}

void Trophy::SetTrophyModel(const TrophyModel& model) {
  Model = model;
  Log("Setting Trophy Model: " + (model.TrophyMaterial ? model.TrophyMaterial->name : std::string()));

  // All panels go off first, so changing from three videos to one leaves no stale second or third
  // panel.
  for (Object* panel : {video1, video2, video3}) {
    if (panel) panel->SetActive(false);
  }
  if (trophyRenderer) trophyRenderer->material = model.TrophyMaterial;

  // Panels shown, addresses, texts, surfaces reset and plaques set, by video count; four videos fill
  // the three panels without plaques, five or more show nothing.
  const int32_t count = model.VideoCount;
  if (count >= 1 && count <= 4) {
    // For a count of 2, the panels video1 and video2 are shown, with list entries 0 and 1 and the
    // plaque slots t and t2. For 4, three panels are shown and the fourth address is not used.
    const size_t shown = count == 4 ? 3 : static_cast<size_t>(count);
    Object* panels[] = {video1, video2, video3};
    VirtualRoom::VideoPlayerTrophy* players[] = {videoPlayer1, videoPlayer2, videoPlayer3};
    Image* plaques[] = {description1, description2, description3};
    // Pointers to the fields themselves, so SetPlaque below updates the trophy's own textures and
    // not copies.
    TexturePtr* slots[] = {&t, &t2, &t3};
    for (size_t i = 0; i < shown; ++i) {
      if (panels[i]) panels[i]->SetActive(true);
    }
    for (size_t i = 0; i < shown; ++i) {
      // Texts and addresses are matched to players by position; a list that is too short yields
      // empty text, not a read past its end.
      if (players[i]) players[i]->SetVideoUrl(EntryOr(model.VideoUrls, i));
    }
    for (size_t i = 0; i < shown; ++i) {
      if (players[i]) players[i]->SetText(EntryOr(model.TextUrls, i));
    }
    if (count == 3) {
      for (size_t i = 0; i < shown; ++i) {
        if (players[i]) players[i]->ResetVideoTexture();
      }
    }
    if (count != 4) {
      for (size_t i = 0; i < shown; ++i) SetPlaque(plaques[i], *slots[i], model.DescriptionURL, i);
    }
  }

  // Every part is hidden before one is chosen, so a trophy that gets a second model doesn't show
  // two parts at once.
  for (Object* part : {tkwa, tkwb, tkwc, tkwd, tkwe, tkwf}) {
    if (part) part->SetActive(false);
  }
  Object* parts[] = {tkwa, tkwb, tkwc, tkwd, tkwe, tkwf};
  // The enum value is the index, so the list above has to keep the order of TromvikTarget: tkwc is
  // 2 and selects the third part. A value outside 0 to 5 shows no part.
  const auto target = static_cast<int32_t>(model.trophyName);
  if (target >= 0 && target < 6 && parts[target]) parts[target]->SetActive(true);

  // Comes last, so the object appears with its content in place. It also brings back a placed
  // trophy that the controller has just hidden.
  object().SetActive(true);
}

void Trophy::UpdatePlaqueTextures() {
  // Downloads can finish before a target is recognised; until a model is set there are no
  // addresses to look up.
  if (!Model) return;
  SetPlaque(description1, t, Model->DescriptionURL, 0);
  SetPlaque(description2, t2, Model->DescriptionURL, 1);
  SetPlaque(description3, t3, Model->DescriptionURL, 2);
}

void Trophy::SetPlaque(Image* plaque, TexturePtr& slot, const std::vector<std::string>& addresses,
                       size_t entry) {
  // Cleared first, so an address that is missing or not yet downloaded leaves the plaque without a
  // picture instead of with the previous target's. With two addresses, entry 2 is past the end and
  // stays null.
  slot = nullptr;
  if (entry < addresses.size()) {
    const auto& lookup = media::ImageDownloader::UltimateHeadshotLookup;
    if (auto it = lookup.find(addresses[entry]); it != lookup.end()) slot = it->second;
  }
  if (plaque) plaque->SetPicture(slot);
}

const ReflectionTable& Trophy::StaticReflection() {
  static const ReflectionTable table = [] {
    ReflectionTable table("Trophy");
    // In this function `t` is the table builder; the texture field of the same name is read as c.t
    // in the lambdas below.
    TableBuilder<Trophy> t(table);
    using Self = Trophy;
    t.Field("videoPlayer1", &Self::videoPlayer1);
    t.Field("videoPlayer2", &Self::videoPlayer2);
    t.Field("videoPlayer3", &Self::videoPlayer3);
    t.Field("trophyRenderer", &Self::trophyRenderer);
    t.Field("video1", &Self::video1);
    t.Field("video2", &Self::video2);
    t.Field("video3", &Self::video3);
    t.Field("description1", &Self::description1);
    t.Field("description2", &Self::description2);
    t.Field("description3", &Self::description3);
    t.Field("canvas1", &Self::canvas1);
    t.Field("canvas2", &Self::canvas2);
    t.Field("canvas3", &Self::canvas3);
    t.Field("tkwa", &Self::tkwa);
    t.Field("tkwb", &Self::tkwb);
    t.Field("tkwc", &Self::tkwc);
    t.Field("tkwd", &Self::tkwd);
    t.Field("tkwe", &Self::tkwe);
    t.Field("tkwf", &Self::tkwf);
    // The textures are exposed by name, with null for an empty slot, which shows whether a
    // plaque's picture has been found.
    t.Computed("t", [](const Trophy& c) { return PictureName(c.t); });
    t.Computed("t2", [](const Trophy& c) { return PictureName(c.t2); });
    t.Computed("t3", [](const Trophy& c) { return PictureName(c.t3); });
    t.Field("Model", &Self::Model);
    t.Field("trackedCopy", &Self::trackedCopy);
    t.Op("UpdatePlaqueTextures", &Self::UpdatePlaqueTextures);
    return table;
  }();
  return table;
}

}  // namespace kv::trophy
