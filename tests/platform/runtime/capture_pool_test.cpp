// The kept capture destinations: a photo's pixel memory comes back when the last holder lets go and
// goes, already paged in, to the next capture of that size, never while someone still holds it; each
// capture is a texture of its own; prepared destinations spare the capture its page faults.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/rendering.h"

namespace kv {
namespace {

long MinorFaults() {  // NOLINT(google-runtime-int): the kernel's type
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

TEST(CapturePool, ALetGoCaptureGivesItsMemoryToTheNextAndAHeldOneNever) {
  auto first = CaptureTexture(640, 480, PixelFormat::Rgb8, "capture");
  ASSERT_EQ(first->rgba.size(), 640u * 480 * 3);
  EXPECT_EQ(first->width, 640);
  EXPECT_EQ(first->format, PixelFormat::Rgb8);
  const uint8_t* memory = first->rgba.data();
  std::weak_ptr<Texture> seen = first;

  // Held: the next capture gets other memory.
  auto second = CaptureTexture(640, 480, PixelFormat::Rgb8, "capture");
  EXPECT_NE(second->rgba.data(), memory);
  // Let go of, on another thread as the share facility does: the memory returns, in a new texture.
  std::thread([t = std::move(first)]() mutable { t.reset(); }).join();
  EXPECT_TRUE(seen.expired());
  auto third = CaptureTexture(640, 480, PixelFormat::Rgb8, "capture");
  EXPECT_EQ(third->rgba.data(), memory);
  EXPECT_EQ(third->name, "capture");
  // Another size or format takes memory of its own, of its own size.
  third.reset();
  auto other = CaptureTexture(320, 240, PixelFormat::Rgba8, "part");
  EXPECT_EQ(other->rgba.size(), 320u * 240 * 4);
  EXPECT_EQ(CaptureTexture(0, -5, PixelFormat::Rgb8, "empty")->rgba.size(), 0u);
}

TEST(CapturePool, PreparedDestinationsAreReadyBeforeTheFirstCapture) {
  PrepareCaptures();  // 1080 x 1920 without a frame source
  PrepareCaptures();  // a second call while the helper works adds nothing
  for (int i = 0; i < 500 && ReadyCaptures() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(ReadyCaptures(), 2);
  auto shot = CaptureTexture(ScreenWidth(), ScreenHeight(), PixelFormat::Rgb8, "capture");
  EXPECT_EQ(ReadyCaptures(), 1);
  const long before = MinorFaults();  // NOLINT(google-runtime-int)
  std::memset(shot->rgba.data(), 7, shot->rgba.size());
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  // Paged in already: a fresh 6 MB buffer takes about 1,500 faults to write. (A sanitiser's shadow
  // memory faults on any first write, so it is not counted there.)
  EXPECT_LT(MinorFaults() - before, 50);
#else
  (void)before;
#endif
  shot.reset();
  EXPECT_EQ(ReadyCaptures(), 2);
}

}  // namespace
}  // namespace kv
