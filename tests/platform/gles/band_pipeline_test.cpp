// The band pipeline's contract: every row written exactly once, from the rows its band was read into,
// whoever reads it; and the caller never waits on a helper's band: what a stalled or failing helper
// has not written, the caller takes back and reads itself.
#include "platform/gles/band_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace kv::gles {
namespace {

constexpr int kWidth = 8;  // cells of a row

// Fills a band the way GL does, bottom row first: each cell names its row and column.
bool FillBand(int top, int n, uint8_t* buffer) {
  auto* cells = reinterpret_cast<int*>(buffer);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < kWidth; ++c)
      cells[static_cast<size_t>(BandPipeline::RowInBand(n, i)) * kWidth + c] = (top + i) * kWidth + c;
  }
  return true;
}

enum class HelperKind { Quick, Stalled, Failing };

struct HelperLog {
  std::atomic<bool> in_band{false};  // a helper has taken a band
  std::atomic<bool> woke{false};     // a stalled helper is running again
};

BandPipeline::MakeReader Helper(HelperKind kind, HelperLog& log) {
  return [kind, &log]() -> BandPipeline::Read {
    return [kind, &log](const BandPipeline::Area&, int top, int n, uint8_t* buffer) {
      log.in_band = true;
      if (kind == HelperKind::Failing) return false;
      // A helper held off the CPU in the middle of its band, as on a busy machine.
      if (kind == HelperKind::Stalled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        log.woke = true;
      }
      return FillBand(top, n, buffer);
    };
  };
}

struct Case {
  int rows, band_rows;
  HelperKind helpers;
};

TEST(BandPipelineTest, EveryRowIsWrittenOnceFromItsOwnBandWhoeverReadsIt) {
  const Case cases[] = {{1, 1, HelperKind::Quick},     {7, 7, HelperKind::Quick},
                        {7, 3, HelperKind::Quick},     {100, 4, HelperKind::Quick},
                        {333, 1, HelperKind::Quick},   {100, 4, HelperKind::Stalled},
                        {100, 7, HelperKind::Failing}, {5, 2, HelperKind::Stalled}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows in bands of " << c.band_rows << ", helpers "
                                    << static_cast<int>(c.helpers));
    HelperLog log;
    BandPipeline pipeline;
    pipeline.Prepare(static_cast<size_t>(c.band_rows) * kWidth * sizeof(int),
                     {Helper(c.helpers, log), Helper(c.helpers, log)});
    while (pipeline.ready_helpers() < 2) std::this_thread::yield();
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> out(static_cast<size_t>(c.rows) * kWidth, -1);
    std::vector<std::atomic<int>> written(static_cast<size_t>(c.rows));
    std::atomic<int> written_elsewhere{0};
    BandPipeline::Area area;
    area.w = kWidth;
    area.rows = c.rows;
    const bool helpers_take_a_band = c.helpers != HelperKind::Quick && c.rows > c.band_rows;
    pipeline.Run(
        area, c.band_rows, kWidth * sizeof(int),
        [&](const BandPipeline::Area&, int top, int n, uint8_t* buffer) {
          // Where a helper is to fail or stall, the caller's first band waits until one has a band.
          for (int i = 0; helpers_take_a_band && top == 0 && !log.in_band && i < 2000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return FillBand(top, n, buffer);
        },
        [&](int row, const uint8_t* src) {
          if (std::this_thread::get_id() != caller) ++written_elsewhere;
          std::memcpy(out.data() + static_cast<size_t>(row) * kWidth, src, kWidth * sizeof(int));
          ++written[static_cast<size_t>(row)];
        });
    const bool woke = log.woke;
    for (int r = 0; r < c.rows; ++r) EXPECT_EQ(written[static_cast<size_t>(r)].load(), 1) << "row " << r;
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<int>(i)) << "cell " << i;
    EXPECT_EQ(pipeline.helper_rows(), written_elsewhere.load());
    if (c.helpers != HelperKind::Quick) {
      // Neither a stalled nor a failing helper writes anything: the caller took their bands back and
      // read them itself, without waiting for the stalled one to run again.
      EXPECT_EQ(written_elsewhere.load(), 0);
      EXPECT_FALSE(woke);
      if (helpers_take_a_band) {
        EXPECT_GT(pipeline.taken_back_rows(), 0);
      }
    }
  }
}

TEST(BandPipelineTest, ReadsAloneWithoutHelpersOrWhenAskedAndNothingToReadDoesNothing) {
  BandPipeline pipeline;
  int calls = 0;
  BandPipeline::Area area;
  area.w = kWidth;
  pipeline.Run(
      area, 4, 64, [&](const BandPipeline::Area&, int, int, uint8_t*) { return ++calls > 0; },
      [&](int, const uint8_t*) { ++calls; });
  EXPECT_EQ(calls, 0);

  area.rows = 10;
  std::vector<int> rows;
  pipeline.Run(
      area, 3, kWidth * sizeof(int),
      [&](const BandPipeline::Area&, int top, int n, uint8_t* buffer) { return FillBand(top, n, buffer); },
      [&](int row, const uint8_t* src) {
        rows.push_back(row);
        EXPECT_EQ(reinterpret_cast<const int*>(src)[0], row * kWidth);
      });
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(pipeline.helper_rows(), 0);
}

}  // namespace
}  // namespace kv::gles
