#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/android.h"

namespace kv {
namespace {

// Counts its own end, so that a test sees exactly when the last handle let it go.
struct Tracked final : AndroidObjectData {
  explicit Tracked(int* gone) : gone_(gone) {}
  ~Tracked() override { ++*gone_; }
  int* gone_;
};

TEST(AndroidObject, TheLastHandleEndsTheObject) {
  int gone = 0;
  AndroidObject a = MakeAndroidObject<Tracked>(&gone);
  AndroidObject b = a;
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->Handles(), 2);
  AndroidObject c = std::move(b);  // a move hands the handle on without counting
  EXPECT_FALSE(b);
  EXPECT_EQ(a->Handles(), 2);
  a = nullptr;
  EXPECT_EQ(gone, 0);
  const AndroidObject& same = c;
  c = same;  // assigning a handle to itself keeps it
  EXPECT_EQ(c->Handles(), 1);
  c = AndroidObject();
  EXPECT_EQ(gone, 1);
  EXPECT_TRUE(c == nullptr);
}

TEST(AndroidObject, HandlesCopiedAndDroppedOnManyThreadsCountExactly) {
  int gone = 0;
  AndroidObject shared = MakeAndroidObject<Tracked>(&gone);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([shared] {
      for (int i = 0; i < 20'000; ++i) {
        AndroidObject copy = shared;
        AndroidObject other = copy;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared->Handles(), 1);
  EXPECT_EQ(gone, 0);
  shared = nullptr;
  EXPECT_EQ(gone, 1);
}

}  // namespace
}  // namespace kv
