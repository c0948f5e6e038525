#include <algorithm>
#include <cassert>

#include "platform/frame_loop.h"
#include "platform/http.h"
#include "platform/reflect_json.h"
#include "platform/widgets.h"

namespace kv {
namespace {

Runtime* g_runtime = nullptr;

}  // namespace

Runtime& runtime() {
  assert(g_runtime && "no runtime");
  return *g_runtime;
}

Json ToJson(const Vec3& v) {
  return Json::array({v.x, v.y, v.z});
}
Inspector InspectorOf(const Vec3& v) {
  return InspectJson(ToJson(v));
}

// ---- Awaiters -------------------------------------------------------------------------------

detail::WaitAwaiter Seconds(double seconds) {
  RoutineWait w;
  w.kind = RoutineWait::Kind::Seconds;
  w.until = runtime().time() + seconds;
  return {std::move(w)};
}

detail::WaitAwaiter NextFrame() {
  RoutineWait w;
  w.kind = RoutineWait::Kind::NextFrame;
  w.after_frame = runtime().frame();
  return {std::move(w)};
}

detail::WaitAwaiter EndOfFrame() {
  RoutineWait w;
  w.kind = RoutineWait::Kind::EndOfFrame;
  w.after_frame = runtime().frame();
  return {std::move(w)};
}

detail::WaitAwaiter Finished(std::shared_ptr<HttpOperation> request) {
  RoutineWait w;
  w.kind = RoutineWait::Kind::Request;
  w.after_frame = runtime().frame();
  w.request = std::move(request);
  return {std::move(w)};
}

// ---- Component ------------------------------------------------------------------------------

Runtime& Component::runtime() const {
  return object_->scene().runtime();
}

bool Component::active_and_enabled() const {
  return enabled_ && object_->active_in_hierarchy();
}

void Component::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  const bool was = active_and_enabled();
  enabled_ = enabled;
  if (!awoken_) return;
  const bool now = active_and_enabled();
  if (was && !now) OnDisable();
  if (!was && now) OnEnable();
}

void Component::Invoke(std::string_view operation, double delay_seconds) {
  Runtime& rt = runtime();
  rt.calls_.push_back({this, life(), std::string(operation), rt.time_ + delay_seconds, rt.seq_++});
}

void Component::CancelInvoke(std::string_view operation) {
  std::erase_if(runtime().calls_,
                [&](const Runtime::DelayedCall& c) { return c.owner == this && c.name == operation; });
}

void Component::CancelInvoke() {
  std::erase_if(runtime().calls_, [&](const Runtime::DelayedCall& c) { return c.owner == this; });
}

bool Component::IsInvoking(std::string_view operation) const {
  const auto& calls = runtime().calls_;
  return std::any_of(calls.begin(), calls.end(),
                     [&](const Runtime::DelayedCall& c) { return c.owner == this && c.name == operation; });
}

void Component::StartRoutine(Routine routine) {
  Routine::Handle h = routine.release();
  if (!h) return;
  Runtime& rt = runtime();
  rt.routines_.push_back({this, life(), h, rt.seq_++});
  // Runs at once up to its first wait; the list may grow while it runs and is compacted by the
  // routine phase.
  rt.Run(h);
}

void Component::StopAllRoutines() {
  // Only clears the entries: the routine phase may be walking the list, and compacts it when done.
  Runtime& rt = runtime();
  for (auto& r : rt.routines_) {
    if (r.owner == this && r.handle) rt.Kill(r);
  }
}

// ---- Object ---------------------------------------------------------------------------------

Object::Object(Scene& scene, std::string name) : scene_(&scene), name_(std::move(name)) {}

Object::~Object() = default;

bool Object::active_in_hierarchy() const {
  for (const Object* o = this; o; o = o->parent_) {
    if (!o->active_) return false;
  }
  return true;
}

void Object::SetActive(bool active) {
  if (active_ == active) return;
  const bool was_live = active_in_hierarchy();
  active_ = active;
  PropagateActive(was_live);
}

void Object::PropagateActive(bool was_live) {
  const bool now_live = active_in_hierarchy();
  if (was_live == now_live) return;
  for (auto& c : components_) {
    if (!c->awoken_ || !c->enabled_) continue;
    if (now_live) {
      c->OnEnable();
    } else {
      c->OnDisable();
    }
  }
  for (Object* child : children_) {
    if (child->active_) child->PropagateActive(was_live);
  }
}

void Object::SetParent(Object* parent) {
  if (parent_ == parent) return;
  const bool was_live = active_in_hierarchy();
  if (parent_) std::erase(parent_->children_, this);
  parent_ = parent;
  if (parent_) parent_->children_.push_back(this);
  PropagateActive(was_live);
}

void Object::Attach(std::unique_ptr<Component> c) {
  c->object_ = this;
  Component& ref = *c;
  components_.push_back(std::move(c));
  scene_->runtime().Created(ref);
}

namespace {
// An object's alpha: its own fade group's, else its first widget's (a widget's colour's alpha).
std::optional<float> ObjectAlpha(const std::vector<std::unique_ptr<Component>>& components, bool group_only) {
  for (const auto& c : components) {
    if (const auto* group = dynamic_cast<const FadeGroup*>(c.get()); group && c->alive()) return group->alpha;
  }
  if (group_only) return std::nullopt;
  for (const auto& c : components) {
    const auto* widget = dynamic_cast<const Widget*>(c.get());
    if (!widget || !c->alive()) continue;
    const Inspector in = widget->MakeInspector();
    if (auto alpha = in.member ? in.member("alpha") : std::nullopt) return alpha->value().get<float>();
    return std::nullopt;
  }
  return std::nullopt;
}
}  // namespace

Inspector Object::MakeInspector() const {
  const Object* self = this;
  Inspector in;
  in.value = [self] {
    Json out = Json::object();
    out["name"] = self->name_;
    out["active"] = self->active_;
    out["local_position"] = ToJson(self->transform_.position);
    out["local_scale"] = ToJson(self->transform_.scale);
    if (auto alpha = ObjectAlpha(self->components_, true)) out["alpha"] = *alpha;
    return out;
  };
  in.member = [self](std::string_view name) -> std::optional<Inspector> {
    if (name == "active") return InspectJson(self->active_);
    if (name == "alpha") {
      if (auto alpha = ObjectAlpha(self->components_, false)) return InspectJson(*alpha);
      return std::nullopt;
    }
    if (name == "name") return InspectJson(self->name_);
    if (name == "tag") return InspectJson(self->tag_);
    if (name == "local_position") return InspectJson(ToJson(self->transform_.position));
    if (name == "local_scale") return InspectJson(ToJson(self->transform_.scale));
    if (name == "local_rotation") return InspectJson(ToJson(self->transform_.rotation));
    // A path may go on through a component of the object, named by its class.
    for (const auto& c : self->components_) {
      if (!c->alive() || c->class_name() != name) continue;
      if (const auto* widget = dynamic_cast<const Inspectable*>(c.get())) return widget->MakeInspector();
      return Inspect(*c);
    }
    return std::nullopt;
  };
  return in;
}

// ---- Scene ----------------------------------------------------------------------------------

Scene::Scene(Runtime& runtime, int index) : runtime_(&runtime), index_(index) {}

Scene::~Scene() {
  tearing_down_ = true;
  // Components end in creation order; then the objects go.
  for (auto& o : objects_) {
    for (auto& c : o->components_) runtime_->Destroying(*c);
  }
  objects_.clear();
}

Object& Scene::CreateObject(std::string name, Object* parent) {
  objects_.push_back(std::make_unique<Object>(*this, std::move(name)));
  Object& o = *objects_.back();
  if (parent) o.SetParent(parent);
  return o;
}

Object* Scene::Find(std::string_view name) const {
  for (const auto& o : objects_) {
    if (o->name() == name) return o.get();
  }
  return nullptr;
}

void Scene::Destroy(Object& object) {
  if (std::find(pending_destroy_.begin(), pending_destroy_.end(), &object) == pending_destroy_.end()) {
    pending_destroy_.push_back(&object);
  }
}

void Scene::DestroyNow(Object& object) {
  // Children first, so nothing refers to a freed parent.
  while (!object.children_.empty()) DestroyNow(*object.children_.back());
  for (auto& c : object.components_) runtime_->Destroying(*c);
  if (object.parent_) std::erase(object.parent_->children_, &object);
  std::erase_if(pending_destroy_, [&](Object* o) { return o == &object; });
  std::erase_if(objects_, [&](const std::unique_ptr<Object>& o) { return o.get() == &object; });
}

// ---- Runtime --------------------------------------------------------------------------------

Runtime::Runtime() {
  assert(!g_runtime && "one runtime at a time");
  g_runtime = this;
}

Runtime::~Runtime() {
  scene_.reset();
  g_runtime = nullptr;
}

void Runtime::RegisterScene(int index, SceneBuilder builder) {
  if (index >= static_cast<int>(builders_.size())) builders_.resize(index + 1);
  builders_[index] = std::move(builder);
}

void Runtime::Created(Component& c) {
  c.creation_seq_ = seq_++;
  pending_awake_.push_back(&c);
}

void Runtime::AwakePending() {
  // Awake may create further components (a copy of a template, say) and wake them itself through a
  // nested call; each component wakes once, in creation order.
  while (!pending_awake_.empty()) {
    Component* c = pending_awake_.front();
    pending_awake_.pop_front();
    if (!c->alive() || c->awoken_) continue;
    if (hooks_.before_awake) hooks_.before_awake(*c);
    c->awoken_ = true;
    live_.push_back(c);
    pending_start_.push_back(c);
    c->Awake();
    if (c->alive() && c->active_and_enabled()) c->OnEnable();
  }
}

void Runtime::Destroying(Component& c) {
  if (c.awoken_ && c.alive()) {
    if (c.active_and_enabled()) c.OnDisable();
    c.OnDestroy();
  }
  c.MarkDead();
  std::erase(live_, &c);
  std::erase(pending_start_, &c);
  std::erase(pending_awake_, &c);
  std::erase_if(calls_, [&](const DelayedCall& d) { return d.owner == &c; });
  for (auto& r : routines_) {
    if (r.owner == &c && r.handle) Kill(r);
  }
}

void Runtime::Kill(RunningRoutine& r) {
  // The routine that is running right now cannot be destroyed under its own feet: it is taken out of
  // the list at once and destroyed when it next suspends.
  if (r.handle == running_) {
    running_killed_ = true;
  } else {
    r.handle.destroy();
  }
  r.handle = {};
}

void Runtime::Run(Routine::Handle h) {
  const Routine::Handle outer = std::exchange(running_, h);
  const bool outer_killed = std::exchange(running_killed_, false);
  h.resume();
  const bool killed = running_killed_;
  running_ = outer;
  running_killed_ = outer_killed;
  if (killed) {
    h.destroy();
    return;
  }
  if (h.done()) {
    for (auto& r : routines_) {
      if (r.handle == h) r.handle = {};
    }
    h.destroy();
  }
}

void Runtime::Boot(int start_index) {
  frame_ = 0;
  next_frame_ = 0;
  time_ = 0;
  pending_load_ = start_index;
  SwapScene();
}

// The first load of a frame wins: the scene that asked for a later one is about to go with it.
void Runtime::LoadScene(int index) {
  if (pending_load_ < 0) pending_load_ = index;
}

void Runtime::SwapScene() {
  const int index = pending_load_;
  pending_load_ = -1;
  scene_.reset();
  scene_ = std::make_unique<Scene>(*this, index);
  if (index >= 0 && index < static_cast<int>(builders_.size()) && builders_[index]) builders_[index](*scene_);
  AwakePending();
  if (hooks_.scene_loaded) hooks_.scene_loaded(index);
}

void Runtime::RunRoutines(bool end_of_frame) {
  using Kind = RoutineWait::Kind;
  // Routines started during this pass wait for their own first wait to be due.
  const uint64_t limit = seq_;
  for (size_t i = 0; i < routines_.size(); ++i) {
    RunningRoutine& r = routines_[i];
    if (!r.handle || r.seq >= limit || !r.life->alive) continue;
    const RoutineWait& w = r.handle.promise().wait;
    bool due = false;
    if (end_of_frame) {
      due = w.kind == Kind::EndOfFrame;
    } else {
      switch (w.kind) {
        case Kind::Seconds:
          due = time_ >= w.until;
          break;
        case Kind::NextFrame:
          due = frame_ > w.after_frame;
          break;
        // Never on the frame that started the wait, even if the request finished in it.
        case Kind::Request:
          due = frame_ > w.after_frame && w.request && w.request->done();
          break;
        case Kind::None:
          due = true;
          break;
        case Kind::EndOfFrame:
          break;
      }
    }
    if (!due) continue;
    Routine::Handle h = r.handle;
    h.promise().wait = {};
    Run(h);  // may grow routines_: `r` is not used after this
  }
  std::erase_if(routines_, [](const RunningRoutine& r) { return !r.handle; });
}

void Runtime::RunDelayedCalls() {
  // Due calls run in the order of their due times, ties in scheduling order. Each leaves the list only
  // when its turn comes, so one cancelled by an earlier call of this frame does not run; calls
  // scheduled during this phase wait for the next frame.
  const uint64_t limit = seq_;
  for (;;) {
    auto next = calls_.end();
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
      if (it->seq >= limit || it->due > time_ + 1e-9) continue;
      if (next == calls_.end() || it->due < next->due || (it->due == next->due && it->seq < next->seq))
        next = it;
    }
    if (next == calls_.end()) return;
    DelayedCall call = std::move(*next);
    calls_.erase(next);
    if (!call.life->alive) continue;
    if (const OpFn* op = call.owner->reflection().FindOp(call.name)) {
      // A delayed call passes no arguments; an operation that wants some is not called, as before.
      (void)(*op)(call.owner->reflected(), Json::array());
    }
  }
}

void Runtime::RunFrame(double time) {
  frame_ = next_frame_++;
  delta_ = std::max(0.0, time - time_);
  time_ = time;

  if (hooks_.begin_frame) hooks_.begin_frame();
  AwakePending();

  // First-frame logic; a component that is off waits until it is first on.
  {
    std::vector<Component*> starting;
    starting.swap(pending_start_);
    for (Component* c : starting) {
      if (!c->alive()) continue;
      if (!c->active_and_enabled()) {
        pending_start_.push_back(c);
        continue;
      }
      c->started_ = true;
      c->Start();
    }
  }
  AwakePending();

  for (; fixed_time_ + kFixedStep <= time_ + 1e-9; fixed_time_ += kFixedStep) {
    ForEachLive([](Component& c) { c.FixedUpdate(); });
  }
  ForEachLive([](Component& c) { c.Update(); });
  if (hooks_.before_queue) hooks_.before_queue();
  main_queue().Drain();
  AwakePending();

  RunDelayedCalls();
  AwakePending();
  RunRoutines(false);
  AwakePending();
  if (tweens_) tweens_->Tick(time_, delta_);
  if (hooks_.render) hooks_.render();
  RunRoutines(true);
  AwakePending();

  if (scene_) {
    while (!scene_->pending_destroy_.empty()) scene_->DestroyNow(*scene_->pending_destroy_.front());
  }
  if (pending_load_ >= 0) SwapScene();
}

void Runtime::ForEachLive(void (*hook)(Component&)) {
  // Components created during the pass get their first frame next frame.
  const size_t count = live_.size();
  for (size_t i = 0; i < count && i < live_.size(); ++i) {
    Component* c = live_[i];
    if (c->started_ && c->active_and_enabled()) hook(*c);
  }
}

std::vector<Component*> Runtime::FindComponents(std::string_view class_name) const {
  std::vector<Component*> out;
  for (Component* c : live_) {
    if (c->alive() && c->class_name() == class_name) out.push_back(c);
  }
  return out;
}

}  // namespace kv
