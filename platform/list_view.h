// A vertical list that recycles a fixed set of row objects: however many items it holds, it builds
// only enough rows to cover its viewport (plus one for a row that is half scrolled in) and fills a
// row only when the item it shows changes.
//
//   auto& list = obj.Add<kv::RecyclingListView>();
//   list.rect.height = 900;                      // the viewport, reference-canvas pixels
//   list.rowHeight = 120;
//   list.rowTemplate = kv::ObjectTemplate(BuildRow);
//   ... on a first frame:
//   list.onFill.Add(this, [this](int index, kv::Object& row) { FillRow(index, row); });
//   list.Reset(100000);                          // fills the ~9 rows in view, nothing else
//   list.SetScrollPosition(240);                 // fills only the rows whose item changed
//
// Item i is shown by row i % rows().size(), so scrolling by one item refills one row. Rows that show
// no item are hidden; the fill callback decides what a filled row looks like (and shows it).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv {

class RecyclingListView : public Widget {
 public:
  // Set by the scene before creation.
  ObjectTemplate rowTemplate;
  float rowHeight = 120;  // reference-canvas pixels; the viewport is rect.height

  // Raised with the item index (0-based) and the row object for each row that comes to show an item.
  Callback<int, Object&> onFill;

  // Builds the rows under the list's own object (so the list's active flag hides them with it) on the
  // list's first frame, or at its first Reset or scroll if that comes sooner (a list hidden from the
  // start has no first frame until it is shown).
  void Start() override;

  // The list now holds `count` items (negative counts as 0): back to the top, every row in view is
  // filled again (the items' data is taken to be new), rows beyond the last item are hidden.
  void Reset(int count);
  // Scrolls to `pixels` from the top, clamped to the list's extent; fills rows whose item changed.
  void SetScrollPosition(float pixels);

  int count() const { return count_; }
  float scroll_position() const { return scroll_; }
  const std::vector<Object*>& rows() const { return rows_; }
  // The item a row shows, or -1 when it shows none.
  int ItemOfRow(size_t row) const { return row < row_items_.size() ? row_items_[row] : -1; }
  // The first item whose row is at least partly in view.
  int first_visible() const;

  KV_REFLECT(RecyclingListView, t.Field("count", &Self::count_); t.Field("scroll_position", &Self::scroll_);
             t.Field("rowHeight", &Self::rowHeight); t.Op("SetScrollPosition", &Self::SetScrollPosition);)

 protected:
  void Properties(Json& out) const override;

 private:
  void BuildRows();
  void Layout(bool refill_all);

  int count_ = 0;
  float scroll_ = 0;
  std::vector<Object*> rows_;
  std::vector<int> row_items_;
};

}  // namespace kv
