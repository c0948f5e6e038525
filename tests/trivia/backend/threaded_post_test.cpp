// The POST flow on real, detached worker threads (the default launcher) with a client whose blocking
// call answers on the worker. Meant to be run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/device.h"
#include "platform/frame_loop.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "platform/settings.h"
#include "tests/support/sim_harness.h"
#include "trivia/backend/trivia_backend_data_fetcher.h"

namespace kv::test {
namespace {

using trivia::TriviaBackendDataFetcher;
using namespace std::chrono_literals;

class RecordingDevice final : public Device {
 public:
  void WriteLog(LogLevel, std::string_view text) override {
    std::lock_guard lock(mutex_);
    logs_.emplace_back(text);
  }
  std::vector<std::string> logs() const {
    std::lock_guard lock(mutex_);
    return logs_;
  }
  int64_t UtcNowMs() override { return 0; }
  bool IsAndroid() override { return true; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> logs_;
};

// Answers POSTs by address on the calling (worker) thread; requests to held addresses wait for
// Release().
class WorkerHttp final : public HttpClient {
 public:
  explicit WorkerHttp(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {}

  std::shared_ptr<HttpOperation> Start(HttpRequest) override {
    ADD_FAILURE() << "no GET expected";
    return std::make_shared<HttpOperation>();
  }
  HttpResponse Perform(const HttpRequest& request) override {
    std::unique_lock lock(mutex_);
    seen_.push_back({request, std::this_thread::get_id()});
    if (held_urls_.count(request.url)) {
      ++held_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    }
    auto it = answers_.find(request.url);
    if (it == answers_.end()) return {0, {}, "unexpected address", true};
    return {200, it->second, {}, false};
  }

  void Hold(std::string url) {
    std::lock_guard lock(mutex_);
    held_urls_.insert(std::move(url));
  }
  bool WaitHeld(int count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] { return held_ >= count; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  struct Seen {
    HttpRequest request;
    std::thread::id thread;
  };
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::string> answers_;
  std::set<std::string> held_urls_;
  int held_ = 0;
  bool released_ = false;
  std::vector<Seen> seen_;
};

class ThreadedPostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSettings({});
    SetDevice(&device);
    SetPrefs(&store);
    SetHttp(&http);
    SetWorkerLauncher(nullptr);  // real detached threads
    main_queue().Drain();
    store.HostSet("sso_ticket", std::string("SSO-T"));
  }
  void TearDown() override {
    SetHttp(nullptr);
    SetPrefs(nullptr);
    SetDevice(nullptr);
    main_queue().Drain();
  }

  // Steps frames until `done` holds, at most about five seconds of wall time.
  bool StepUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
      if (done()) return true;
      rt.RunFrame(static_cast<double>(frame_++) / 60.0);
      std::this_thread::sleep_for(1ms);
    }
    return done();
  }

  RecordingDevice device;
  Preferences store;
  WorkerHttp http{{{"https://trivia.test/ticket", R"({"Ticket":"PICKS-T"})"},
                   {"https://trivia.test/user/available", R"({"available":true})"},
                   {"https://trivia.test/user/answer", "{}"}}};
  Runtime rt;
  int64_t frame_ = 0;
};

TEST_F(ThreadedPostTest, PostsRunOnWorkersAndComeBackThroughTheMainQueueOnlyWhileTheClientLives) {
  const auto main_thread = std::this_thread::get_id();
  int ready = 0, available = 0;
  std::atomic<int> posted{0};
  std::atomic<bool> posted_off_main{false};
  rt.RegisterScene(1, [](Scene&) {});
  rt.RegisterScene(0, [&](Scene& s) {
    s.CreateObject("TriviaBackendDataFetcher").Add<TriviaBackendDataFetcher>();
    s.CreateObject("Listener").Add<Spy>().start = [&](Spy& spy) {
      auto* f = TriviaBackendDataFetcher::Instance.get();
      f->PicksTicketReady.Add(&spy, [&] {
        EXPECT_EQ(std::this_thread::get_id(), main_thread);
        ++ready;
      });
      f->UserAvailableReceived.Add(&spy, [&](bool) {
        EXPECT_EQ(std::this_thread::get_id(), main_thread);
        ++available;
      });
      // Lives as long as the callback: it still hears answers that come after the scene is gone.
      f->RequestPosted.Add(nullptr, [&](bool ok) {
        if (std::this_thread::get_id() != main_thread) posted_off_main = true;
        if (ok) ++posted;
      });
    };
  });
  rt.Boot(0);
  auto* fetcher = TriviaBackendDataFetcher::Instance.get();

  ASSERT_TRUE(StepUntil([&] { return ready == 1; }));
  fetcher->PostUserAvailable("bob");
  ASSERT_TRUE(StepUntil([&] { return available == 1; }));
  fetcher->PostUserAnswer("q1", "k1", false);
  ASSERT_TRUE(StepUntil([&] { return posted == 1; }));
  EXPECT_TRUE(posted_off_main);

  // Two requests in flight when the scene ends.
  http.Hold("https://trivia.test/user/available");
  http.Hold("https://trivia.test/user/answer");
  fetcher->PostUserAvailable("ann");
  fetcher->PostUserAnswer("q2", "k2", false);
  ASSERT_TRUE(http.WaitHeld(2));
  rt.LoadScene(1);
  rt.RunFrame(static_cast<double>(frame_++) / 60.0);
  ASSERT_EQ(TriviaBackendDataFetcher::Instance.get(), nullptr);
  http.Release();
  // The answer reports on its worker; the username check's completion lands in the queue and finds
  // no client when it is drained.
  // No frames run meanwhile, so the completion is still queued when the wait ends.
  bool both_back = false;
  for (int i = 0; i < 5000 && !both_back; ++i) {
    both_back = posted == 2 && !main_queue().empty();
    if (!both_back) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(both_back);
  for (int i = 0; i < 3; ++i) rt.RunFrame(static_cast<double>(frame_++) / 60.0);
  EXPECT_TRUE(main_queue().empty());
  EXPECT_EQ(available, 1);

  const auto seen = http.seen();
  ASSERT_EQ(seen.size(), 5u);
  for (const auto& s : seen) {
    SCOPED_TRACE(s.request.url);
    EXPECT_NE(s.thread, main_thread);
    EXPECT_EQ(s.request.method, "POST");
    EXPECT_EQ(s.request.content_type, "application/json");
    EXPECT_EQ(s.request.timeout_ms, 12000);
    const bool exchange = s.request.url == "https://trivia.test/ticket";
    ASSERT_EQ(s.request.headers.size(), exchange ? 0u : 1u);
    if (!exchange) {
      EXPECT_EQ(s.request.headers[0].name, "X-Vorrak-Ticket");
      EXPECT_EQ(s.request.headers[0].value, "PICKS-T");
    }
  }
  for (const std::string& line : device.logs()) {
    EXPECT_EQ(line.find("SSO-T"), std::string::npos) << line;
    EXPECT_EQ(line.find("PICKS-T"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kv::test
