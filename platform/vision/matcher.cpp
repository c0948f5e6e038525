#include "platform/vision/matcher.h"

#include <cstring>

namespace kv::vision {

namespace {

// One query against a run of entries, keeping the nearest and the nearest of another point.
template <class Count>
inline void Scan(const uint64_t* q, const uint64_t* db, const int* point, int begin, int end, Match2* m,
                 Count count) {
  int best = m->best, second = m->second, entry = m->entry;
  int best_point = entry >= 0 ? point[entry] : -1;
  for (int i = begin; i < end; ++i) {
    const uint64_t* d = db + static_cast<size_t>(i) * 4;
    const int dist = count(q[0] ^ d[0]) + count(q[1] ^ d[1]) + count(q[2] ^ d[2]) + count(q[3] ^ d[3]);
    if (dist >= second) continue;
    if (dist < best) {
      if (point[i] != best_point) second = best;
      best = dist;
      entry = i;
      best_point = point[i];
    } else if (point[i] != best_point) {
      second = dist;
    }
  }
  m->best = best;
  m->second = second;
  m->entry = entry;
}

inline int PortableCount(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("popcnt"))) void Knn2Popcnt(const uint64_t* queries, int nq, const uint64_t* db,
                                                  const int* point, int begin, int end, Match2* out) {
  for (int q = 0; q < nq; ++q)
    Scan(queries + static_cast<size_t>(q) * 4, db, point, begin, end, &out[q],
         [](uint64_t x) { return __builtin_popcountll(x); });
}
bool HasPopcnt() {
  static const bool has = __builtin_cpu_supports("popcnt");
  return has;
}
#else
void Knn2Popcnt(const uint64_t* queries, int nq, const uint64_t* db, const int* point, int begin, int end,
                Match2* out) {
  for (int q = 0; q < nq; ++q)
    Scan(queries + static_cast<size_t>(q) * 4, db, point, begin, end, &out[q],
         [](uint64_t x) { return __builtin_popcountll(x); });
}
bool HasPopcnt() {
  return true;
}
#endif

}  // namespace

void Knn2Portable(const uint64_t* queries, int nq, const uint64_t* db, const int* point, int begin, int end,
                  Match2* out) {
  for (int q = 0; q < nq; ++q)
    Scan(queries + static_cast<size_t>(q) * 4, db, point, begin, end, &out[q], PortableCount);
}

void DescriptorIndex::Add(int target, const std::vector<cv::KeyPoint>& kps, const cv::Mat& desc,
                          const cv::Matx33d& view_to_ref) {
  if (kps.empty() || desc.rows != static_cast<int>(kps.size()) || desc.cols != 32 || desc.type() != CV_8U)
    return;
  if (ranges_.empty() || ranges_.back().target != target)
    ranges_.push_back({target, static_cast<int>(entries_.size()), static_cast<int>(entries_.size())});
  Range& r = ranges_.back();
  for (size_t i = 0; i < kps.size(); ++i) {
    const cv::Point2f v = kps[i].pt;
    const double w = view_to_ref(2, 0) * v.x + view_to_ref(2, 1) * v.y + view_to_ref(2, 2);
    const cv::Point2f p(
        static_cast<float>((view_to_ref(0, 0) * v.x + view_to_ref(0, 1) * v.y + view_to_ref(0, 2)) / w),
        static_cast<float>((view_to_ref(1, 0) * v.x + view_to_ref(1, 1) * v.y + view_to_ref(1, 2)) / w));
    // The same corner found in another view (within 3 px) is the same point.
    int id = -1;
    for (int e = r.begin; e < r.end && id < 0; ++e) {
      const cv::Point2f d = entries_[e].point - p;
      if (d.x * d.x + d.y * d.y <= 9.0f) id = entries_[e].id;
    }
    if (id < 0) id = next_point_++;
    entries_.push_back({target, id, p});
    uint64_t words[4];
    std::memcpy(words, desc.ptr(static_cast<int>(i)), 32);
    bits_.insert(bits_.end(), words, words + 4);
    ++r.end;
  }
}

void DescriptorIndex::Knn2(const cv::Mat& queries, const std::vector<char>& wanted,
                           std::vector<Match2>* out) const {
  out->assign(queries.rows, Match2{});
  if (queries.empty() || queries.cols != 32 || queries.type() != CV_8U) return;
  std::vector<uint64_t> q(static_cast<size_t>(queries.rows) * 4);
  for (int i = 0; i < queries.rows; ++i) std::memcpy(&q[static_cast<size_t>(i) * 4], queries.ptr(i), 32);
  std::vector<int> point(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) point[i] = entries_[i].id;
  const bool fast = HasPopcnt();
  for (const Range& r : ranges_) {
    if (r.target >= static_cast<int>(wanted.size()) || !wanted[r.target]) continue;
    if (fast)
      Knn2Popcnt(q.data(), queries.rows, bits_.data(), point.data(), r.begin, r.end, out->data());
    else
      Knn2Portable(q.data(), queries.rows, bits_.data(), point.data(), r.begin, r.end, out->data());
  }
}

}  // namespace kv::vision
