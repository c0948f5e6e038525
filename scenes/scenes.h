// The module's scene builders; the indices they are registered at live in module/scene_index.h.
#pragma once

#include "module/scene_index.h"
#include "platform/frame_loop.h"

namespace kv::scenes {

void BuildStartScene(Scene& scene);
void BuildStickerScene(Scene& scene);
void BuildTowelScene(Scene& scene);
void BuildTrophyScene(Scene& scene);
void BuildTriviaScene(Scene& scene);
// Registers every scene's builder with the runtime.
void RegisterAll(Runtime& runtime);

}  // namespace kv::scenes
