// The post-processor dialog and its reorder companion offscreen: the case names a model's
// children give, the rows of the two models, the modes' controls, cleared sheet names, and
// the reorder that moves only the second model's column.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>

#include "app/base/uiservices.h"
#include "app/res/resource.h"
#include "app/ui/controls.h"
#include "app/ui/dlgpostprocessor.h"
#include "app/ui/uitext.h"
#include "widget_helpers.h"

namespace qelso::ui {
namespace {

// Reads one column from top to bottom out of the widget itself, so tests compare what the list
// displays and not the data behind it.
std::vector<std::string> Column(CDlgPostProcessor& d, int c) {
  std::vector<std::string> out;
  for (int r = 0; r < d.ResultList()->topLevelItemCount(); ++r)
    out.push_back(FromQ(d.ResultList()->topLevelItem(r)->text(c)));
  return out;
}

TEST(PostProcessorDialog, CaseNamesKeepResultChildrenWithoutOneJoule) {
  // "Result" is cut out and the rest is kept untrimmed, so "Result A" leaves " A" with its space.
  // The 1J entry and the one without "Result" are dropped.
  EXPECT_EQ(ResultCaseNames({"Result A", "Result1J B", "Mesh"}), std::vector<std::string>{" A"});
  // Every occurrence is removed, wherever it stands: "ResultX Result" becomes "X ".
  EXPECT_EQ(ResultCaseNames({"ResultX Result", "Road", "Idle Result"}),
            (std::vector<std::string>{"X ", "Idle "}));
}

TEST(PostProcessorDialog, RowsOfModelOneAndSecondModelShorterOrLonger) {
  test::LoadModule("QELSO_eng.lang");
  CDlgPostProcessor d(nullptr, nullptr);
  // Called directly because the dialog is never executed here.
  d.OnInitDialog();
  d.SetCaseNames1({" A", "B", "C"});
  EXPECT_EQ(Column(d, 0), (std::vector<std::string>{"Case 1", "Case 2", "Case 3"}));
  EXPECT_EQ(Column(d, 1), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Column(d, 2), (std::vector<std::string>{" A", "B", "C"}));
  // The first model fixes the number of rows at three. A shorter second list is padded with empty
  // cells, and a longer one loses its tail, so "s" disappears.
  struct Case {
    std::vector<std::string> second, column3;
  } cases[] = {{{"x"}, {"x", "", ""}}, {{"p", "q", "r", "s"}, {"p", "q", "r"}}, {{}, {"", "", ""}}};
  for (const Case& c : cases) {
    // Each call replaces the whole column on the same dialog. The last case, an empty list, has to
    // clear the p, q and r left by the one before.
    d.SetCaseNames2(c.second);
    EXPECT_EQ(Column(d, 3), c.column3);
    EXPECT_EQ(d.ResultList()->topLevelItemCount(), 3);
  }
}

TEST(PostProcessorDialog, StandAloneStartsWithOkAndModelTwoDisabledAndTheOptionsHidden) {
  for (bool standAlone : {true, false}) {
    SCOPED_TRACE(standAlone);
    CDlgPostProcessor d(nullptr, nullptr);
    // Set before OnInitDialog, which arranges the controls according to the mode.
    d.m_bStandAlone = standAlone;
    d.OnInitDialog();
    // Children of a window that was never shown report themselves as invisible, so the visibility
    // checks below need this.
    d.show();
    auto* ok = FindById<QPushButton>(&d, 1);
    auto* model1 = FindById<QPushButton>(&d, CDlgPostProcessor::kModel1Button);
    auto* model2 = FindById<QPushButton>(&d, CDlgPostProcessor::kModel2Button);
    auto* experiment = FindById<QCheckBox>(&d, CDlgPostProcessor::kExperiment);
    auto* summary = FindById<QCheckBox>(&d, CDlgPostProcessor::kSummary);
    EXPECT_EQ(ok->isEnabled(), !standAlone);
    EXPECT_FALSE(model2->isEnabled());
    EXPECT_EQ(model1->isVisible(), standAlone);
    EXPECT_EQ(experiment->isVisible(), !standAlone);
    EXPECT_EQ(summary->isVisible(), !standAlone);
    // Holds in both modes, even when the box is hidden.
    EXPECT_TRUE(summary->isChecked());
    if (!standAlone) {
      // The second model can be chosen only while the experiment option is on, so the button has
      // to follow the box in both directions.
      experiment->setChecked(true);
      EXPECT_TRUE(model2->isEnabled());
      experiment->setChecked(false);
      EXPECT_FALSE(model2->isEnabled());
    }
  }
}

TEST(PostProcessorDialog, RecordsCarryTheRowsAndAClearedSheetNameStaysEmpty) {
  test::LoadModule("QELSO_eng.lang");  // the row labels come from the module
  CDlgPostProcessor d(nullptr, nullptr);
  d.OnInitDialog();
  d.SetCaseNames1({"Idle", "Road"});
  d.SetCaseNames2({"Idle2"});
  // The sheet name cleared (the in-place editor writes the cell's text).
  d.ResultList()->topLevelItem(1)->setText(1, "");
  d.m_bSummary = false;
  // The flag picks the model whose results fill the records: false for the first, true for the
  // second. Both lists have one record per row.
  const auto one = d.BuildPlotList(false), two = d.BuildPlotList(true);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].strLabel, "Case 1");
  EXPECT_EQ(one[0].strSheet, "1");
  EXPECT_EQ(one[0].strResult, "Idle");
  EXPECT_EQ(one[0].nSummary, 0);
  // The cleared name is passed on as it is and does not fall back to the row's default, "2".
  EXPECT_EQ(one[1].strSheet, "");
  EXPECT_EQ(two[0].strResult, "Idle2");
  // The second model has only one case, so its record for row two exists but has no result.
  EXPECT_EQ(two[1].strResult, "");
}

TEST(PostProcessorDialog, ARowNeverStaysSelected) {
  CDlgPostProcessor d(nullptr, nullptr);
  d.OnInitDialog();
  d.SetCaseNames1({"Idle", "Road"});
  d.ResultList()->topLevelItem(0)->setSelected(true);
  // No events are processed in between, so the selection must be undone during the call that made
  // it.
  EXPECT_TRUE(d.ResultList()->selectedItems().isEmpty());
}

TEST(MoveItemDialog, UpAndDownMoveOnlyTheSecondModelsColumnAndCancelKeepsTheRows) {
  CDlgPostProcessor d(nullptr, nullptr);
  d.OnInitDialog();
  d.SetCaseNames1({"a", "b", "c"});
  d.SetCaseNames2({"x", "y", "z"});
  {
    // The reorder dialog works on its own list and touches the parent's rows only when accepted.
    CDlgMoveItem m(&d);
    ASSERT_EQ(m.List()->count(), 3);
    m.List()->setCurrentRow(2);
    m.OnUp();  // x z y
    // The current row follows the moved entry, so a repeated OnUp goes on moving the same one.
    EXPECT_EQ(m.List()->currentRow(), 1);
    m.OnUp();  // z x y
    m.OnUp();  // at the top: nothing
    m.List()->setCurrentRow(1);
    m.OnDown();  // z y x
    m.OnDown();  // at the bottom: nothing
    m.reject();
  }
  // The list stood at z y x when the dialog was rejected, yet the parent still shows the old
  // order.
  EXPECT_EQ(Column(d, 3), (std::vector<std::string>{"x", "y", "z"}));
  // A new dialog starts again from x y z. Two moves up give z x y, and moving row 1 down gives z y
  // x.
  CDlgMoveItem m(&d);
  m.List()->setCurrentRow(2);
  m.OnUp();
  m.OnUp();
  m.List()->setCurrentRow(1);
  m.OnDown();
  m.accept();
  EXPECT_EQ(Column(d, 3), (std::vector<std::string>{"z", "y", "x"}));
  // The first model's results and the sheet names keep their places, so a reorder changes which
  // second-model case is paired with each row.
  EXPECT_EQ(Column(d, 2), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Column(d, 1), (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
}  // namespace qelso::ui
