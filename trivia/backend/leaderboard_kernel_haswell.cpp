// The leaderboards' reader for AVX2, built with those flags on x86-64 only (CMakeLists.txt) and called
// only where the CPU has them.
#define KV_JSON_KERNEL haswell
#define KV_LEADERBOARD_NS haswell_kernel
#include "trivia/backend/leaderboard_kernel.inc"  // NOLINT(bugprone-suspicious-include)
