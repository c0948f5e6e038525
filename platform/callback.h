// Liveness tokens, weak references and multicast callbacks.
//
// Typical usage:
//
//   kv::Callback<const TriviaRounds&> RoundsReceived;          // in the publisher
//   fetcher->RoundsReceived.Add(this, [this](const TriviaRounds& r) { OnRoundsReceived(r); });
//   RoundsReceived(rounds);                                     // calls live listeners in order added
//
// A listener is tied to its owner's lifetime: once the owner is destroyed it is skipped and dropped,
// so nobody removes listeners by hand and no call reaches a dead component. `Callback` is for the
// main thread and takes no lock; `WorkerCallback` is the locked kind for the one callback a worker
// thread raises.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kv {

// Shared by an owner and everything that refers to it weakly; flips once when the owner dies.
struct LifeToken {
  std::atomic<bool> alive{true};
};
using LifeRef = std::shared_ptr<LifeToken>;

// Anything whose lifetime callbacks and weak references can follow.
class LifeOwner {
 public:
  LifeOwner() : life_(std::make_shared<LifeToken>()) {}
  LifeOwner(const LifeOwner&) = delete;
  LifeOwner& operator=(const LifeOwner&) = delete;
  virtual ~LifeOwner() { life_->alive = false; }
  const LifeRef& life() const { return life_; }
  bool alive() const { return life_->alive; }

 protected:
  void MarkDead() { life_->alive = false; }

 private:
  LifeRef life_;
};

// A pointer that reads as null once its target has died.
template <class T>
class Weak {
 public:
  Weak() = default;
  Weak(T* target) : target_(target), life_(target ? target->life() : nullptr) {}  // NOLINT
  T* get() const { return life_ && life_->alive ? target_ : nullptr; }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  void reset() { *this = Weak(); }

 private:
  T* target_ = nullptr;
  LifeRef life_;
};

namespace detail {

// No lock at all: what main-thread callbacks use.
struct NoLock {
  void lock() {}
  void unlock() {}
};

template <class Mutex, class... Args>
class BasicCallback {
 public:
  using Fn = std::function<void(Args...)>;

  // `owner` may be null for listeners that live as long as the callback itself.
  void Add(const LifeOwner* owner, Fn fn) {
    std::lock_guard lock(mutex_);
    listeners_.push_back({owner ? owner->life() : nullptr, std::move(fn)});
  }
  bool has_listeners() const {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_) {
      if (!l.life || l.life->alive) return true;
    }
    return false;
  }
  // Listeners added during a call wait for the next one.
  void operator()(Args... args) {
    std::vector<Listener> snapshot;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(listeners_, [](const Listener& l) { return l.life && !l.life->alive; });
      snapshot = listeners_;
    }
    for (auto& l : snapshot) {
      if (!l.life || l.life->alive) l.fn(args...);
    }
  }

 private:
  struct Listener {
    LifeRef life;
    Fn fn;
  };
  mutable Mutex mutex_;
  std::vector<Listener> listeners_;
};

}  // namespace detail

// A callback raised, and listened to, on the main thread only: it takes no lock.
template <class... Args>
class Callback : public detail::BasicCallback<detail::NoLock, Args...> {};

// A callback that a worker thread may raise while the main thread adds listeners (the answer post's
// result): the listener list is locked. Its listeners run on the raising thread and must be safe there.
template <class... Args>
class WorkerCallback : public detail::BasicCallback<std::mutex, Args...> {};

}  // namespace kv
