// A paged scroller: the children of its content object are its panels, shown one at a time and
// paged through by swiping. Its content controller adds panels at the back and removes the last one.
//
//   auto& scroller = obj.Add<kv::PagedScroller>();
//   scroller.content = &scene.CreateObject("Content", &obj);
//   auto& controller = obj.Add<kv::PagedContentController>();
//   controller.scroller = &scroller;
//   controller.AddPanel(card);                 // becomes the last child of the content
//   scroller.PanelSelected.Add(this, [this] { Log(std::to_string(scroller.CurrentPanel())); });
//   controller.RemoveLastPanel();              // gone from the content at once; nothing when empty
#pragma once

#include <cstdint>

#include "platform/callback.h"
#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv {

class PagedScroller : public Widget {
 public:
  Object* content = nullptr;  // its children are the panels, in page order
  // Raised after the current panel has changed (a swipe, a jump, or the current one was removed).
  Callback<> PanelSelected;

  int32_t CurrentPanel() const { return current_; }
  int32_t PanelCount() const;

  // Swipes: to the next or previous panel; nothing at either end.
  void NextPanel();
  void PreviousPanel();
  // Jumps to a panel; an index outside the panels does nothing.
  void GoToPanel(int32_t index);
  // Called by the content controller after the panels changed: keeps the current index on a panel.
  void PanelsChanged();

  KV_REFLECT(PagedScroller,
             t.Computed("CurrentPanel", [](const PagedScroller& s) { return s.CurrentPanel(); });
             t.Computed("PanelCount", [](const PagedScroller& s) { return s.PanelCount(); });
             t.Op("NextPanel", &Self::NextPanel); t.Op("PreviousPanel", &Self::PreviousPanel);
             t.Op("GoToPanel", &Self::GoToPanel);)

 protected:
  void Properties(Json& out) const override;

 private:
  void Select(int32_t index);
  int32_t current_ = 0;
};

class PagedContentController : public Component {
 public:
  PagedScroller* scroller = nullptr;

  // Makes the panel the last child of the scroller's content.
  void AddPanel(Object& panel);
  // Takes the last panel out of the content and hides it at once (its components are disabled from
  // that moment), and destroys it at the end of the frame. Does nothing when there are no panels.
  void RemoveLastPanel();

  KV_REFLECT(PagedContentController, t.Field("scroller", &Self::scroller);
             t.Op("RemoveLastPanel", &Self::RemoveLastPanel);)
};

}  // namespace kv
