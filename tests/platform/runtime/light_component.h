// A component whose source file sees no more of the JSON library than the frame loop's headers give.
#pragma once

#include "platform/component.h"

namespace kv::test {

// Adds it to `object`, with a text widget under the object and a second object in its fields.
Component& AddLightPanel(Object& object);

}  // namespace kv::test
