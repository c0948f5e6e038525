// The virtual trophy: a body whose material names the championship, six per-target parts of which
// one is shown, three video panels with their texts and three description plaques, all filled from a
// TrophyModel.
//
// A copy made by image tracking registers with the scene controller on its first frame and hides
// until the recognition is named one second later; the six trophies placed under TromvikController
// for the keyboard test start hidden and leave `trackedCopy` off, so they never register themselves.
#pragma once

#include <optional>

#include "platform/frame_loop.h"
#include "platform/rendering.h"
#include "platform/texture.h"
#include "platform/widgets.h"
#include "trophy/trophy_model.h"

namespace kv::trophy {

namespace VirtualRoom {
class VideoPlayerTrophy;
}  // namespace VirtualRoom

class Trophy : public Component {
 public:
  VirtualRoom::VideoPlayerTrophy* videoPlayer1 = nullptr;
  VirtualRoom::VideoPlayerTrophy* videoPlayer2 = nullptr;
  VirtualRoom::VideoPlayerTrophy* videoPlayer3 = nullptr;
  Renderer* trophyRenderer = nullptr;
  Object* video1 = nullptr;
  Object* video2 = nullptr;
  Object* video3 = nullptr;
  Image* description1 = nullptr;
  Image* description2 = nullptr;
  Image* description3 = nullptr;
  Canvas* canvas1 = nullptr;
  Canvas* canvas2 = nullptr;
  Canvas* canvas3 = nullptr;
  Object* tkwa = nullptr;
  Object* tkwb = nullptr;
  Object* tkwc = nullptr;
  Object* tkwd = nullptr;
  Object* tkwe = nullptr;
  Object* tkwf = nullptr;
  TexturePtr t;
  TexturePtr t2;
  TexturePtr t3;
  std::optional<TrophyModel> Model;
  bool trackedCopy = false;  // set by the content that image tracking copies

  void Start() override;

  void SetTrophyModel(const TrophyModel& model);
  void UpdatePlaqueTextures();

  KV_REFLECT_DECLARE(Trophy)

 private:
  // Looks the plaque's address up; a missing address or picture clears the plaque.
  void SetPlaque(Image* plaque, TexturePtr& slot, const std::vector<std::string>& addresses, size_t entry);
};

}  // namespace kv::trophy
