// simdjson's On-Demand reader of a season leaderboard, the peer of our record reader (see
// simdjson_peer.inc): the AVX2 build where the CPU has it, the portable one elsewhere.
#pragma once

#include <string>
#include <vector>

#include "trivia/backend/records.h"

namespace kv::bench {
namespace haswell_peer {
bool ReadSeason(const std::string& text, trivia::Leaderboard::LeaderBoardSeason& board,
                std::vector<std::string>& skipped);
std::string Kernel();  // the simdjson kernel it was built with
}  // namespace haswell_peer
namespace portable_peer {
bool ReadSeason(const std::string& text, trivia::Leaderboard::LeaderBoardSeason& board,
                std::vector<std::string>& skipped);
std::string Kernel();
}  // namespace portable_peer

inline bool PeerHasAvx2() {
#if defined(__x86_64__)
  static const bool avx2 =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("pclmul");
  return avx2;
#else
  return false;
#endif
}

inline std::string PeerKernel() {
  return PeerHasAvx2() ? haswell_peer::Kernel() : portable_peer::Kernel();
}

inline bool PeerReadSeason(const std::string& text, trivia::Leaderboard::LeaderBoardSeason& board,
                           std::vector<std::string>& skipped) {
  return PeerHasAvx2() ? haswell_peer::ReadSeason(text, board, skipped)
                       : portable_peer::ReadSeason(text, board, skipped);
}

}  // namespace kv::bench
