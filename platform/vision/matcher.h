// The detection library of the tracker: 256-bit ORB descriptors of every target's views, each with
// the point of the target picture it describes, searched for the two nearest by Hamming distance.
//
// The search counts bits with the processor's popcount instruction when it has one (chosen at run
// time), about eight times quicker here than cv::BFMatcher. The second nearest is taken among
// entries of other points only: a corner seen in several views of its target is one point, so its
// copies do not fail the ratio test against each other.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace kv::vision {

struct Match2 {
  int entry = -1;    // the nearest entry, or -1
  int best = 257;    // its distance in bits
  int second = 257;  // the nearest entry of another point
};

class DescriptorIndex {
 public:
  struct Entry {
    int target;
    int id;             // entries of one target's same picture point share this number
    cv::Point2f point;  // where on the reference picture
  };
  // Adds keypoints and their CV_8U 32-byte descriptors; view_to_ref carries a view's pixels onto the
  // reference picture. Entries of one target must be added together.
  void Add(int target, const std::vector<cv::KeyPoint>& kps, const cv::Mat& desc,
           const cv::Matx33d& view_to_ref);
  void Finish() {}
  // The two nearest of each query row among the targets with wanted[target] set.
  void Knn2(const cv::Mat& queries, const std::vector<char>& wanted, std::vector<Match2>* out) const;
  const Entry& entry(int i) const { return entries_[i]; }
  size_t size() const { return entries_.size(); }

 private:
  struct Range {
    int target, begin, end;
  };
  std::vector<uint64_t> bits_;  // four words per entry
  std::vector<Entry> entries_;
  std::vector<Range> ranges_;
  int next_point_ = 0;
};

// Exposed for the benchmark: the same search with a portable bit count.
void Knn2Portable(const uint64_t* queries, int nq, const uint64_t* db, const int* point, int begin, int end,
                  Match2* out);

}  // namespace kv::vision
