// A kavori-sim scenario file, read into plain structs.
//
//   kv::sim::ScenarioResult r = kv::sim::LoadScenarioFile("flows/trivia.json");
//   if (!r) {
//     std::cerr << r.error().ToString() << "\n";   // "flows/trivia.json:12:18: steps[3].tap.hit_tag: ..."
//     return 2;
//   }
//   const kv::sim::Scenario& s = *r;
//
// Parsing never throws and checks everything the runner relies on (types, ranges, one action per
// step, one answer per route), so the runner can use the structs as they are. Files named by
// body_file are read while parsing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace kv::sim {

// A stored preference: a JSON integer makes an integer preference, a string a text one.
using PrefValue = std::variant<std::int32_t, std::string>;

// "Class.field": value, a value the scene content gives a component's plain field.
struct FieldValue {
  std::string cls;
  std::string field;
  nlohmann::json value;
};

// What a route answers with. (Declared outside Route so that the variant of them is default
// constructible inside it.)
struct HttpBody {
  enum class Kind { kJson, kText, kFile };
  std::string bytes;  // as sent: compact JSON text, the text itself, or the file's contents
  Kind kind = Kind::kText;
};
// A PNG of one colour, made by the runner.
struct HttpImage {
  int width = 1;
  int height = 1;
  std::array<std::uint8_t, 4> rgba{};
};
// A transport failure with this error text; no HTTP answer.
struct HttpFail {
  std::string text;
};

struct Route {
  using Body = HttpBody;
  using Image = HttpImage;
  using Fail = HttpFail;
  using Answer = std::variant<Body, Image, Fail>;

  std::optional<std::string> method;  // absent: any method
  std::string url;
  bool prefix = false;  // true: `url` came from url_prefix
  int status = 200;
  Answer answer;             // a route without an answer key sends an empty text body
  double after = 0;          // seconds until the answer arrives
  std::optional<int> times;  // absent: unlimited
};

struct VideoSpec {
  int frames = 0;
  double fps = 0;
  double starts_after = 0;  // streaming players: seconds from opening until they report playing
  std::string file{};       // a real clip (its path made absolute while parsing); frames and fps unset
};

// The screen's size in pixels.
struct ScreenSpec {
  int width = 1080;
  int height = 1920;
};

// What the simulated camera sees: one colour, a picture file's bytes (read while parsing), or a
// recording that the real tracker watches.
struct CameraSpec {
  std::array<std::uint8_t, 4> rgba{90, 110, 90, 255};
  std::optional<std::string> file_bytes;
  std::string file;  // the file's path as given, for messages
  // A clip ({"video"}) or a folder of numbered pictures ({"frames"}).
  struct Recording {
    bool frames = false;
    std::string given;                                // as the scenario names it, for messages
    std::string path;                                 // resolved against the scenario's folder
    double fps = 0;                                   // 0: the clip's own
    std::optional<std::array<double, 4>> intrinsics;  // fx, fy, cx, cy in pixels
  };
  std::optional<Recording> recording;
};

// Step actions. (Declared outside Step for the same reason as the route answers.)
namespace action {

struct SetPref {
  std::vector<std::pair<std::string, PrefValue>> values;  // file order
};
struct Invoke {
  std::string cls;  // a class, or a dump path that ends at a component ("Mediator.Trophy.Trophy")
  std::string op;
  int index = 0;  // n-th live component of `cls` in creation order
  nlohmann::json args = nlohmann::json::array();
};
struct Key {
  std::string name;  // "Escape" or "A"
  bool down = true;
};
struct Pointer {
  std::string cls;  // a class, or a dump path that ends at a component
  int index = 0;
  bool down = true;
};
struct Tap {
  std::optional<std::string> hit_tag;  // nullopt: the ray hits nothing
  // A screen point (pixels from the top-left corner) instead: the ray through it is cast into the scene.
  std::optional<std::array<double, 2>> screen;
  bool over_control = false;
};
struct Type {
  std::string field;  // path of the input field, e.g. "QuestionCard[2].numericalQuestion"
  std::string text;
};
struct Target {
  std::string name;  // may be empty
  bool found = true;
  // Metres and Euler degrees from the camera; absent: centred 0.5 m in front, facing it.
  std::optional<std::array<double, 3>> position;
  std::optional<std::array<double, 3>> rotation;
};
struct ImageAdded {
  std::vector<std::string> names;
};
struct VideoEnd {
  std::string path;  // "Class.field"
};
struct Dump {
  std::vector<std::string> paths;
};
struct Screenshot {
  std::string name;  // a plain file name without ".png": no folder parts
};

}  // namespace action

struct Step {
  using SetPref = action::SetPref;
  using Invoke = action::Invoke;
  using Key = action::Key;
  using Pointer = action::Pointer;
  using Tap = action::Tap;
  using Type = action::Type;
  using Target = action::Target;
  using ImageAdded = action::ImageAdded;
  using VideoEnd = action::VideoEnd;
  using Dump = action::Dump;
  using Screenshot = action::Screenshot;
  using Action =
      std::variant<SetPref, Invoke, Key, Pointer, Tap, Type, Target, ImageAdded, VideoEnd, Dump, Screenshot>;

  double at = 0;
  std::size_t source_index = 0;  // index in the file's "steps", for the runner's messages
  Action action;
};

inline constexpr std::int64_t kDefaultUtcStart = 1767225600000;  // 2026-01-01T00:00:00Z
inline constexpr int kMaxNestingDepth = 256;
// A day of virtual time: far beyond any flow, and it keeps the frame count and the device clock
// (utc_start plus the run's milliseconds) well inside their integer types.
inline constexpr double kMaxUntil = 86400;
// |utc_start| up to the end of the year 9999.
inline constexpr std::int64_t kMaxUtcStart = 253402300799999;

struct Scenario {
  std::string name;
  std::vector<std::pair<std::string, PrefValue>> prefs;       // file order
  std::vector<std::pair<std::string, std::string>> settings;  // overrides only, file order
  std::vector<FieldValue> fields;                             // file order
  bool android = true;
  std::vector<Route> http;                    // first match wins
  std::map<std::string, VideoSpec> videos;    // address or "default"
  std::vector<Step> steps;                    // stably sorted by `at`
  std::int64_t utc_start = kDefaultUtcStart;  // ms since 1970
  ScreenSpec screen;
  CameraSpec camera;
  double until = 0;      // virtual seconds to run
  std::string base_dir;  // the scenario's folder; body_file paths are relative to it
};

struct ScenarioError {
  std::string file;
  int line = 0;     // 1-based; 0 when the problem has no place in the text
  int column = 0;   // 1-based, in characters
  std::string key;  // key path such as "steps[3].tap.hit_tag"; empty for syntax errors
  std::string message;

  // "file:line:column: key: message", leaving out the parts that are empty.
  std::string ToString() const;
};

// The error keeps its parts: tests and tools look at the key path and the place.
using ScenarioResult = Result<Scenario, ScenarioError>;

// Checks the parser cannot make alone, supplied by whoever knows the module's classes: a `fields`
// entry's class, field and value type. An error is reported at the entry, before anything runs.
struct ScenarioChecks {
  std::function<kv::Status(const std::string& cls, const std::string& field, const nlohmann::json& value)>
      field;
};

// `file_name` is only used in errors; `base_dir` resolves body_file paths.
ScenarioResult ParseScenario(std::string_view text, const std::string& file_name, const std::string& base_dir,
                             const ScenarioChecks& checks = {});

// Reads and parses the file; its folder becomes the base_dir.
ScenarioResult LoadScenarioFile(const std::string& path, const ScenarioChecks& checks = {});

// A path of dump, type and video_end: "Class[1].field.list[2]", names separated by dots, each with an
// optional index in decimal that fits a size_t.
kv::Status CheckInspectionPath(std::string_view path);
// One segment of such a path: "Name[3]" gives ("Name", 3), "Name" gives ("Name", nullopt); false
// for anything else, an index that overflows included.
bool SplitIndexedName(std::string_view segment, std::string_view& name, std::optional<std::size_t>& index);

}  // namespace kv::sim
