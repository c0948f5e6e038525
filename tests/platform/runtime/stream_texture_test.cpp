/*
 * Exercises the hand-over of video frames from a writer to a reader: Acquire gives a frame to
 * fill, Publish makes it the newest, and Latest returns that one. Shared pointers keep a frame out
 * of reuse, so the tests drop theirs at chosen moments.
 */
#include "platform/stream_texture.h"

#include <gtest/gtest.h>

#include <thread>

namespace kv {
namespace {

TEST(StreamTextureTest, FramesHeldByAReaderAreNeverHandedOutAgain) {
  StreamTexture stream;
  EXPECT_EQ(stream.Latest(), nullptr);
  auto a = stream.Acquire(4, 2, StreamFormat::Rgb8);
  ASSERT_NE(a, nullptr);
  // 4 pixels of 3 bytes make a row of 12, and 2 rows make 24.
  EXPECT_EQ(a->strides[0], 12);
  EXPECT_EQ(a->planes[0].size(), 24u);
  stream.Publish(a);
  a.reset();
  std::shared_ptr<const StreamFrame> read = stream.Latest();  // the renderer uploads it
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->sequence, 1u);

  // The newest and the read frame stay untouched; the pool is full after two more.
  auto b = stream.Acquire(4, 2, StreamFormat::Rgb8);
  auto c = stream.Acquire(4, 2, StreamFormat::Rgb8);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(b.get(), read.get());
  EXPECT_NE(c.get(), read.get());
  // Three frames are now held, by read, b and c; a full pool gives null.
  EXPECT_EQ(stream.Acquire(4, 2, StreamFormat::Rgb8), nullptr);
  stream.Publish(b);
  b.reset();
  // Publishing b ended the first frame's time as newest, so this was its last holder.
  read.reset();  // the first frame is free again
  auto d = stream.Acquire(4, 2, StreamFormat::Rgb8);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d.get(), stream.Latest().get());
  EXPECT_EQ(stream.sequence(), 2u);
}

TEST(StreamTextureTest, YuvPlanesAreHalfSizeRoundedUpAndConvertLikeTheShader) {
  StreamTexture stream;
  // An odd size shows the rounding: 3 halves to 2, so a colour plane has 2 x 2 = 4 bytes.
  auto f = stream.Acquire(3, 3, StreamFormat::Yuv420);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->plane_count(), 3);
  EXPECT_EQ(f->strides[1], 2);
  EXPECT_EQ(f->planes[2].size(), 4u);
  std::fill(f->planes[0].begin(), f->planes[0].end(), 235);  // white in limited range
  std::fill(f->planes[1].begin(), f->planes[1].end(), 128);
  std::fill(f->planes[2].begin(), f->planes[2].end(), 128);
  auto rgba = ToRgbaTexture(*f, "v");
  ASSERT_EQ(rgba->rgba.size(), 36u);
  EXPECT_EQ(rgba->rgba[0], 255);
  EXPECT_EQ(rgba->rgba[3], 255);
  std::fill(f->planes[0].begin(), f->planes[0].end(), 16);  // black
  EXPECT_EQ(ToRgbaTexture(*f, "v")->rgba[1], 0);
}

TEST(StreamTextureTest, AWorkerAndAReaderShareTheStreamSafely) {
  StreamTexture stream;
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) {
      auto f = stream.Acquire(8, 8, StreamFormat::Rgba8);
      // The pool may be full while the reader holds a frame; this round is then skipped.
      if (!f) continue;
      std::fill(f->planes[0].begin(), f->planes[0].end(), static_cast<uint8_t>(i));
      stream.Publish(std::move(f));
    }
  });
  uint64_t last = 0;
  for (int i = 0; i < 2000; ++i) {
    if (auto f = stream.Latest()) {
      // Equal is allowed, since the reader may see the same frame twice.
      EXPECT_GE(f->sequence, last);
      last = f->sequence;
      // A published frame is never refilled while it is held: all its bytes agree.
      const uint8_t first = f->planes[0][0];
      for (uint8_t b : f->planes[0]) ASSERT_EQ(b, first);
    }
  }
  worker.join();
}

}  // namespace
}  // namespace kv
