// The trivia enumerations shared by the controller and the screens: the game state of the selected
// round, and which of the two leaderboards is meant.
#pragma once

#include <cstdint>

#include "platform/reflect.h"

namespace kv::trivia {

enum class GameState : int32_t {
  PreGame = 0,                     // the round has not started yet
  OnGoing = 1,                     // the round is open for answers
  PostGame = 2,                    // the round has ended
  PostGameBeforeAnswerReveal = 3,  // declared; nothing sets it and the main screen shows nothing for it
};

enum class LeaderboardViewState : int32_t {
  Weekly = 0,     // the selected round's leaderboard
  AllSeason = 1,  // the whole season's leaderboard
};

}  // namespace kv::trivia

KV_ENUM_NAMES(kv::trivia::GameState, "PreGame", "OnGoing", "PostGame", "PostGameBeforeAnswerReveal")
KV_ENUM_NAMES(kv::trivia::LeaderboardViewState, "Weekly", "AllSeason")
