// Saving the cells and sizes of every sheet and putting them back, replacing the section
// windows and the selection object by an application's own classes, and printing.
#include <algorithm>
#include <vector>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_heading.h"
#include "grid/ug_scroll_bar.h"
#include "grid/ug_tab.h"

namespace {
// Every cell of the range, read raw, changed and stored again; cells never stored are
// stored too when saving (so a text typed into an empty cell can be taken back).
template <typename F> void for_each_raw_cell(CUGCtrl& ctrl, long r0, long r1, int c0, int c1, bool all, F change) {
  for (int col = c0; col <= c1; ++col)
    for (long row = r0; row <= r1; ++row) {
      CUGCell cell;
      if (ctrl.GetCell(col, row, &cell) != 0 && !all) continue;
      change(cell);
      ctrl.SetCell(col, row, &cell);
    }
}
} // namespace

int CUGCtrl::SaveCells() {
  for (int sheet = 0; sheet < GetSheetCount(); ++sheet) {
    SetCurrentSheet(sheet, FALSE);
    for_each_raw_cell(*this, 0, m_GI->m_numberRows - 1, 0, m_GI->m_numberCols - 1, true, [](CUGCell& c) { c.SaveCopy(); });
  }
  SetCurrentSheet(0, FALSE);
  return 0;
}

int CUGCtrl::SaveSizes() {
  for (int sheet = 0; sheet < GetSheetCount(); ++sheet) {
    SetCurrentSheet(sheet, FALSE);
    CUGGridInfo& gi = *m_GI;
    gi.m_savedColWidth.clear();
    for (int col = 0; col < gi.m_numberCols; ++col) gi.m_savedColWidth.push_back(GetColWidth(col));
    gi.m_savedRowHeight.clear();
    for (long row = 0; row < gi.m_numberRows; ++row) gi.m_savedRowHeight.push_back(GetRowHeight(row));
  }
  SetCurrentSheet(0, FALSE);
  return 0;
}

int CUGCtrl::RestoreCells(long startRow, long endRow, int startCol, int endCol) {
  HideEdit();
  startRow = std::max(startRow, 0L);
  startCol = std::max(startCol, 0);
  endRow = std::min(endRow, m_GI->m_numberRows - 1);
  endCol = std::min(endCol, m_GI->m_numberCols - 1);
  // A cell without a saved copy stays as it is, so sources that hold none
  // are not read cell by cell (a large sheet cleared for another one).
  bool saved = false;
  for (int col = startCol; col <= endCol && !saved; ++col) {
    CUGDataSource* source = m_GI->m_colInfo[size_t(col)].dataSource;
    saved = source && source->MayHoldSavedCopies();
  }
  if (saved) for_each_raw_cell(*this, startRow, endRow, startCol, endCol, false, [](CUGCell& c) { c.RestoreCopy(); });
  RedrawAll();
  return 0;
}

int CUGCtrl::RestoreSizes() {
  CUGGridInfo& gi = *m_GI;
  // Copies: setting a size may lay the sheet out again.
  const std::vector<int> widths = gi.m_savedColWidth, heights = gi.m_savedRowHeight;
  for (int col = 0; col < gi.m_numberCols; ++col)
    SetColWidth(col, size_t(col) < widths.size() ? widths[size_t(col)] : gi.m_defColWidth);
  for (long row = 0; row < gi.m_numberRows; ++row)
    SetRowHeight(row, size_t(row) < heights.size() ? heights[size_t(row)] : gi.m_defRowHeight);
  return 0;
}

int CUGCtrl::RestoreState(BOOL allSheets) {
  auto restore = [this] {
    RestoreCells(0, m_GI->m_numberRows - 1, 0, m_GI->m_numberCols - 1);
    RestoreSizes();
  };
  if (!allSheets) {
    restore();
    return 0;
  }
  const int current = m_currentSheet;
  for (int sheet = 0; sheet < GetSheetCount(); ++sheet) {
    SetCurrentSheet(sheet, FALSE);
    restore();
  }
  SetCurrentSheet(current, FALSE);
  return 0;
}

// ---- replaceable components

namespace {
template <typename T> int replace_section(std::unique_ptr<T>& slot, T* fresh, CUGCtrl* ctrl, CUGGridInfo* gi) {
  if (!fresh) return 1;
  if (slot.get() != fresh) slot.reset(fresh);
  slot->m_ctrl = ctrl;
  slot->m_GI = gi;
  return 0;
}
} // namespace

int CUGCtrl::SetNewTopHeadingClass(CUGTopHdg* heading) { return replace_section(m_CUGTopHdg, heading, this, m_GI); }
int CUGCtrl::SetNewSideHeadingClass(CUGSideHdg* heading) { return replace_section(m_CUGSideHdg, heading, this, m_GI); }
int CUGCtrl::SetNewGridClass(CUGGrid* grid) { return replace_section(m_CUGGrid, grid, this, m_GI); }
int CUGCtrl::SetNewTabClass(CUGTab* tab) { return replace_section(m_CUGTab, tab, this, m_GI); }
int CUGCtrl::SetNewVScrollClass(CUGVScroll* bar) { return replace_section(m_CUGVScroll, bar, this, m_GI); }
int CUGCtrl::SetNewHScrollClass(CUGHScroll* bar) { return replace_section(m_CUGHScroll, bar, this, m_GI); }

int CUGCtrl::SetNewMultiSelectClass(CUGMultiSelect* select) {
  if (!select) return 1;
  if (m_GI->m_multiSelect.get() != select) m_GI->m_multiSelect.reset(select);
  m_GI->m_multiSelect->Attach(this, m_GI);
  return 0;
}

// ---- printing

int CUGCtrl::PrintInit(CDC* dc, CDC* screen, int startCol, long startRow, int endCol, long endRow) {
  m_print.m_ctrl = this;
  m_print.m_GI = m_GI;
  return m_print.PrintInit(dc, screen, startCol, startRow, endCol, endRow);
}

int CUGCtrl::PrintPage(CDC* dc, int page) { return m_print.PrintPage(dc, page); }
int CUGCtrl::PrintSetMargin(int which, int size) { return m_print.SetPrintOption(which, size); }
int CUGCtrl::PrintSetOption(int option, int value) { return m_print.SetPrintOption(option, value); }
int CUGCtrl::PrintGetOption(int option, int* value) { return m_print.GetPrintOption(option, value); }
int CUGCtrl::PrintSetScale(int scale) { return m_print.SetPrintScale(scale); }
