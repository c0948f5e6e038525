// Builds the shared reader source as portable_peer, which PeerReadSeason falls back to when
// PeerHasAvx2() is false.
#define KV_PEER_NS portable_peer
#include "bench/simdjson_peer.inc"  // NOLINT(bugprone-suspicious-include)
