// What one recognition puts on a trophy: its configuration entry's lists, the body's material and the
// target. Built per recognition by TromvikController.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/reflect.h"
#include "platform/rendering.h"
#include "trophy/tromvik_target.h"

namespace kv::trophy {

struct TrophyModel {
  int32_t VideoCount = 0;                   // entries of the entry's `video`; 0 when no entry matched
  std::vector<std::string> VideoUrls;       // the entry's `video`
  std::vector<std::string> TextUrls;        // the entry's `description`: texts shown on the panels
  std::vector<std::string> DescriptionURL;  // the entry's `description_img`: plaque addresses
  std::shared_ptr<Material> TrophyMaterial;
  TromvikTarget trophyName = TromvikTarget::tkwa;

  KV_REFLECT_MODEL(TrophyModel, t.Field("VideoCount", &Self::VideoCount);
                   t.Field("VideoUrls", &Self::VideoUrls); t.Field("TextUrls", &Self::TextUrls);
                   t.Field("DescriptionURL", &Self::DescriptionURL);
                   t.Field("TrophyMaterial", &Self::TrophyMaterial);
                   t.Field("trophyName", &Self::trophyName);)
};

}  // namespace kv::trophy
