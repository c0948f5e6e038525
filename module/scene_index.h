// The module's scenes by index, as the host launches them and the runtime registers them:
// 0 start (launch dispatch), 1 towel, 2 sticker, 3 trophy, 4 trivia.
#pragma once

namespace kv::scenes {

inline constexpr int kStart = 0;
inline constexpr int kTowel = 1;
inline constexpr int kSticker = 2;
inline constexpr int kTrophy = 3;
inline constexpr int kTrivia = 4;

}  // namespace kv::scenes
