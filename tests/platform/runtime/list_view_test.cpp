// The recycling list on its own: how many rows it builds, which it fills, and how scrolling recycles.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/list_view.h"
#include "tests/support/sim_harness.h"

namespace kv::test {
namespace {

class ListViewTest : public SimHarness {
 protected:
  void SetUp() override {
    Boot([this](Scene& s) {
      list = &s.CreateObject("List").Add<RecyclingListView>();
      list->rect.height = 500;  // 5 rows of 100 fit; one more for the half-scrolled row
      list->rowHeight = 100;
      list->rowTemplate =
          ObjectTemplate([](Scene& sc, Object* p) -> Object& { return sc.CreateObject("Row", p); });
      auto& spy = s.CreateObject("Spy").Add<Spy>();
      spy.start = [this](Spy& self) {
        list->onFill.Add(&self, [this](int index, Object& row) {
          fills.push_back(index);
          row.SetActive(true);
        });
      };
    });
    Step();
  }

  std::vector<int> Items() const {
    std::vector<int> out;
    for (size_t r = 0; r < list->rows().size(); ++r) {
      if (list->rows()[r]->active()) out.push_back(list->ItemOfRow(r));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  RecyclingListView* list = nullptr;
  std::vector<int> fills;
};

TEST_F(ListViewTest, BuildsAFixedSetOfRowsAndFillsOnlyThoseInView) {
  ASSERT_EQ(list->rows().size(), 6u);
  list->Reset(100000);
  EXPECT_EQ(fills, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(list->rows().size(), 6u);

  // One row's worth of scrolling brings in one new item, shown by the row that scrolled out.
  fills.clear();
  list->SetScrollPosition(100);
  EXPECT_EQ(fills, (std::vector<int>{6}));
  EXPECT_EQ(Items(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_FLOAT_EQ(list->rows()[6 % 6]->transform().position.y, -500.f);

  // Less than a row: nothing new to fill.
  fills.clear();
  list->SetScrollPosition(150);
  EXPECT_TRUE(fills.empty());

  // Reset: back to the top, every row in view filled again even where the item is the same.
  fills.clear();
  list->Reset(100000);
  EXPECT_EQ(fills, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(list->scroll_position(), 0.f);
}

TEST_F(ListViewTest, ShortAndEmptyListsHideTheirUnusedRows) {
  list->Reset(8);
  list->Reset(2);
  EXPECT_EQ(Items(), (std::vector<int>{0, 1}));
  fills.clear();
  list->Reset(0);
  EXPECT_TRUE(fills.empty());
  EXPECT_TRUE(Items().empty());
  list->Reset(-3);
  EXPECT_EQ(list->count(), 0);
  EXPECT_TRUE(Items().empty());
}

TEST_F(ListViewTest, ScrollingIsClampedToTheListsExtent) {
  struct Case {
    float asked;
    float expected;
  };
  list->Reset(20);  // 2000 px of rows in a 500 px viewport
  for (const Case& c : {Case{-50, 0}, Case{1e9f, 1500}, Case{NAN, 0}, Case{INFINITY, 0}, Case{730, 730}}) {
    list->SetScrollPosition(c.asked);
    EXPECT_EQ(list->scroll_position(), c.expected) << c.asked;
  }
  list->SetScrollPosition(1500);
  EXPECT_EQ(Items(), (std::vector<int>{15, 16, 17, 18, 19}));

  // A list shorter than its viewport does not scroll at all.
  list->Reset(3);
  list->SetScrollPosition(200);
  EXPECT_EQ(list->scroll_position(), 0.f);
}

}  // namespace
}  // namespace kv::test
