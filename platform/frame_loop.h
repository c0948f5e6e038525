// Objects, components, scenes, delayed calls by name, routines and instance slots: the umbrella over
// math.h (Vec3, Transform), routine.h, component.h (components, objects, scenes), instance_slot.h and
// runtime.h (the frame loop). None of them pulls in the JSON library.
//
// Typical usage:
//
//   class Config : public kv::Component {
//    public:
//     static inline kv::InstanceSlot<Config> Instance;
//     void Awake() override { Instance.Claim(this); StartRoutine(WaitForConfigRequest(op)); }
//     kv::Routine WaitForConfigRequest(std::shared_ptr<kv::HttpOperation> op) {
//       co_await kv::Finished(op);          // resumes on the main thread, on a later frame
//       ...
//     }
//     KV_REFLECT(Config, t.Op("OnGetConfig", &Self::OnGetConfig);)
//   };
//
//   Invoke("LoadTrophyScene", 2.0f);        // a delayed call of one's own operation, by name
//   CancelInvoke("LoadTrophyScene");
//
// Everything here runs on the main thread.
#pragma once

#include "platform/callback.h"
#include "platform/component.h"
#include "platform/instance_slot.h"
#include "platform/math.h"
#include "platform/reflect.h"
#include "platform/routine.h"
#include "platform/runtime.h"
