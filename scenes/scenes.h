// The module's scenes by index: 0 start (launch dispatch), 1 towel, 2 sticker, 3 trophy, 4 trivia.
#pragma once

#include "platform/frame_loop.h"

namespace kv::scenes {

inline constexpr int kStart = 0;
inline constexpr int kTowel = 1;
inline constexpr int kSticker = 2;
inline constexpr int kTrophy = 3;
inline constexpr int kTrivia = 4;

void BuildStartScene(Scene& scene);
void BuildTriviaScene(Scene& scene);
// Registers every scene's builder with the runtime.
void RegisterAll(Runtime& runtime);

}  // namespace kv::scenes
