// The leaderboards' reader on the kernel the target always has.
#define KV_JSON_KERNEL portable
#define KV_LEADERBOARD_NS portable_kernel
#include "trivia/backend/leaderboard_kernel.inc"  // NOLINT(bugprone-suspicious-include)
