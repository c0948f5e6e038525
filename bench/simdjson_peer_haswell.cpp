// Built with the AVX2 flags (bench/CMakeLists.txt); called only where the CPU has them.
#define KV_PEER_NS haswell_peer
#include "bench/simdjson_peer.inc"  // NOLINT(bugprone-suspicious-include)
