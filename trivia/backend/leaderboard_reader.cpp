/*
 * Reads a leaderboard's JSON by copying it into a padded buffer and passing that to one of two
 * builds of the same reader. ReadBoard chooses the build, and turns its code and state, or an
 * exception, into a Result. The KvReadRecord overloads are the entry points for the two boards.
 */
#include "trivia/backend/leaderboard_reader.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <simdjson.h>

// The one definition of the leaders' vector the reader's builds use (leaderboard_kernel.inc).
template class std::vector<kv::trivia::Leaderboard::Leader>;

namespace kv::trivia::Leaderboard {
namespace {

bool UseHaswell() {
#if KAVORI_LEADERBOARD_HASWELL
  // Decided once, on the first call. The lookup gives null if simdjson was built without this
  // kernel; otherwise the CPU is asked.
  static const bool use = [] {
    const simdjson::implementation* haswell = simdjson::get_available_implementations()["haswell"];
    return haswell != nullptr && haswell->supported_by_runtime_system();
  }();
  return use;
#else
  return false;
#endif
}

// The text copied into a padded buffer (a string_view gives no promise about the bytes after it),
// kept per thread so that a large board does not map and fault in fresh pages on every read.
const char* Padded(std::string_view json, size_t& capacity) {
  thread_local std::unique_ptr<char[]> buffer;
  thread_local size_t buffer_size = 0;
  const size_t needed = json.size() + simdjson::SIMDJSON_PADDING;
  if (buffer_size < needed) {
    // The old buffer goes before the new one is allocated, so both are never held at once, and the
    // zeroed size stays true if new throws.
    buffer.reset();
    buffer_size = 0;
    buffer.reset(new char[needed]);
    buffer_size = needed;
  }
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!json.empty()) std::memcpy(buffer.get(), json.data(), json.size());
  // Clears what an earlier, longer text left behind in the reused buffer.
  std::memset(buffer.get() + json.size(), 0, simdjson::SIMDJSON_PADDING);
  capacity = buffer_size;
  return buffer.get();
}

}  // namespace

template <class Board>
Result<Parsed<Board>> ReadBoard(std::string_view json, bool portable) {
  try {
    Parsed<Board> parsed;
    json_detail::ReadState state;
    // Points into parsed, which must therefore outlive the read.
    state.skipped = &parsed.skipped;
    size_t capacity = 0;
    const char* padded = Padded(json, capacity);
    int code = 0;
#if KAVORI_LEADERBOARD_HASWELL
    if (!portable && UseHaswell()) {
      code = haswell_kernel::Read(padded, json.size(), capacity, parsed.record, state);
    } else {
      code = portable_kernel::Read(padded, json.size(), capacity, parsed.record, state);
    }
#else
    (void)portable;
    code = portable_kernel::Read(padded, json.size(), capacity, parsed.record, state);
#endif
    KV_TRY(json_detail::ReadOutcome(code, state));
    return parsed;
  } catch (const std::exception& ex) {
    return Error(std::string("reading JSON failed: ") + ex.what());
  } catch (...) {
    return Error("reading JSON failed");
  }
}
// The template's body is visible only here, so another board type needs its own line.
template Result<Parsed<LeaderBoardRound>> ReadBoard(std::string_view, bool);
template Result<Parsed<LeaderBoardSeason>> ReadBoard(std::string_view, bool);

const char* ReaderKernel() {
#if KAVORI_LEADERBOARD_HASWELL
  if (UseHaswell()) return haswell_kernel::Name();
#endif
  return portable_kernel::Name();
}

// The unnamed pointer only selects the overload by its type and is not read.
Result<Parsed<LeaderBoardRound>> KvReadRecord(const LeaderBoardRound*, std::string_view json) {
  return ReadBoard<LeaderBoardRound>(json, false);
}

Result<Parsed<LeaderBoardSeason>> KvReadRecord(const LeaderBoardSeason*, std::string_view json) {
  return ReadBoard<LeaderBoardSeason>(json, false);
}

}  // namespace kv::trivia::Leaderboard
