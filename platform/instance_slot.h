// Instance slots: how components publish themselves as a scene's single live instance of their class.
//
//   static inline kv::InstanceSlot<Config> Instance;   // in the class
//   void Awake() override { Instance.Claim(this); }     // the first live one takes it
//   if (Config* config = Config::Instance.get()) ...    // null once its scene is gone
#pragma once

#include "platform/callback.h"

namespace kv {

// The first live component of a class takes the slot; a destroyed component frees it.
template <class T>
class InstanceSlot {
 public:
  void Claim(T* component) {
    if (!slot_.get()) slot_ = Weak<T>(component);
  }
  T* get() const { return slot_.get(); }
  T* operator->() const { return slot_.get(); }
  explicit operator bool() const { return slot_.get() != nullptr; }

 private:
  Weak<T> slot_;
};

}  // namespace kv
