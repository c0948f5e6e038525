/*
 * Builds the typed, scope-based Android calls on the untyped ones, for a bridge that has no scopes
 * of its own. A typed call turns its arguments into values, makes the matching untyped call and
 * puts an object answer on a per-thread stack, returning a local that merely points at it.
 * Entering a scope marks the stack's height and leaving cuts it back to that mark, so a local
 * works only on its own thread while its scope is open. The bridge in use is shared by the whole
 * process.
 */
#include "platform/android.h"

#include <string>
#include <vector>

#include "platform/device.h"

namespace kv {
namespace {

// Without a host there is nothing to call: every call fails, quietly, since no host is not a fault.
class NoAndroid final : public AndroidBridge {
 public:
  Result<AndroidObject> New(std::string_view, const AndroidArgs&) override { return None(); }
  Result<AndroidValue> Call(const AndroidObject&, std::string_view, const AndroidArgs&) override {
    return None();
  }
  Result<AndroidValue> CallStatic(std::string_view, std::string_view, const AndroidArgs&) override {
    return None();
  }
  Result<AndroidValue> GetStatic(std::string_view, std::string_view) override { return None(); }
  // The typed calls are overridden as well, because the base versions log a refusal when no scope
  // is open.
  Result<AndroidLocal> GetStaticLocal(const AndroidSite&, std::string_view) override { return None(); }
  Result<AndroidLocal> CallStaticLocal(const AndroidSite&, std::string_view, AndroidArgList) override {
    return None();
  }
  Result<AndroidLocal> NewLocal(const AndroidSite&, std::string_view, AndroidArgList) override {
    return None();
  }
  Status CallVoid(const AndroidSite&, const AndroidLocal&, AndroidArgList) override { return None(); }

 private:
  static Error None() { return Error("no Android host"); }
};

NoAndroid g_none;
AndroidBridge* g_bridge = &g_none;

std::atomic<uint64_t> g_serial_blocks{1};
constexpr uint64_t kSerialBlock = uint64_t{1} << 20;

// The typed path's objects of a bridge without scopes of its own: held here until their scope ends.
struct HeldObjects {
  struct Open {
    // Height of `held` on entry: objects from this index on belong to this scope or to ones nested
    // in it.
    size_t start;
    uint64_t serial;
  };
  std::vector<AndroidObject> held;
  std::vector<Open> open;
};
thread_local HeldObjects t_held;

// The type note of the locals made here (a bridge's own locals carry their own).
constexpr AndroidLocalType kHeldType{"object"};

Error Refused(std::string_view class_name, std::string_view member, std::string_view why) {
  std::string line = "[Android] " + std::string(class_name) + "." + std::string(member) + " failed: ";
  line += why;
  LogError(line);
  return Error(std::move(line));
}

// Searches from the innermost scope outwards and stops at the first smaller serial, so serials
// must rise with nesting. With 5, 7 and 9 open, a search for 6 passes 9 and 7, stops at 5 and
// gives false.
bool Open(uint64_t serial) {
  const std::vector<HeldObjects::Open>& open = t_held.open;
  for (auto it = open.rbegin(); it != open.rend() && it->serial >= serial; ++it) {
    if (it->serial == serial) return true;
  }
  return false;
}

// The object behind a local made here and still in its scope, or null.
const AndroidObjectData* HeldObject(const AndroidLocal& local) {
  // The type note is compared by address, so another bridge's local is turned away even if its
  // text is equal. The scope is checked before the pointer is used, as the object may be gone
  // afterwards.
  if (local.type() != &kHeldType || !Open(local.scope())) return nullptr;
  return static_cast<const AndroidObjectData*>(local.ref());
}

AndroidObject Handle(const AndroidObjectData* data) {
  if (!data) return nullptr;
  data->Retain();
  return AndroidObject(const_cast<AndroidObjectData*>(data));
}

// The typed arguments as the untyped calls take them.
Result<std::vector<AndroidValue>> Values(std::string_view class_name, std::string_view member,
                                         AndroidArgList args) {
  std::vector<AndroidValue> out;
  out.reserve(args.size());
  for (const AndroidArg& a : args) {
    switch (a.kind()) {
      case AndroidArg::Kind::Null:
        out.emplace_back(AndroidObject());
        break;
      case AndroidArg::Kind::Bool:
        out.emplace_back(a.boolean());
        break;
      case AndroidArg::Kind::Int:
        out.emplace_back(a.int32());
        break;
      case AndroidArg::Kind::Long:
        out.emplace_back(a.int64());
        break;
      case AndroidArg::Kind::Double:
        out.emplace_back(a.number());
        break;
      case AndroidArg::Kind::Text:
        out.emplace_back(std::string(a.text()));
        break;
      case AndroidArg::Kind::Object:
        out.emplace_back(Handle(a.object()));
        break;
      case AndroidArg::Kind::Local: {
        const AndroidObjectData* held = HeldObject(a.local());
        if (!held) {
          // `out` holds the arguments converted so far: a bad third one finds two values there and
          // is reported as argument 3.
          return Refused(class_name, member,
                         "argument " + std::to_string(out.size() + 1) + " is a local whose scope has ended");
        }
        out.emplace_back(Handle(held));
        break;
      }
    }
  }
  return out;
}

// Holds an answer's object for the innermost scope.
Result<AndroidLocal> Hold(std::string_view class_name, std::string_view member, Result<AndroidValue> value) {
  if (!value) return std::move(value).error();
  if (std::holds_alternative<std::monostate>(*value)) return AndroidLocal();
  auto* object = std::get_if<AndroidObject>(&*value);
  if (!object) return Refused(class_name, member, "the answer is no object");
  if (!*object) return AndroidLocal();
  // The local points at the object's data, not at its slot, so growth of the vector does not
  // disturb it. Callers must have checked that a scope is open before back() is read.
  t_held.held.push_back(std::move(*object));
  return AndroidLocal(t_held.held.back().get(), &kHeldType, nullptr, t_held.open.back().serial);
}

}  // namespace

AndroidBridge& android() {
  return *g_bridge;
}
void SetAndroid(AndroidBridge* bridge) {
  // Null restores the failing bridge, so g_bridge always points at something. The caller keeps
  // ownership and must keep the bridge alive while it is set.
  g_bridge = bridge ? bridge : &g_none;
}

uint64_t detail::NewSerialBlock() {
  // Relaxed order is enough, since only the uniqueness of the count matters. The first block
  // starts at 1 × 1048576, leaves 1048577 as the next serial and ends before 2097152.
  const uint64_t first = g_serial_blocks.fetch_add(1, std::memory_order_relaxed) * kSerialBlock;
  t_next_serial = first + 1;
  t_serials_end = first + kSerialBlock;
  return first;
}

void AndroidBridge::EnterScope() {
  t_held.open.push_back({t_held.held.size(), NextScopeSerial()});
}

void AndroidBridge::LeaveScope() {
  HeldObjects& t = t_held;
  if (t.open.empty()) return;
  // Copied before the pop removes it. If the outer scope holds two objects and this one three,
  // start is 2 and the resize drops the last three.
  const size_t start = t.open.back().start;
  t.open.pop_back();
  t.held.resize(start);
}

Result<AndroidLocal> AndroidBridge::GetStaticLocal(const AndroidSite& field, std::string_view class_name) {
  // Refused before the call is made, since its answer would have no scope to be held in.
  if (t_held.open.empty()) return Refused(class_name, field.name, "a typed call outside a scope");
  return Hold(class_name, field.name, GetStatic(class_name, field.name));
}

Result<AndroidLocal> AndroidBridge::CallStaticLocal(const AndroidSite& method, std::string_view class_name,
                                                    AndroidArgList args) {
  if (t_held.open.empty()) return Refused(class_name, method.name, "a typed call outside a scope");
  // Converting first means that an expired local among the arguments stops the call before it
  // reaches the bridge.
  KV_TRY_ASSIGN(std::vector<AndroidValue> values, Values(class_name, method.name, args));
  return Hold(class_name, method.name, CallStatic(class_name, method.name, values));
}

Result<AndroidLocal> AndroidBridge::NewLocal(const AndroidSite& constructor, std::string_view class_name,
                                             AndroidArgList args) {
  if (t_held.open.empty()) return Refused(class_name, constructor.name, "a typed call outside a scope");
  KV_TRY_ASSIGN(std::vector<AndroidValue> values, Values(class_name, constructor.name, args));
  Result<AndroidObject> made = New(class_name, values);
  if (!made) return std::move(made).error();
  return Hold(class_name, constructor.name, AndroidValue(std::move(*made)));
}

Status AndroidBridge::CallVoid(const AndroidSite& method, const AndroidLocal& target, AndroidArgList args) {
  // No separate check for an open scope is needed: a target is found only while its own is open.
  // The answer is dropped, so nothing joins the stack.
  const AndroidObjectData* held = HeldObject(target);
  if (!held) {
    return Refused(target ? "local" : "null", method.name,
                   target ? "the target's scope has ended" : "the target is null");
  }
  KV_TRY_ASSIGN(std::vector<AndroidValue> values, Values(held->class_name, method.name, args));
  Result<AndroidValue> done = Call(Handle(held), method.name, values);
  if (!done) return std::move(done).error();
  return {};
}

}  // namespace kv
