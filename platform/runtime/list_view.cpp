#include "platform/list_view.h"

#include <algorithm>
#include <cmath>

#include "platform/reflect_json.h"

namespace kv {

void RecyclingListView::Start() {
  BuildRows();
}

// Not at creation: copies wake their components at once, which must not happen while the scene that
// holds the list is still being built and woken.
void RecyclingListView::BuildRows() {
  if (!rowTemplate || !rows_.empty()) return;
  const float height = rowHeight > 0 ? rowHeight : 1;
  // One more than fits, for the row that is half scrolled in at the bottom.
  const int count = std::max(1, static_cast<int>(std::ceil(rect.height / height)) + 1);
  rows_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    Object& row = rowTemplate.Instantiate(object().scene(), &object());
    row.SetActive(false);
    rows_.push_back(&row);
  }
  row_items_.assign(rows_.size(), -1);
}

void RecyclingListView::Reset(int count) {
  BuildRows();
  count_ = std::max(0, count);
  scroll_ = 0;
  Layout(/*refill_all=*/true);
}

void RecyclingListView::SetScrollPosition(float pixels) {
  BuildRows();
  const float extent = static_cast<float>(count_) * rowHeight - rect.height;
  scroll_ = std::clamp(std::isfinite(pixels) ? pixels : 0.f, 0.f, std::max(0.f, extent));
  Layout(/*refill_all=*/false);
}

int RecyclingListView::first_visible() const {
  if (rowHeight <= 0) return 0;
  return static_cast<int>(std::floor(scroll_ / rowHeight));
}

void RecyclingListView::Layout(bool refill_all) {
  if (rows_.empty()) return;
  const int n = static_cast<int>(rows_.size());
  const int first = first_visible();
  for (int k = 0; k < n; ++k) {
    const int item = first + k;
    const auto row_index = static_cast<size_t>(item % n);
    Object& row = *rows_[row_index];
    if (item >= count_) {
      row_items_[row_index] = -1;
      row.SetActive(false);
      continue;
    }
    row.transform().position.y = -(static_cast<float>(item) * rowHeight - scroll_);
    if (refill_all || row_items_[row_index] != item) {
      row_items_[row_index] = item;
      onFill(item, row);
    }
  }
}

void RecyclingListView::Properties(Json& out) const {
  out["count"] = count_;
  out["scroll_position"] = scroll_;
}

}  // namespace kv
