// The detection library of the tracker: 256-bit ORB descriptors of every target's views, each with
// the point of the target picture it describes, searched for the two nearest by Hamming distance.
//
// The search counts bits with the processor's own instructions, chosen at run time: AVX-512's
// per-word popcount on eight entries at once where there is one, else the scalar popcount, else a
// portable count. The second nearest is taken among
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
  // Lays the descriptors out for the search; call once after the last Add.
  void Finish();
  // The two nearest of each query row within each target with wanted[target] set: (*out)[target][row]
  // (left empty for the others). The ratio test is per target: the designs share one look, so a
  // corner of one often has a near twin on another, which would fail every match across targets.
  void Knn2(const cv::Mat& queries, const std::vector<char>& wanted,
            std::vector<std::vector<Match2>>* out) const;
  const Entry& entry(int i) const { return entries_[i]; }
  size_t size() const { return entries_.size(); }
  // Searches with the portable bit count whatever the processor has (for comparing the two).
  void set_portable(bool portable) { portable_ = portable; }

 private:
  struct Range {
    int target, begin, end;
  };
  std::vector<uint64_t> bits_;  // blocks of eight entries, word by word
  std::vector<int> point_;      // each entry's point id, for the search
  std::vector<Entry> entries_;
  std::vector<cv::Mat> descriptors_;  // until Finish
  bool portable_ = false;
  std::vector<Range> ranges_;
  int next_point_ = 0;
};

// The search with a portable bit count over one run of blocked entries.
void Knn2Portable(const uint64_t* queries, int nq, const uint64_t* db, const int* point, int begin, int end,
                  Match2* out);

}  // namespace kv::vision
