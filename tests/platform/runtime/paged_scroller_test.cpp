// The paged scroller and its content controller: panels at the back, the last one removed at once,
// the current index kept on a panel, and the notification on every change of page.
#include <vector>

#include "platform/paged_scroller.h"
#include "tests/support/sim_harness.h"

namespace kv::test {
namespace {

class PagedScrollerTest : public SimHarness {
 protected:
  void SetUp() override {
    Boot([this](Scene& s) {
      Object& o = s.CreateObject("Scroller");
      scroller = &o.Add<PagedScroller>();
      scroller->content = &s.CreateObject("Content", &o);
      controller = &o.Add<PagedContentController>();
      controller->scroller = scroller;
    });
    Step();
    scroller->PanelSelected.Add(nullptr, [this] { selected.push_back(scroller->CurrentPanel()); });
  }
  Object& NewPanel(const char* name) { return rt.scene()->CreateObject(name); }

  PagedScroller* scroller = nullptr;
  PagedContentController* controller = nullptr;
  std::vector<int32_t> selected;
};

TEST_F(PagedScrollerTest, PanelsGoAtTheBackAndSwipesStopAtEitherEnd) {
  Object& a = NewPanel("a");
  Object& b = NewPanel("b");
  Object& c = NewPanel("c");
  for (Object* p : {&a, &b, &c}) controller->AddPanel(*p);
  EXPECT_EQ(scroller->content->children(), (std::vector<Object*>{&a, &b, &c}));
  EXPECT_EQ(scroller->PanelCount(), 3);

  scroller->PreviousPanel();  // already at the first
  scroller->NextPanel();
  scroller->NextPanel();
  scroller->NextPanel();   // already at the last
  scroller->GoToPanel(7);  // no such panel
  scroller->GoToPanel(0);
  EXPECT_EQ(selected, (std::vector<int32_t>{1, 2, 0}));
}

TEST_F(PagedScrollerTest, RemovingTheLastPanelTakesItOutAtOnceAndAnEmptyScrollerIgnoresIt) {
  Object& a = NewPanel("a");
  Object& b = NewPanel("b");
  controller->AddPanel(a);
  controller->AddPanel(b);
  scroller->NextPanel();
  selected.clear();

  controller->RemoveLastPanel();
  EXPECT_EQ(scroller->content->children(), (std::vector<Object*>{&a}));
  EXPECT_FALSE(b.active());
  // The page shown went away: the scroller moves to the new last one and says so.
  EXPECT_EQ(scroller->CurrentPanel(), 0);
  EXPECT_EQ(selected, (std::vector<int32_t>{0}));

  controller->RemoveLastPanel();
  controller->RemoveLastPanel();
  controller->RemoveLastPanel();
  EXPECT_EQ(scroller->PanelCount(), 0);
  EXPECT_EQ(scroller->CurrentPanel(), 0);
  Step();
  EXPECT_EQ(rt.scene()->Find("a"), nullptr);
  EXPECT_EQ(rt.scene()->Find("b"), nullptr);
}

}  // namespace
}  // namespace kv::test
