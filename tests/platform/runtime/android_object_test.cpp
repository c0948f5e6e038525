#include <gtest/gtest.h>

#include <string>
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

// A bridge of the untyped calls only, whose objects count their own end.
class UntypedBridge final : public AndroidBridge {
 public:
  explicit UntypedBridge(int* gone) : gone_(gone) {}
  Result<AndroidObject> New(std::string_view, const AndroidArgs& args) override {
    seen.push_back(args.size());
    return MakeAndroidObject<Tracked>(gone_);
  }
  Result<AndroidValue> Call(const AndroidObject& target, std::string_view, const AndroidArgs& args) override {
    seen.push_back(args.size());
    targets.push_back(target.get());
    return AndroidValue{};
  }
  Result<AndroidValue> CallStatic(std::string_view, std::string_view method,
                                  const AndroidArgs& args) override {
    seen.push_back(args.size());
    if (method == "text") return AndroidValue(std::string("no object"));
    return AndroidValue(MakeAndroidObject<Tracked>(gone_));
  }
  Result<AndroidValue> GetStatic(std::string_view, std::string_view) override {
    return AndroidValue(MakeAndroidObject<Tracked>(gone_));
  }
  std::vector<size_t> seen;
  std::vector<const AndroidObjectData*> targets;

 private:
  int* gone_;
};

// A bridge without a typed path of its own serves it through its untyped calls: the objects are held
// until their scope ends, and a local is refused after that.
TEST(AndroidLocal, ABridgeOfUntypedCallsHoldsTheObjectsUntilTheScopeEnds) {
  int gone = 0;
  UntypedBridge bridge(&gone);
  static constinit AndroidSite field("currentActivity"), builder("build"), text("text"),
      make(kConstructorName), start("startIntent");
  EXPECT_FALSE(bridge.GetStaticLocal(field, "Player")) << "outside a scope";
  AndroidLocal activity;
  {
    AndroidScope scope(bridge);
    activity = bridge.GetStaticLocal(field, "Player").value();
    AndroidLocal intent = bridge.CallStaticLocal(builder, "Analytics", {activity, "AR_LANDING", ""}).value();
    AndroidLocal host = bridge.NewLocal(make, "Host", {}).value();
    EXPECT_TRUE(bridge.CallVoid(start, host, {intent}));
    EXPECT_EQ(bridge.targets,
              std::vector<const AndroidObjectData*>{static_cast<AndroidObjectData*>(host.ref())});
    EXPECT_FALSE(bridge.CallStaticLocal(text, "Analytics", {})) << "a text is no object";
    EXPECT_EQ(gone, 0);
  }
  EXPECT_EQ(gone, 3);
  EXPECT_EQ(bridge.seen, (std::vector<size_t>{3, 0, 1, 0}));
  EXPECT_FALSE(bridge.CallStaticLocal(builder, "Analytics", {activity})) << "its scope has ended";
  EXPECT_FALSE(bridge.CallVoid(start, activity, {}));
  EXPECT_EQ(bridge.seen.size(), 4u);
}

}  // namespace
}  // namespace kv
