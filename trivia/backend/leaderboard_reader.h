// The leaderboards' own reader (KvReadRecord in records.h): simdjson's On-Demand API filling the
// records straight from the text, with every rule and message of platform/json.h.
//
// On-Demand fixes its kernel when it is compiled, so the reader is built twice: portable (the best
// kernel the target always has: NEON on arm64, the plain one on other x86-64) and, on x86-64 only,
// for AVX2 in a file of its own compiled with those flags. The first read picks the AVX2 build where
// simdjson's own CPU detection says its haswell kernel runs.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/json.h"
#include "trivia/backend/records.h"

namespace kv::trivia::Leaderboard {

// The simdjson kernel leaderboards are read with on this machine ("haswell", "arm64", "fallback").
const char* ReaderKernel();

// KvReadRecord, on the portable build when `portable` is set (so that tests hold both builds to the
// same results). Defined for the two boards.
template <class Board>
Result<Parsed<Board>> ReadBoard(std::string_view json, bool portable);

// One build of the reader (platform/json_ondemand.h, ReadDocument): `padded` holds `size` bytes of
// text in a buffer of `capacity` bytes, at least SIMDJSON_PADDING more.
namespace portable_kernel {
int Read(const char* padded, size_t size, size_t capacity, LeaderBoardRound& out, json_detail::ReadState& st);
int Read(const char* padded, size_t size, size_t capacity, LeaderBoardSeason& out,
         json_detail::ReadState& st);
const char* Name();
}  // namespace portable_kernel
namespace haswell_kernel {
int Read(const char* padded, size_t size, size_t capacity, LeaderBoardRound& out, json_detail::ReadState& st);
int Read(const char* padded, size_t size, size_t capacity, LeaderBoardSeason& out,
         json_detail::ReadState& st);
const char* Name();
}  // namespace haswell_kernel

}  // namespace kv::trivia::Leaderboard
