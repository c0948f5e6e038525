// The season's configuration file as a record. Field names are the file's keys; see platform/json.h
// for how the file becomes a record (a missing key keeps the initial value).
#pragma once

#include <string>
#include <vector>

#include "platform/json.h"

namespace kv::config {

// Towel scene settings.
struct zephylTowel {
  std::string splash;
};
KV_RECORD(zephylTowel, splash)

// Trivia game settings.
struct trivia {
  std::string splash;
  std::string instruction;  // the information screen's image
  std::string header;
  std::string usersummaryText;  // empty keeps the user-summary card's own text
};
KV_RECORD(trivia, splash, instruction, header, usersummaryText)

// One trophy.
struct tromvik {
  std::string tromvikId;                 // the name of the trophy target this entry describes
  std::vector<std::string> video;        // in panel order
  std::vector<std::string> description;  // one per video panel
  std::vector<std::string> description_img;
};
KV_RECORD(tromvik, tromvikId, video, description, description_img)

// Fields named after their record types spell the type with its namespace: inside the struct the bare
// name means the field.
struct ConfigModel {
  std::string splash;       // trophy scene splash image
  std::string instruction;  // trophy scene instruction image
  config::zephylTowel zephylTowel;
  config::trivia trivia;
  std::vector<config::tromvik> tromvik;
};
KV_RECORD(ConfigModel, splash, instruction, zephylTowel, trivia, tromvik)

}  // namespace kv::config
