#include "trivia/screens/models.h"

#include <stdexcept>

namespace kv::trivia {
namespace {
LeaderData FromLeader(const Leaderboard::Leader& leader) {
  return {leader.Rank, leader.Name, leader.Points};
}
}  // namespace

LeaderData LeaderDataList::operator[](size_t i) const {
  const size_t viewed = viewed_ ? viewed_->size() : 0;
  return i < viewed ? FromLeader((*viewed_)[i]) : own_[i - viewed];
}

LeaderData LeaderDataList::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("LeaderDataList index out of range");
  return (*this)[i];
}

void LeaderDataList::AppendLeaders(std::shared_ptr<const Leaders> leaders) {
  if (!leaders || leaders->empty()) return;
  if (!viewed_ && own_.empty()) {
    viewed_ = std::move(leaders);
    return;
  }
  // A second source, or one after single entries: only then are the leaders copied.
  own_.reserve(own_.size() + leaders->size());
  for (const auto& leader : *leaders) own_.push_back(FromLeader(leader));
}

Inspector LeaderDataList::MakeInspector() const {
  const LeaderDataList* self = this;
  Inspector in;
  in.value = [self] {
    Json out = Json::array();
    for (size_t i = 0; i < self->size(); ++i) out.push_back(Inspect((*self)[i]).value());
    return out;
  };
  in.element = [self](size_t i) -> std::optional<Inspector> {
    if (i >= self->size()) return std::nullopt;
    // The entry is made on demand, so its inspector keeps the copy it walks.
    auto entry = std::make_shared<LeaderData>((*self)[i]);
    Inspector inner = Inspect(*entry);
    Inspector out;
    out.value = [entry, v = inner.value] { return v(); };
    out.member = [entry, m = inner.member](std::string_view name) { return m(name); };
    return out;
  };
  return in;
}

}  // namespace kv::trivia
