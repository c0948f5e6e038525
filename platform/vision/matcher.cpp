/*
 * Finds, for each query descriptor, the nearest entry of a target and the nearest entry of another
 * point. Add collects entries and descriptors side by side, Finish regroups the descriptors into
 * blocks of eight, and Knn2 scans one target's run at a time, so the calls must come in that
 * order. The scan routines share the block layout and keep their running result in Match2, which
 * lets a scan carry on from an earlier one.
 */
#include "platform/vision/matcher.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kv::vision {

namespace {

// Word w of entry i in the blocked layout: eight entries a block, each word of the eight together, so
// that a vector unit compares one query with eight entries at once.
inline size_t WordAt(int i, int w) {
  // A block is 8 entries of 4 words, 32 words in all. Word 2 of entry 10 is at 1 * 32 + 2 * 8 + 2
  // = 50.
  return static_cast<size_t>(i / 8) * 32 + w * 8 + i % 8;
}

// The nearest and the nearest of another point, updated with one more candidate.
inline void Offer(int dist, int i, const int* point, int* best, int* second, int* entry, int* best_point) {
  // second is never below best, so a candidate that fails here can change neither. On a tie the
  // earlier entry stays.
  if (dist >= *second) return;
  if (dist < *best) {
    // The old best moves down to second only if it belongs to another point. With best 40 on point
    // 7 and second 60, a candidate at 30 gives 30 and 60 if it is on point 7 too, but 30 and 40 if
    // it is on point 9.
    if (point[i] != *best_point) *second = *best;
    *best = dist;
    *entry = i;
    *best_point = point[i];
  } else if (point[i] != *best_point) {
    *second = dist;
  }
}

template <class Count>
inline void ScanAll(const uint64_t* queries, int nq, const uint64_t* db, const int* point, int begin, int end,
                    Match2* out, Count count) {
  for (int qi = 0; qi < nq; ++qi) {
    const uint64_t* q = queries + static_cast<size_t>(qi) * 4;
    Match2& m = out[qi];
    // Match2 does not hold the best entry's point, so it is looked up again. The -1 for no entry
    // differs from the ids Add gives out, which start at 0.
    int best = m.best, second = m.second, entry = m.entry, best_point = entry >= 0 ? point[entry] : -1;
    for (int i = begin; i < end; ++i) {
      const int dist = count(q[0] ^ db[WordAt(i, 0)]) + count(q[1] ^ db[WordAt(i, 1)]) +
                       count(q[2] ^ db[WordAt(i, 2)]) + count(q[3] ^ db[WordAt(i, 3)]);
      Offer(dist, i, point, &best, &second, &entry, &best_point);
    }
    m.best = best, m.second = second, m.entry = entry;
  }
}

// Adds bits up in pairs, then fours, then bytes; the multiplication gathers the byte sums in the
// top byte. For 0xFF the steps are 0xAA, 0x44 and 0x08, so 8.
inline int PortableCount(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

#if defined(__x86_64__)
__attribute__((target("popcnt"))) void Knn2Popcnt(const uint64_t* queries, int nq, const uint64_t* db,
                                                  const int* point, int begin, int end, Match2* out) {
  ScanAll(queries, nq, db, point, begin, end, out, [](uint64_t x) { return __builtin_popcountll(x); });
}

// Eight entries per step with AVX-512's per-word popcount; only lanes nearer than the current second
// go through the scalar update.
__attribute__((target("avx512f,avx512vpopcntdq,popcnt"))) void Knn2Avx512(const uint64_t* queries, int nq,
                                                                          const uint64_t* db,
                                                                          const int* point, int begin,
                                                                          int end, Match2* out) {
  // Whole blocks are read, so the run is rounded outward: entries 8 to 18 (end 19) take blocks 1
  // and 2. The storage must therefore be padded to a multiple of eight, which Finish does.
  const int first_block = begin / 8, last_block = (end + 7) / 8;
  alignas(64) int64_t lanes[8];
  for (int qi = 0; qi < nq; ++qi) {
    const uint64_t* q = queries + static_cast<size_t>(qi) * 4;
    const __m512i q0 = _mm512_set1_epi64(static_cast<int64_t>(q[0])),
                  q1 = _mm512_set1_epi64(static_cast<int64_t>(q[1])),
                  q2 = _mm512_set1_epi64(static_cast<int64_t>(q[2])),
                  q3 = _mm512_set1_epi64(static_cast<int64_t>(q[3]));
    Match2& m = out[qi];
    int best = m.best, second = m.second, entry = m.entry, best_point = entry >= 0 ? point[entry] : -1;
    __m512i limit = _mm512_set1_epi64(second);
    for (int b = first_block; b < last_block; ++b) {
      const uint64_t* blk = db + static_cast<size_t>(b) * 32;
      __m512i d = _mm512_popcnt_epi64(_mm512_xor_si512(q0, _mm512_loadu_si512(blk)));
      d = _mm512_add_epi64(d, _mm512_popcnt_epi64(_mm512_xor_si512(q1, _mm512_loadu_si512(blk + 8))));
      d = _mm512_add_epi64(d, _mm512_popcnt_epi64(_mm512_xor_si512(q2, _mm512_loadu_si512(blk + 16))));
      d = _mm512_add_epi64(d, _mm512_popcnt_epi64(_mm512_xor_si512(q3, _mm512_loadu_si512(blk + 24))));
      // The limit is refreshed only after a block, so it may be stale within one; Offer tests each
      // lane again against the current second.
      __mmask8 near = _mm512_cmplt_epi64_mask(d, limit);
      if (!near) continue;
      _mm512_store_si512(lanes, d);
      for (int l = 0; l < 8; ++l) {
        const int i = b * 8 + l;
        // Padding lanes hold zero words and can look near, so lanes outside the run are thrown out
        // here.
        if (!(near & (1u << l)) || i < begin || i >= end) continue;
        Offer(static_cast<int>(lanes[l]), i, point, &best, &second, &entry, &best_point);
      }
      limit = _mm512_set1_epi64(second);
    }
    m.best = best, m.second = second, m.entry = entry;
  }
}

enum class Isa { kPortable, kPopcnt, kAvx512 };
Isa Detect() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq")) return Isa::kAvx512;
  if (__builtin_cpu_supports("popcnt")) return Isa::kPopcnt;
  return Isa::kPortable;
}
#endif

}  // namespace

void Knn2Portable(const uint64_t* queries, int nq, const uint64_t* db, const int* point, int begin, int end,
                  Match2* out) {
  ScanAll(queries, nq, db, point, begin, end, out, PortableCount);
}

void DescriptorIndex::Add(int target, const std::vector<cv::KeyPoint>& kps, const cv::Mat& desc,
                          const cv::Matx33d& view_to_ref) {
  if (kps.empty() || desc.rows != static_cast<int>(kps.size()) || desc.cols != 32 || desc.type() != CV_8U)
    return;
  // Coming back to a target after another one would open a second range, and the search for equal
  // points below looks only in the last range.
  if (ranges_.empty() || ranges_.back().target != target) {
    // Each target starts a block, so its run can be searched alone.
    while (entries_.size() % 8) entries_.push_back({-1, -1, {0, 0}});
    ranges_.push_back({target, static_cast<int>(entries_.size()), static_cast<int>(entries_.size())});
  }
  Range& r = ranges_.back();
  for (size_t i = 0; i < kps.size(); ++i) {
    const cv::Point2f v = kps[i].pt;
    const double w = view_to_ref(2, 0) * v.x + view_to_ref(2, 1) * v.y + view_to_ref(2, 2);
    const cv::Point2f p(
        static_cast<float>((view_to_ref(0, 0) * v.x + view_to_ref(0, 1) * v.y + view_to_ref(0, 2)) / w),
        static_cast<float>((view_to_ref(1, 0) * v.x + view_to_ref(1, 1) * v.y + view_to_ref(1, 2)) / w));
    // The same corner found in another view (within 3 px) is the same point.
    int id = -1;
    // The scan includes entries added earlier in this call. Nearness is to any entry, not to a
    // centre, so points can chain: x = 10, 12.5 and 15 on one row share an id though the ends are
    // 5 px apart.
    for (int e = r.begin; e < r.end && id < 0; ++e) {
      const cv::Point2f d = entries_[e].point - p;
      if (d.x * d.x + d.y * d.y <= 9.0f) id = entries_[e].id;
    }
    if (id < 0) id = next_point_++;
    entries_.push_back({target, id, p});
    // The clone keeps the bytes after the caller's matrix changes. Padding entries get no
    // descriptor, so the two lists differ in length.
    descriptors_.push_back(desc.row(static_cast<int>(i)).clone());
    ++r.end;
  }
}

void DescriptorIndex::Finish() {
  while (entries_.size() % 8) entries_.push_back({-1, -1, {0, 0}});
  bits_.assign(entries_.size() * 4, 0);
  point_.resize(entries_.size());
  // d counts descriptors without gaps, while i steps over the padding between targets.
  size_t d = 0;
  for (const Range& r : ranges_)
    for (int i = r.begin; i < r.end; ++i, ++d) {
      uint64_t words[4];
      std::memcpy(words, descriptors_[d].ptr(), 32);
      for (int w = 0; w < 4; ++w) bits_[WordAt(i, w)] = words[w];
    }
  for (size_t i = 0; i < entries_.size(); ++i) point_[i] = entries_[i].id;
  // The layout can't be built again after this, which is why Finish runs once and after the last
  // Add.
  descriptors_.clear();
}

void DescriptorIndex::Knn2(const cv::Mat& queries, const std::vector<char>& wanted,
                           std::vector<std::vector<Match2>>* all) const {
  // A wanted target also keeps an empty list when it has no entries or the queries are not 32-byte
  // rows.
  all->assign(wanted.size(), {});
  if (queries.empty() || queries.cols != 32 || queries.type() != CV_8U) return;
  std::vector<uint64_t> q(static_cast<size_t>(queries.rows) * 4);
  for (int i = 0; i < queries.rows; ++i) std::memcpy(&q[static_cast<size_t>(i) * 4], queries.ptr(i), 32);
#if defined(__x86_64__)
  static const Isa isa = Detect();
#endif
  for (const Range& r : ranges_) {
    if (r.target >= static_cast<int>(wanted.size()) || !wanted[r.target]) continue;
    std::vector<Match2>* out = &(*all)[r.target];
    // Filled only once, so a further range of the same target would improve on these results and
    // not reset them.
    if (out->empty()) out->assign(queries.rows, Match2{});
#if defined(__x86_64__)
    if (isa == Isa::kAvx512 && !portable_) {
      Knn2Avx512(q.data(), queries.rows, bits_.data(), point_.data(), r.begin, r.end, out->data());
      continue;
    }
    if (isa != Isa::kPortable && !portable_) {
      Knn2Popcnt(q.data(), queries.rows, bits_.data(), point_.data(), r.begin, r.end, out->data());
      continue;
    }
#endif
    Knn2Portable(q.data(), queries.rows, bits_.data(), point_.data(), r.begin, r.end, out->data());
  }
}

}  // namespace kv::vision
