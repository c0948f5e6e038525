// Built and run under ThreadSanitizer too (KAVORI_SANITIZE=thread).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/http.h"

namespace kv {
namespace {

TEST(MainThreadQueueTest, ManyProducersKeepTheirOrderAndLoseNothing) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 5000;
  MainThreadQueue queue;
  std::vector<std::vector<int>> seen(kProducers);  // touched only by the draining thread
  std::atomic<int> finished{0};

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) queue.Post([&seen, p, i] { seen[p].push_back(i); });
      finished.fetch_add(1);
    });
  }
  // Drain while the producers are still posting, then once more after the last has finished.
  while (finished.load() < kProducers) queue.Drain();
  for (auto& t : producers) t.join();
  queue.Drain();

  EXPECT_TRUE(queue.empty());
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kPerProducer)) << "producer " << p;
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
  }
}

TEST(MainThreadQueueTest, ActionsPostedDuringADrainWaitForTheNext) {
  MainThreadQueue queue;
  std::vector<int> ran;
  queue.Post([&] {
    ran.push_back(1);
    queue.Post([&] { ran.push_back(3); });
  });
  queue.Post([&] { ran.push_back(2); });
  queue.Drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(queue.empty());
  queue.Drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace kv
