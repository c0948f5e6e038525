#include "platform/paged_scroller.h"

#include <algorithm>

#include "platform/reflect_json.h"

namespace kv {

int32_t PagedScroller::PanelCount() const {
  return content ? static_cast<int32_t>(content->children().size()) : 0;
}

void PagedScroller::NextPanel() {
  GoToPanel(current_ + 1);
}

void PagedScroller::PreviousPanel() {
  GoToPanel(current_ - 1);
}

void PagedScroller::GoToPanel(int32_t index) {
  if (index < 0 || index >= PanelCount() || index == current_) return;
  Select(index);
}

void PagedScroller::PanelsChanged() {
  // The page shown stays where it was unless it went away; then the new last one is shown.
  const int32_t last = std::max(0, PanelCount() - 1);
  if (current_ > last) Select(last);
}

void PagedScroller::Select(int32_t index) {
  current_ = index;
  PanelSelected();
}

void PagedScroller::Properties(Json& out) const {
  out["current_panel"] = current_;
  out["panels"] = PanelCount();
}

void PagedContentController::AddPanel(Object& panel) {
  if (!scroller || !scroller->content) return;
  panel.SetParent(scroller->content);
  scroller->PanelsChanged();
}

void PagedContentController::RemoveLastPanel() {
  if (!scroller || !scroller->content || scroller->content->children().empty()) return;
  Object& last = *scroller->content->children().back();
  // Out of the content and switched off now, so that counts and listeners see it gone at once; the
  // runtime frees objects at the end of the frame.
  last.SetParent(nullptr);
  last.SetActive(false);
  last.scene().Destroy(last);
  scroller->PanelsChanged();
}

}  // namespace kv
