/*
 * Declares the grid control that applications create, configure and derive from. Almost all
 * per-sheet state is in CUGGridInfo objects: m_GIList owns one per sheet and m_GI points at the
 * current one, so most inline getters read whichever sheet is current. The section windows, menu
 * and find dialog are owned through unique_ptr members. The built-in cell types, the edits and the
 * print object are held by value. The public data members are read directly by collaborating
 * classes. Every notification virtual has a default body, so a derived class overrides only the
 * ones it needs.
 */
#pragma once
// The grid control: owns the section windows, the sheets, the registries of cell
// types, data sources, fonts and bitmaps, and the popup menu; every cell access
// goes through it. Applications derive from it and override the notifications.
#include <memory>
#include <string>
#include <vector>

#include "grid/ug_builtin_cell_types.h"
#include "grid/ug_cell_type.h"
#include "grid/ug_drop_list_type.h"
#include "grid/ug_edit.h"
#include "grid/ug_grid_info.h"
#include "grid/ug_masked_edit.h"
#include "grid/ug_print.h"
#include "grid/ug_ptr_list.h"
#include "grid/ugcell.h"
#include "platform/find_replace_dialog.h"
#include "platform/menu.h"
#include "platform/wnd.h"

// Only declared here; because the destructor is out of line, the unique_ptr members below can hold
// these still-incomplete types.
class CUGGrid;
class CUGTopHdg;
class CUGSideHdg;
class CUGCnrBtn;
class CUGVScroll;
class CUGHScroll;
class CUGTab;
class CUGHint;

// Sections named in notifications.
enum ug_section { UG_GRID = 1, UG_TOPHEADING = 2, UG_SIDEHEADING = 3, UG_CORNERBUTTON = 4, UG_HSCROLL = 5, UG_VSCROLL = 6, UG_TAB = 7 };
// Moves of the current cell or the view.
enum ug_move { UG_LINEUP = 0, UG_LINEDOWN = 1, UG_PAGEUP = 2, UG_PAGEDOWN = 3, UG_TOP = 4, UG_BOTTOM = 5 };
// Kinds of input through which a move of the current cell can happen.
enum ug_move_kind { UG_MOVE_KEY = 0, UG_MOVE_LCLICK = 1, UG_MOVE_RCLICK = 2, UG_MOVE_DRAG = 3, UG_MOVE_WHEEL = 4 };
// Ascending is the zero value and the default flags of both SortBy overloads.
enum ug_sort_flags { UG_SORT_ASCENDING = 0, UG_SORT_DESCENDING = 2 };

// Lies in the range above WM_USER that Windows leaves to a window class's own messages, so it
// cannot collide with system messages.
constexpr UINT WM_GRID_CELLTYPE_MESSAGE = WM_USER + 100;
constexpr int UG_MAX_DATA_SOURCES = 64;

// The control is itself a window: it overrides the framework handlers below and hosts the section
// windows as its children.
class CUGCtrl : public CWnd {
public:
  CUGCtrl();
  ~CUGCtrl() override;

  // ---- creation
  BOOL CreateGrid(unsigned long style, const CRect& rect, CWnd* parent, UINT id);
  // The grid takes the place of a dialog's control (position, size, id, tab order; the
  // control is hidden) with the dialog's font; 0 when the dialog has no such control.
  BOOL AttachGrid(CWnd* dialog, UINT id);
  // Gives the place back: the grid's window goes and the control is shown again.
  BOOL DetachGrid();

  // ---- sheets
  int SetSheetCount(int count);
  // One CUGGridInfo per sheet, so the sheet count is simply the size of the owning list.
  int GetSheetCount() const { return int(m_GIList.size()); }
  int SetCurrentSheet(int index, BOOL redraw = TRUE);
  int GetCurrentSheet() const { return m_currentSheet; }
  // Tabs are addressed by the caller's id rather than by position; only InsertTab takes a
  // position, and every later tab call names the id.
  int AddTab(const std::string& label, long id);
  int InsertTab(int pos, const std::string& label, long id);
  int DeleteTab(long id);
  int SetTabTextColor(long id, COLORREF color);
  int SetTabBackColor(long id, COLORREF color);
  int SetTabAreaWidth(int width);
  int SetCurrentTab(long id);
  long GetCurrentTab() const;

  // ---- cell types
  int AddCellType(CUGCellType* type);
  int RemoveCellType(int index);
  CUGCellType* GetCellType(int index) const;
  // The inverse of GetCellType: maps a registered type object back to the index that cells store.
  int GetCellTypeIndex(const CUGCellType* type) const;
  CUGCellType* GetCellTypeOf(int col, long row);

  // ---- data sources
  int AddDataSource(CUGDataSource* source);
  int RemoveDataSource(int index);
  CUGDataSource* GetDataSource(int index) const;
  int SetDefDataSource(int index);
  // Read through m_GI, so each sheet keeps its own default data source.
  int GetDefDataSource() const { return m_GI->m_defDataSourceIndex; }
  int SetColDataSource(int col, int index);
  // Same as the index form, but takes the source object itself.
  int SetColDataSource(int col, CUGDataSource* source);
  int SetGridUsingDataSource(int index);
  // Maps a grid column to a column of its data source.
  int GetColTranslation(int col) const;
  int SetColTranslation(int col, int dataSourceCol);

  // ---- cells
  int GetCell(int col, long row, CUGCell* cell);
  int GetEffectiveCell(int col, long row, CUGCell* cell);
  int SetCell(int col, long row, CUGCell* cell);
  int DeleteCell(int col, long row);
  int SetCellRange(int startCol, long startRow, int endCol, long endRow, CUGCell* cell);
  int CopyCell(int destCol, long destRow, int srcCol, long srcRow);
  int SetColDefault(int col, const CUGCell* cell);
  int GetColDefault(int col, CUGCell* cell) const;
  int SetGridDefault(const CUGCell* cell);
  int GetGridDefault(CUGCell* cell) const;
  int SetHeadingDefault(const CUGCell* cell);
  int GetHeadingDefault(CUGCell* cell) const;
  int QuickGetText(int col, long row, std::string* text);
  // Convenience form returning the text directly; unlike the pointer form it has no return code
  // through which to report a failed read.
  std::string QuickGetText(int col, long row);
  int SetTextOf(int col, long row, const std::string& text);
  int SetNumberOf(int col, long row, double value);
  int SetMaskOf(int col, long row, const std::string& mask);
  int SetLabelOf(int col, long row, const std::string& label);
  int SetTextColorOf(int col, long row, COLORREF color);
  int SetBackColorOf(int col, long row, COLORREF color);
  int SetHighlightTextColorOf(int col, long row, COLORREF color);
  int SetHighlightBackColorOf(int col, long row, COLORREF color);
  int SetBitmapOf(int col, long row, CBitmap* bitmap);
  // The int overloads name a registry entry instead of passing the object itself; the same holds
  // for SetFontOf.
  int SetBitmapOf(int col, long row, int index);
  int SetFontOf(int col, long row, CFont* font);
  int SetFontOf(int col, long row, int index);
  int SetAlignmentOf(int col, long row, short align);
  int SetBorderOf(int col, long row, short border);
  int SetBorderPenOf(int col, long row, CPen* pen);
  int SetCellTypeOf(int col, long row, int index);
  int SetCellTypeStyleOf(int col, long row, long style);

  // ---- fonts and bitmaps
  int AddFont(int height, int weight, const std::string& face);
  // Takes a complete Windows LOGFONT, whereas the other overload builds a font from height, weight
  // and face alone.
  int AddFont(const LOGFONT& lf);
  int RemoveFont(int index);
  int ClearAllFonts();
  CFont* GetFont(int index) const;
  int SetDefFont(CFont* font);
  int SetDefFont(int index);
  int AddBitmap(const std::string& fileName);
  int RemoveBitmap(int index);
  int ClearAllBitmaps();
  CBitmap* GetBitmap(int index) const;

  // ---- redraw
  void RedrawAll();
  // Repaints every section at once; nothing while updates are disabled.
  void UpdateSections();
  void RedrawCell(int col, long row);
  void RedrawRow(long row);
  void RedrawCol(int col);
  void RedrawRange(int startCol, long startRow, int endCol, long endRow);
  void TempDisableFocusRect();
  int EnableUpdate(BOOL flag);
  int EnablePainting(BOOL flag);
  // The paint mode is read through m_GI and follows the current sheet, whereas m_enableUpdate
  // below is held once for the whole control.
  BOOL GetPaintingEnabled() const { return m_GI->m_paintMode; }
  // Paints the section windows into an off-screen context at their layout positions.
  void DrawOffscreen(CDC* dc);

  // ---- options
  int SetCurrentCellStyle(int style);
  int SetRowSelectMode(BOOL flag, BOOL extend = TRUE);
  int SetMultiSelect(BOOL flag);
  int Set3DBorderDepth(int depth);
  int EnablePopupMenu(BOOL flag);
  int EnableHints(BOOL flag);
  int EnableVScrollHints(BOOL flag);
  int EnableHScrollHints(BOOL flag);
  int SetUserSizingMode(int mode);
  int EnableJoins(BOOL flag);
  int EnableColSwapping(BOOL flag);
  int EnableCellOverlap(BOOL flag);
  int EnableGridLines(BOOL flag);
  int SetMouseDragOption(int value);
  int SetVScrollMode(int mode);
  int SetHScrollMode(int mode);
  int SetDragScrollAcceleration(int value);
  int SetDragScrollDelay(int value);
  int SetKeyAcceleration(int value);
  int SetKeyAccelerationDelay(int value);
  int SetDoubleBufferMode(int mode);
  // Mirrors the control, its sections, the hint and both edits; 1 when already so.
  int SetRightToLeft(BOOL flag);
  // Normalises the bool member to exactly TRUE or FALSE for BOOL callers.
  BOOL GetRightToLeft() const { return m_rightToLeft ? TRUE : FALSE; }
  int SetMargin(int margin);
  int SetArrowCursor(HCURSOR cursor);
  int SetWESizingCursor(HCURSOR cursor);
  int SetNSSizingCursor(HCURSOR cursor);
  int SetEditFocusOption(BOOL flag);
  // Reads the current sheet's m_cancelEditOnFocusLoss, so the option can differ between sheets.
  BOOL GetEditFocusOption() const { return m_GI->m_cancelEditOnFocusLoss; }
  int SetTrackingWindowMode(int mode);
  int SetTrackingWindow(CWnd* wnd);
  void MoveTrackingWindow();

  // ---- rows, columns and layout
  int SetRowCount(long count, BOOL redraw = TRUE);
  long GetRowCount() const { return m_GI->m_numberRows; }
  int SetColCount(int count, BOOL redraw = TRUE);
  int GetColCount() const { return m_GI->m_numberCols; }
  int SetColWidth(int col, int width);
  int GetColWidth(int col) const;
  // The pointer form returns a status code and writes the width through the pointer; the
  // one-argument form returns the width itself. GetRowHeight follows the same pattern.
  int GetColWidth(int col, int* width) const;
  int SetRowHeight(long row, int height);
  int GetRowHeight(long row) const;
  int GetRowHeight(long row, int* height) const;
  int SetDefaultColWidth(int width);
  int SetDefaultRowHeight(int height);
  int SetUniformRowHeight(BOOL flag);
  int SetTopHeadingRows(int count);
  int SetSideHeadingCols(int count);
  int SetTopHeadingRowHeight(int row, int height);
  int SetSideHeadingColWidth(int col, int width);
  int SetTopHeadingHeight(int height);
  int SetSideHeadingWidth(int width);
  int GetTopHeadingHeight() const { return m_GI->m_topHdgHeight; }
  int GetSideHeadingWidth() const { return m_GI->m_sideHdgWidth; }
  int SetVScrollWidth(int width);
  int SetHScrollHeight(int height);
  int GetVScrollWidth() const { return m_GI->m_vScrollWidth; }
  int GetHScrollHeight() const { return m_GI->m_hScrollHeight; }
  int LockColumns(int count);
  int LockRows(long count);
  int InsertRow(long row);
  int AppendRow();
  int DeleteRow(long row);
  // Deletes the rows (ascending, numbered as before any went) with one layout.
  int DeleteRows(const std::vector<long>& rows);
  int InsertCol(int col);
  int AppendCol();
  int DeleteCol(int col);
  // The before flag chooses which side of target the moved column lands on.
  int MoveColPosition(int col, int target, BOOL before);
  void LayoutComponents();
  void CalcLastTopRow();
  void CalcLastLeftCol();
  void CalcLockedRowsHeight();
  void CalcLockedColsWidth();

  // ---- current cell, view and selection
  int GotoCell(int col, long row);
  int GotoRow(long row);
  int GotoCol(int col);
  // Relative to the sheet's m_dragRow, not to m_currentRow; with m_dragRow 10, an offset of -3
  // calls GotoRow(7). GotoColRelative works the same way with m_dragCol.
  int GotoRowRelative(long offset) { return GotoRow(m_GI->m_dragRow + offset); }
  int GotoColRelative(int offset) { return GotoCol(m_GI->m_dragCol + offset); }
  int MoveCurrentRow(int kind);
  int MoveCurrentCol(int kind);
  int GetCurrentCol() const { return m_GI->m_currentCol; }
  long GetCurrentRow() const { return m_GI->m_currentRow; }
  int VerifyCurrentRow(long* row);
  int VerifyCurrentCol(int* col);
  int VerifyTopRow(long* row) const;
  int VerifyLeftCol(int* col) const;
  int ResetCurrentCell();
  int SetTopRow(long row);
  int SetLeftCol(int col);
  // Relative to the current top row: with m_topRow 20, SetTopRowRelative(5) calls SetTopRow(25).
  // SetLeftColRelative does likewise with m_leftCol.
  int SetTopRowRelative(long offset) { return SetTopRow(m_GI->m_topRow + offset); }
  int SetLeftColRelative(int offset) { return SetLeftCol(m_GI->m_leftCol + offset); }
  // Scroll the view so that the cursor cell is in it.
  void KeepCursorRowVisible();
  void KeepCursorColVisible();
  int MoveTopRow(int kind);
  int MoveLeftCol(int kind);
  long GetTopRow() const { return m_GI->m_topRow; }
  int GetLeftCol() const { return m_GI->m_leftCol; }
  // The bottom row and right column are kept in the sheet together with the top row and left
  // column, not recomputed on each call.
  long GetBottomRow() const { return m_GI->m_bottomRow; }
  int GetRightCol() const { return m_GI->m_rightCol; }
  int JoinCells(int startCol, long startRow, int endCol, long endRow);
  int UnjoinCells(int col, long row);
  int GetJoinStartCell(int* col, long* row, CUGCell* cell = nullptr);
  int GetJoinRange(int* col, long* row, int* endCol, long* endRow);
  // rect is optional; GetAbsoluteCellFromPoint below is this same call without it.
  int GetCellFromPoint(int x, int y, int* col, long* row, CRect* rect = nullptr);
  int GetAbsoluteCellFromPoint(int x, int y, int* col, long* row) { return GetCellFromPoint(x, y, col, row); }
  int GetCellRect(int col, long row, CRect* rect);
  // Takes col and row by pointer, so the call can change the cell it reports on.
  int GetCellRect(int* col, long* row, CRect* rect);
  int GetRangeRect(int startCol, long startRow, int endCol, long endRow, CRect* rect) const;
  int ClearSelections();
  int SelectCell(int col, long row);
  int SelectRange(int startCol, long startRow, int endCol, long endRow);
  // block is optional and may be left null.
  int IsSelected(int col, long row, int* block = nullptr) const;
  // Enumeration goes straight to the current sheet's multi-select object; the control passes no
  // position, so that object holds the enumeration state, and First must come before Next.
  int EnumFirstSelected(int* col, long* row) { return m_GI->m_multiSelect->EnumFirstSelected(col, row); }
  int EnumNextSelected(int* col, long* row) { return m_GI->m_multiSelect->EnumNextSelected(col, row); }
  int EnumFirstBlock(int* l, long* t, int* r, long* b) { return m_GI->m_multiSelect->EnumFirstBlock(l, t, r, b); }
  int EnumNextBlock(int* l, long* t, int* r, long* b) { return m_GI->m_multiSelect->EnumNextBlock(l, t, r, b); }

  // ---- in-place editing (ug_ctrl_edit.cpp)
  int StartEdit();
  int StartEdit(int ch);
  int StartEditAt(int col, long row, int ch = 0);
  int FinishEdit(const std::string& text, BOOL cancelled, BOOL continueFlag, int newCol, long newRow);
  int HideEdit();
  // Ends an open text edit as losing the focus does, storing its text: 1 when it was
  // stored (or no edit was open), 0 when a hook refused it and the edit stays open.
  int CommitEdit();
  int ResumeEdit(int, long) { return 0; }
  // The getters below read the editors stored in the current sheet through m_GI, not the control's
  // own m_editCtrl member.
  int SetNewEditClass(CWnd* edit);
  int SetNewMaskedEditClass(CWnd* edit);
  CWnd* GetNewEditClass() const { return m_GI->m_editCtrl; }
  CWnd* GetNewMaskedEditClass() const { return m_GI->m_maskedEditCtrl; }

  // ---- find and replace, sorting, clipboard (ug_ctrl_find.cpp)
  int FindDialog();
  int ReplaceDialog();
  int SetFindOption(BOOL allColumns);
  // FindFirst starts a search and FindNext continues it with the same kind of arguments; flags is
  // passed as a long bit set.
  int FindFirst(std::string* text, int* col, long* row, long flags);
  int FindNext(std::string* text, int* col, long* row, long flags);
  int OnFindReplace(CFindReplaceDialog* dialog);
  // Hands out the raw pointer while m_findReplaceDialog keeps ownership; the result is null while
  // no dialog object exists.
  CFindReplaceDialog* GetFindDialog() const { return m_findReplaceDialog.get(); }
  int SortBy(int col, int flags = UG_SORT_ASCENDING);
  // Sorts on count columns read from the cols array, each taking the same flags.
  int SortBy(const int* cols, int count, int flags = UG_SORT_ASCENDING);
  int CopySelected();
  int CutSelected();
  // The clear flag is passed in with the text request, so a single call can both build the string
  // and clear the selected cells.
  int CreateSelectedString(std::string* text, BOOL clear);
  // The clipboard itself; applications (and tests without a display) may replace them.
  virtual int CopyToClipboard(const std::string& text);
  virtual int GetClipboardText(std::string* text);
  int Paste();
  int PasteString(const std::string& text);

  // ---- saved state and replaceable components (ug_ctrl_state.cpp)
  int SaveCells();
  int SaveSizes();
  int RestoreState(BOOL allSheets);
  // Takes the row range before the column range, the reverse of the column-first order that other
  // range calls use.
  int RestoreCells(long startRow, long endRow, int startCol, int endCol);
  int RestoreSizes();
  // Each takes an object of the class or a derived one and deletes the one it replaces.
  int SetNewTopHeadingClass(CUGTopHdg* heading);
  int SetNewSideHeadingClass(CUGSideHdg* heading);
  int SetNewGridClass(CUGGrid* grid);
  int SetNewTabClass(CUGTab* tab);
  int SetNewVScrollClass(CUGVScroll* bar);
  int SetNewHScrollClass(CUGHScroll* bar);
  int SetNewMultiSelectClass(CUGMultiSelect* select);

  // ---- printing: the print object does the work
  int PrintInit(CDC* dc, CDC* screen, int startCol, long startRow, int endCol, long endRow);
  int PrintPage(CDC* dc, int page);
  int PrintSetMargin(int which, int size);
  int PrintSetOption(int option, int value);
  int PrintGetOption(int option, int* value);
  int PrintSetScale(int scale);

  // ---- popup menu
  CMenu* GetPopupMenu() { return m_menu.get(); }
  int EmptyMenu();
  int AddMenuItem(int id, const std::string& text);
  int RemoveMenuItem(int id);
  int StartMenu(int col, long row, CPoint* point, int section);

  // ---- notifications (part of the public surface applications override)
  virtual void OnSectionSetFocus(int) {}
  virtual void Reserved1(long) {} // the Reserved hooks are never called; they only hold their places
  virtual int FitColumnsToWidth(int startCol, int endCol);
  virtual int AutoSizeColumns(int startCol, int endCol, long rows, int flags);
  virtual void OnGridSetup() {}
  virtual void OnGridCreated() {}
  virtual void OnSheetSetup(int) {}
  // Each OnCan... hook returns TRUE by default, so the action goes ahead unless an override
  // returns FALSE.
  virtual int OnCanMoveCurrentCell(int, long, int, long) { return TRUE; }
  virtual int OnCanScrollView(int, long, int, long) { return TRUE; }
  virtual void OnPastLastRow(long, long, long) {}
  virtual void Reserved2(long, long) {}
  virtual int OnCanSizeCol(int) { return TRUE; }
  // The sizing hooks receive the size by pointer, so an override can change the width or height
  // being applied.
  virtual void OnColSizing(int, int*) {}
  virtual void OnColSized(int, int*) {}
  virtual int OnCanSizeRow(long) { return TRUE; }
  virtual void OnRowSizing(long, int*) {}
  virtual void OnRowSized(long, int*) {}
  virtual int OnCanSizeTopHeading() { return TRUE; }
  virtual int OnCanSizeSideHeading() { return TRUE; }
  // Heading-size hooks also return TRUE by default and receive the new size by pointer.
  virtual int OnTopHeadingSizing(int*) { return TRUE; }
  virtual int OnSideHeadingSizing(int*) { return TRUE; }
  virtual int OnTopHeadingSized(int*) { return TRUE; }
  virtual int OnSideHeadingSized(int*) { return TRUE; }
  virtual void OnColChange(int, int) {}
  virtual void OnRowChange(long, long) {}
  virtual void OnCellChange(int, int, long, long) {}
  virtual void OnLeftColChange(int, int) {}
  virtual void OnTopRowChange(long, long) {}
  virtual void OnViewMoved(int, long, long) {}
  virtual void OnSelectionChanged(int, long, int, long, int) {}
  virtual void OnCellLButton(int, long, int, CRect*, CPoint*, BOOL) {}
  virtual void OnCellRButton(int, long, int, CRect*, CPoint*, BOOL) {}
  virtual void OnCellDblClick(int, long, CRect*, CPoint*, BOOL) {}
  virtual void OnCellMouseMove(int, long, CPoint*, UINT, BOOL) {}
  virtual void OnTopHeadingLButton(int, long, int, CRect*, CPoint*, BOOL) {}
  virtual void OnTopHeadingRButton(int, long, int, CRect*, CPoint*, BOOL) {}
  virtual void OnTopHeadingDblClick(int, long, CRect*, CPoint*, BOOL) {}
  virtual void OnSideHeadingLButton(int, long, int, CRect*, CPoint*, BOOL) {}
  virtual void OnSideHeadingRButton(int, long, int, CRect*, CPoint*, BOOL) {}
  virtual void OnSideHeadingDblClick(int, long, CRect*, CPoint*, BOOL) {}
  virtual void OnCornerLButton(int, CRect*, CPoint*, BOOL) {}
  virtual void OnCornerRButton(int, CRect*, CPoint*, BOOL) {}
  virtual void OnCornerDblClick(CRect*, CPoint*, BOOL) {}
  virtual void OnGridKeyDown(UINT*, BOOL) {}
  virtual void OnGridKeyUp(UINT*, BOOL) {}
  virtual void OnGridChar(UINT*, BOOL) {}
  // The cell is passed by pointer, so an override can change what is read or written.
  virtual void OnCellRead(int, long, CUGCell*) {}
  virtual void OnCellWrite(int, long, CUGCell*) {}
  virtual void Reserved3(long, long, long) {}
  virtual int OnCellTypeEvent(int, int, long, long, long) { return TRUE; }
  // Receives a pointer to the edit window pointer, so an override can substitute a different edit
  // window.
  virtual int OnEditBegin(int, long, CWnd**) { return TRUE; }
  // The key arrives by pointer and can be changed or replaced by an override.
  virtual int OnEditKey(int, long, CWnd*, UINT*) { return TRUE; }
  virtual int OnEditEnd(int, long, CWnd*, const std::string&, BOOL) { return TRUE; }
  // The next cell is passed by pointer, so an override can redirect where editing moves to.
  virtual int OnEditNextCell(int, long, int*, long*) { return TRUE; }
  virtual int Reserved4(long, long, long, long) { return TRUE; }
  virtual int Reserved5(long, long, long, long) { return TRUE; }
  virtual void OnMenuCommand(int, long, int, int) {}
  virtual int OnMenuStart(int, long, int) { return TRUE; }
  // The help context of a cell or section; 0 for none.
  virtual int GetContextHelpId(int, long, int) { return 0; }
  virtual int GetHintText(int col, long row, int section, std::string* text);
  // Both scroll hints return TRUE by default and leave the text as they found it.
  virtual int GetVScrollHintText(long, std::string*) { return TRUE; }
  virtual int GetHScrollHintText(int, std::string*) { return TRUE; }
  // Delegates to the static compare_cells, so an override can still fall back to the default
  // ordering.
  virtual int CompareCells(CUGCell* first, CUGCell* second, int flags) { return compare_cells(first, second, flags); }
  virtual void OnPrepareDC(CDC*, CDC*, int) {}
  virtual void OnLayoutComponents(CRect*, CRect*, CRect*, CRect*, CRect*, CRect*, CRect*) {}
  virtual void OnTabSelected(long) {}
  // The grid section takes the window colour and every other section the button-face colour;
  // UG_TOPHEADING (2), for example, gets COLOR_BTNFACE.
  virtual COLORREF GetDefaultBackColor(int section) { return GetSysColor(section == UG_GRID ? COLOR_WINDOW : COLOR_BTNFACE); }
  virtual int DrawCurrentCellFocus(CDC* dc, CRect* rect);
  // Drops the window that is gaining focus and forwards the section to OnSectionLostFocus, so an
  // override of either hook suffices.
  virtual void OnSectionKillFocus(int section, CWnd*) { OnSectionLostFocus(section); }
  virtual void OnSectionLostFocus(int) {}
  // Column-drag hooks: the start and the drop can each be vetoed by returning FALSE; OnColDropped
  // only reports.
  virtual int OnColDragStart(int) { return TRUE; }
  virtual int OnCanColDrop(int, int) { return TRUE; }
  virtual void OnColDropped(int, int) {}
  virtual void OnTrackingWindowMove(CRect*, CRect*) {}

  // The default ordering of sorts, usable without a control.
  static int compare_cells(CUGCell* first, CUGCell* second, int flags);
  // Not virtual, unlike DrawCurrentCellFocus, so it can be called as a ready-made drawing helper.
  int DrawThickFocusRect(CDC* dc, CRect* rect);
  // The keyboard as the move logic sees it; tests replace it.
  virtual bool IsKeyPressed(int vk) const { return CWnd::IsKeyDown(vk); }

  // ---- framework window behaviour
  void OnPaint() override;
  void OnSize(UINT type, int cx, int cy) override;
  void OnSetFocus(CWnd* old) override;
  // Cell types that animate (the marquee) run on the control's timers, one per type index.
  void OnTimer(UINT id) override;
  BOOL OnCommand(UINT id) override;
  LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override;
  void OnSysColorChange() override;

  // ---- members the section windows, cell types and edits read
  int m_contructorResults = 0;
  std::vector<CUGDataSource*> m_dataSrcList; // index 0 unused
  int m_dataSrcListLength = 0;               // highest index in use
  // Registries of fonts, bitmaps and cell types that cells refer to by index.
  CUGPtrList m_fontList;
  CUGPtrList m_bitmapList;
  CUGPtrList m_cellTypeList;
  // The built-in cell types are held by value, so they live exactly as long as the control.
  CUGCellType m_normalCellType;
  CUGDropListType m_dropListType;
  CUGCheckBoxType m_checkBoxType;
  CUGArrowType m_arrowType;
  std::unique_ptr<CMenu> m_menu;
  CUGPrint m_print;
  int m_menuCol = 0;
  long m_menuRow = 0;
  int m_menuSection = 0;
  CUGCell m_cell;
  // m_GIList owns the sheets, while m_GI is a non-owning pointer to the current one. The sheet
  // objects sit behind unique_ptr, so resizing the vector does not move them; m_GI becomes stale
  // only if its own sheet is destroyed. The inline getters dereference m_GI without checking it,
  // so a sheet must exist before they are called.
  std::vector<std::unique_ptr<CUGGridInfo>> m_GIList;
  int m_currentSheet = 0;
  // Starts at 1, so updates are enabled from construction.
  int m_enableUpdate = 1;
  CUGGridInfo* m_GI = nullptr;
  // Section windows owned by the control; each SetNew...Class call replaces one of them.
  std::unique_ptr<CUGGrid> m_CUGGrid;
  std::unique_ptr<CUGTopHdg> m_CUGTopHdg;
  std::unique_ptr<CUGSideHdg> m_CUGSideHdg;
  std::unique_ptr<CUGCnrBtn> m_CUGCnrBtn;
  std::unique_ptr<CUGVScroll> m_CUGVScroll;
  std::unique_ptr<CUGHScroll> m_CUGHScroll;
  std::unique_ptr<CUGTab> m_CUGTab;
  std::unique_ptr<CUGHint> m_CUGHint;
  int m_tabSizing = 0;
  CWnd* m_trackingWnd = nullptr;
  CUGEdit m_CUGEdit;
  CUGMaskedEdit m_CUGMaskedEdit;
  // The edited cell starts at -1, -1, which is no cell; m_editInProgress starts at 0.
  int m_editInProgress = 0;
  int m_editCol = -1;
  long m_editRow = -1;
  CWnd* m_editCtrl = nullptr;
  CUGCell m_editCell;
  CWnd* m_editParent = nullptr;
  CPen m_threeDLightPen;
  CPen m_threeDDarkPen;
  int m_findDialogRunning = 0;
  // Created on demand; GetFindDialog exposes it without passing on ownership.
  std::unique_ptr<CFindReplaceDialog> m_findReplaceDialog;
  BOOL m_findInAllCols = FALSE;
  CSize m_clientSize; // the control's client area as last sized
  // The line that follows a border being dragged or a column being moved, in cell-area
  // coordinates; the sections draw it when they paint (left -1: none).
  CRect m_sizingMarker{-1, -1, -1, -1};

private:
  // Builds a new sheet description and returns it owned, ready to be placed in m_GIList.
  std::unique_ptr<CUGGridInfo> make_sheet();
  void create_sections();
  void start_painting();  // paint from now on, laid out to the current client size
  void apply_layout_direction();
  void point_sections_at_sheet();
  UGCOLINFO make_column() const;
  void after_view_move(bool current_moved);
  // Takes the change as a plain function plus an untyped value pointer, so one routine can serve
  // setters of different value types; apply must cast value back to the type its caller passed.
  int set_one(int col, long row, void (*apply)(CUGCell&, const void*), const void* value);
  int page_rows(long from, bool forward) const;
  int page_cols(int from, bool forward) const;
  // Templates declared without a body, so each source file that calls them needs their definition
  // in the same translation unit.
  template <typename F> void for_visible_rows(F f);
  template <typename F> void for_visible_cols(F f);
  // Writes the new size into the caller's field by reference; parts may carry per-row or
  // per-column sizes.
  int set_section_size(int& field, int value, std::vector<int>* parts);
  int open_find_dialog(BOOL find_only);
  int grid_col_of(int source_col) const;
  int m_layoutDepth = 0;
  bool m_rightToLeft = false;
  int m_notedRightCol = 0;
  long m_notedBottomRow = 0;
};
