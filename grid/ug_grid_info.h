#pragma once
// The settings of one sheet: counts, sizes, view position, current cell, defaults,
// modes, data sources and the selection. A plain holder: the control's setters
// and the section windows own the rules.
#include <memory>
#include <vector>

#include "grid/ug_mem.h"
#include "grid/ug_multi_select.h"
#include "grid/ug_ptr_list.h"
#include "grid/ugcell.h"
#include "platform/gdi_object.h"
#include "platform/win_types.h"

class CWnd;

struct UGCOLINFO {
  int width = 75;
  CUGDataSource* dataSource = nullptr;
  std::unique_ptr<CUGCell> colDefault; // owned
  int colTranslation = 0;              // the column number inside the data source
};

struct CUGGridInfo {
  CUGGridInfo();
  ~CUGGridInfo();
  CUGGridInfo(const CUGGridInfo&) = delete;
  CUGGridInfo& operator=(const CUGGridInfo&) = delete;

  // Columns.
  int m_numberCols = 0;
  int m_currentCol = -1;
  int m_lastCol = -1; // previous current column
  int m_leftCol = 0;
  int m_lastLeftCol = 0;
  int m_maxLeftCol = 0;
  int m_defColWidth = 75;
  int m_rightCol = 0;
  int m_dragCol = -1; // the cursor column: the moving end of the selection
  std::vector<int> m_savedColWidth;
  std::vector<UGCOLINFO> m_colInfo;

  // Rows.
  long m_numberRows = 0;
  long m_currentRow = -1;
  long m_lastRow = -1;
  long m_topRow = 0;
  long m_lastTopRow = 0;
  long m_maxTopRow = 0;
  std::vector<int> m_rowHeights; // empty while the height is uniform
  int m_defRowHeight = 20;
  int m_uniformRowHeightFlag = 0;
  long m_bottomRow = 0;
  long m_dragRow = -1;
  std::vector<int> m_savedRowHeight;

  // Headings.
  int m_numberTopHdgRows = 1;
  std::vector<int> m_topHdgHeights{20};
  int m_numberSideHdgCols = 1;
  std::vector<int> m_sideHdgWidths{25};
  CUGCell m_gridDefaults;
  CUGCell m_hdgDefaults;
  int m_topHdgHeight = 20;
  int m_sideHdgWidth = 40;
  int m_vScrollWidth;
  int m_hScrollHeight;
  int m_tabWidth = 0;

  // Layout results.
  int m_gridWidth = 0;
  int m_gridHeight = 0;
  CRect m_gridRect, m_topHdgRect, m_sideHdgRect, m_cnrBtnRect, m_vScrollRect, m_hScrollRect, m_tabRect;

  // Modes.
  int m_highlightRowFlag = 0; // row select
  int m_multiSelectFlag = 0;
  int m_currentCellMode = 1;
  int m_threeDHeight = 1;
  int m_paintMode = 0; // painting enabled
  int m_enablePopupMenu = 0;
  int m_enableHints = 0;
  int m_enableVScrollHints = 0;
  int m_enableHScrollHints = 0;
  int m_userSizingMode = 1;
  int m_userBestSizeFlag = 1;
  int m_enableJoins = 1;
  int m_enableColSwapping = 0;
  int m_enableCellOverLap = 1;
  int m_doGridLines = 1;
  int m_mouseDragOption = 1;
  int m_vScrollMode = 0;
  int m_hScrollMode = 0;
  int m_scrollAtPartialEdge = 1;
  int m_ballisticMode = 0;
  int m_ballisticDelay = 200;
  int m_ballisticKeyMode = 0;
  int m_ballisticKeyDelay = 0;

  // Locked columns and rows.
  int m_numLockCols = 0;
  long m_numLockRows = 0;
  int m_lockColWidth = 0;
  int m_lockRowHeight = 0;

  CFont* m_defFont = nullptr;
  int m_defDataSourceIndex = 0;
  CUGDataSource* m_defDataSource = nullptr;
  std::unique_ptr<CUGMem> m_CUGMem;
  int m_moveType = 0;
  unsigned m_moveFlags = 0;
  std::unique_ptr<CUGMultiSelect> m_multiSelect;
  HCURSOR m_arrowCursor = IDC_ARROW;
  HCURSOR m_WEResizeCursor = IDC_SIZEWE;
  HCURSOR m_NSResizeCursor = IDC_SIZENS;
  CWnd* m_editCtrl = nullptr;
  CWnd* m_maskedEditCtrl = nullptr;
  int m_margin = 4;
  std::unique_ptr<CUGPtrList> m_reservedList;
  CPen m_gridLinePen{PS_SOLID, 1, RGB(220, 220, 220)};
  int m_trackingWndMode = 0;
  int m_cancelEditOnFocusLoss = 0;
  int m_bExtend = 1; // full-width focus in row-select mode
};
