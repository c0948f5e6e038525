// The bundled camera targets as the tracker takes them: each picture of platform/vision/targets.h
// read from a folder (examples/targets in the tree) with its printed width.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/vision/tracker.h"

namespace kv::vision {

// The targets of one scene ("towel", "sticker", "trophy"), or every target for an empty scene, in the
// table's order. An error names a picture that is missing or unreadable.
kv::Result<std::vector<Target>> LoadTargets(const std::string& dir, std::string_view scene = {});

}  // namespace kv::vision
