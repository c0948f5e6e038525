// The band pipeline's contract: every band read once, in order, on the calling thread, and converted
// exactly once from the buffer it was read into, whoever converts it.
#include "platform/gles/band_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace kv::gles {
namespace {

struct Case {
  int rows, band_rows;
  bool slow_conversion;  // the helper falls behind, so the caller converts bands too
};

TEST(BandPipelineTest, EveryBandIsReadInOrderAndConvertedOnceFromItsOwnRows) {
  constexpr int kWidth = 8;
  const Case cases[] = {
      {1, 1, false},  {7, 7, false}, {7, 3, false},  {100, 4, false},
      {100, 4, true}, {33, 1, true}, {200, 1, false}};  // more bands than the ring: buffers are reused
  BandPipeline pipeline;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows in bands of " << c.band_rows);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> read_tops;
    std::vector<int> out(static_cast<size_t>(c.rows) * kWidth, -1);
    std::vector<int> converted(static_cast<size_t>(c.rows), 0);
    std::atomic<bool> read_elsewhere{false};
    pipeline.Run(
        c.rows, c.band_rows, static_cast<size_t>(c.band_rows) * kWidth * sizeof(int),
        [&](int top, int n, uint8_t* buffer) {
          if (std::this_thread::get_id() != caller) read_elsewhere = true;
          read_tops.push_back(top);
          auto* cells = reinterpret_cast<int*>(buffer);
          for (int i = 0; i < n * kWidth; ++i) cells[i] = top * kWidth + i;  // each cell names itself
        },
        [&](int top, int n, const uint8_t* buffer) {
          if (c.slow_conversion) std::this_thread::sleep_for(std::chrono::microseconds(200));
          std::memcpy(out.data() + static_cast<size_t>(top) * kWidth, buffer,
                      static_cast<size_t>(n) * kWidth * sizeof(int));
          for (int r = top; r < top + n; ++r) ++converted[static_cast<size_t>(r)];
        });
    EXPECT_FALSE(read_elsewhere);
    std::vector<int> expected_tops;
    for (int top = 0; top < c.rows; top += c.band_rows) expected_tops.push_back(top);
    EXPECT_EQ(read_tops, expected_tops);
    for (int r = 0; r < c.rows; ++r) EXPECT_EQ(converted[static_cast<size_t>(r)], 1) << "row " << r;
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<int>(i)) << "cell " << i;
  }
}

TEST(BandPipelineTest, NothingToReadDoesNothing) {
  BandPipeline pipeline;
  int calls = 0;
  pipeline.Run(
      0, 4, 64, [&](int, int, uint8_t*) { ++calls; }, [&](int, int, const uint8_t*) { ++calls; });
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace kv::gles
