// The control's creation, sheets, registries, cell access, redraw, options,
// notifications and popup menu. Rows, columns and layout live in
// ug_ctrl_layout.cpp; moves, geometry and selection in ug_ctrl_moves.cpp.
#include "grid/ug_ctrl.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <type_traits>

#include "grid/ug_addon_cell_types.h"

#include "grid/ug_grid.h"
#include "grid/ug_heading.h"
#include "grid/ug_hint.h"
#include "grid/ug_scroll_bar.h"
#include "grid/ug_tab.h"
#include "grid/ug_xp_themes.h"

namespace {
// Stores a value when it lies within the range; 1 otherwise.
template <typename T>
int set_ranged(T& field, T value, T lo, T hi) {
  // Both bounds are inclusive. A value outside the range leaves the field unchanged and returns 1;
  // SetCurrentCellStyle(4) does this.
  if (value < lo || value > hi) return 1;
  field = value;
  return 0;
}
} // namespace

CUGCtrl::CUGCtrl() {
  // The section objects must exist before point_sections_at_sheet runs below.
  m_menu = std::make_unique<CMenu>();
  m_menu->CreatePopupMenu();
  m_CUGGrid = std::make_unique<CUGGrid>();
  m_CUGTopHdg = std::make_unique<CUGTopHdg>();
  m_CUGSideHdg = std::make_unique<CUGSideHdg>();
  m_CUGCnrBtn = std::make_unique<CUGCnrBtn>();
  m_CUGVScroll = std::make_unique<CUGVScroll>();
  m_CUGHScroll = std::make_unique<CUGHScroll>();
  m_CUGTab = std::make_unique<CUGTab>();
  m_CUGHint = std::make_unique<CUGHint>();
  m_threeDLightPen.CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  m_threeDDarkPen.CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  // Slot 0 is never filled: index 0 always means the current sheet's own memory source.
  m_dataSrcList.resize(16, nullptr);
  m_CUGEdit.m_ctrl = this;
  m_CUGMaskedEdit.m_ctrl = this;
  m_GIList.push_back(make_sheet());
  m_currentSheet = 0;
  m_GI = m_GIList[0].get();
  m_CUGHint->m_ctrl = this;
  point_sections_at_sheet();
  // Registered in the order of ug_builtin_type_index, so the four built-in types take the first
  // four positions.
  AddCellType(&m_normalCellType);
  AddCellType(&m_dropListType);
  AddCellType(&m_checkBoxType);
  AddCellType(&m_arrowType);
  // Updates stay off until construction is complete.
  m_enableUpdate = 1;
}

CUGCtrl::~CUGCtrl() {
  // Section windows and edits go before the control's own window.
  m_CUGEdit.DestroyWindow();
  m_CUGMaskedEdit.DestroyWindow();
  m_CUGGrid.reset();
  m_CUGTopHdg.reset();
  m_CUGSideHdg.reset();
  m_CUGCnrBtn.reset();
  m_CUGVScroll.reset();
  m_CUGHScroll.reset();
  m_CUGTab.reset();
  m_CUGHint.reset();
  ClearAllFonts();
  ClearAllBitmaps();
  DestroyWindow();
}

// Each sheet has its own memory data source and selection, both tied to the control. Every sheet
// shares the control's two edit windows.
std::unique_ptr<CUGGridInfo> CUGCtrl::make_sheet() {
  auto gi = std::make_unique<CUGGridInfo>();
  gi->m_CUGMem->m_ctrl = this;
  gi->m_multiSelect->Attach(this, gi.get());
  gi->m_editCtrl = &m_CUGEdit;
  gi->m_maskedEditCtrl = &m_CUGMaskedEdit;
  return gi;
}

// The sections keep their own copy of the sheet pointer, so this must run after every change of
// m_GI.
void CUGCtrl::point_sections_at_sheet() {
  m_CUGGrid->m_ctrl = this;
  m_CUGGrid->m_GI = m_GI;
  for (CUGSection* s : std::initializer_list<CUGSection*>{m_CUGTopHdg.get(), m_CUGSideHdg.get(), m_CUGCnrBtn.get(),
                                                          m_CUGTab.get()}) {
    s->m_ctrl = this;
    s->m_GI = m_GI;
  }
  for (CUGScrollBar* b : std::initializer_list<CUGScrollBar*>{m_CUGVScroll.get(), m_CUGHScroll.get()}) {
    b->m_ctrl = this;
    b->m_GI = m_GI;
  }
}

BOOL CUGCtrl::CreateGrid(unsigned long style, const CRect& rect, CWnd* parent, UINT id) {
  // The sections are created once the control's window exists. The setup callbacks run before
  // painting starts, so their changes are laid out only once.
  if (!Create(style | WS_CLIPCHILDREN, rect, parent, id)) return FALSE;
  create_sections();
  OnGridSetup();
  OnGridCreated();
  OnSheetSetup(0);
  start_painting();
  return TRUE;
}

void CUGCtrl::start_painting() {
  // The client size is recorded here so that layout and DrawOffscreen have it before the first
  // OnSize.
  m_GI->m_paintMode = 1;
  CRect client;
  GetClientRect(&client);
  m_clientSize = {client.Width(), client.Height()};
  LayoutComponents();
}

BOOL CUGCtrl::AttachGrid(CWnd* dialog, UINT id) {
  // The dialog's placeholder window becomes the control.
  if (!SubclassDlgItem(id, dialog, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_TABSTOP)) return FALSE;
  // The dialog's font for the cells and the edit, a heavier one for the headings.
  LOGFONT lf;
  if (dialog->GetFont(&lf)) {
    int index = AddFont(lf);
    if (index >= 0) SetDefFont(index);
    // The heading font is the dialog font made 200 heavier, for example weight 400 becomes 600.
    lf.lfWeight += 200;
    int heavy = AddFont(lf);
    if (CFont* font = GetFont(heavy)) m_GI->m_hdgDefaults.SetFont(font);
  }
  create_sections();
  // A right-to-left dialog makes the control right-to-left as well.
  if (dialog->IsLayoutRTL()) SetRightToLeft(TRUE);
  OnGridSetup();
  OnSheetSetup(0);
  start_painting();
  return TRUE;
}

BOOL CUGCtrl::DetachGrid() {
  // Nothing to detach without a window; the control gives up the dialog's window rather than
  // destroying it.
  if (!GetSafeHwnd()) return FALSE;
  // The children go first, as when the control is deleted.
  m_CUGEdit.DestroyWindow();
  m_CUGMaskedEdit.DestroyWindow();
  m_CUGHint->DestroyWindow();
  return UnsubclassWindow();
}

void CUGCtrl::create_sections() {
  const unsigned long child = WS_CHILD | WS_VISIBLE;
  // The section child ids run from 1 to 7; the two edits use 123 and 124.
  m_CUGGrid->Create(child | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, CRect(), this, 1);
  m_CUGTopHdg->Create(child, CRect(), this, 2);
  m_CUGSideHdg->Create(child, CRect(), this, 3);
  m_CUGCnrBtn->Create(child, CRect(), this, 4);
  m_CUGTab->Create(child, CRect(), this, 5);
  m_CUGVScroll->Create(child | SBS_VERT, CRect(), this, 6);
  m_CUGHScroll->Create(child, CRect(), this, 7);
  m_CUGHint->Create(0, CRect(), this, 0);
  m_CUGEdit.Create(WS_CHILD | ES_MULTILINE | ES_AUTOVSCROLL, CRect(), this, 123);
  m_CUGMaskedEdit.Create(WS_CHILD | ES_AUTOHSCROLL, CRect(), this, 124);
  // A direction chosen before the windows existed is applied now that they do.
  if (m_rightToLeft) apply_layout_direction();
}

// ---- sheets

int CUGCtrl::SetSheetCount(int count) {
  // Counts from 1 to 1024 are accepted. Shrinking drops sheets from the end, destroying their
  // settings.
  if (count < 1 || count > 1024) return 1;
  int old_current = m_currentSheet;
  if (count < int(m_GIList.size())) m_GIList.resize(size_t(count));
  // Each new sheet briefly becomes the current one, so OnSheetSetup sees it through m_GI and the
  // sections.
  while (int(m_GIList.size()) < count) {
    m_GIList.push_back(make_sheet());
    int index = int(m_GIList.size()) - 1;
    m_GI = m_GIList.back().get();
    point_sections_at_sheet();
    OnSheetSetup(index);
    m_GI->m_paintMode = 1;
  }
  // The current sheet is kept if it still exists, else the last sheet is used: with sheet 3
  // current, a count of 2 makes sheet 1 current.
  m_currentSheet = old_current < int(m_GIList.size()) ? old_current : int(m_GIList.size()) - 1;
  m_GI = m_GIList[size_t(m_currentSheet)].get();
  point_sections_at_sheet();
  return 0;
}

int CUGCtrl::SetCurrentSheet(int index, BOOL redraw) {
  if (index < 0 || index >= int(m_GIList.size())) return 1;
  if (m_CUGGrid->GetSafeHwnd()) m_CUGGrid->SetFocus();
  // With redraw FALSE, updates are off only for the switch, and the previous setting comes back
  // afterwards.
  int keep_update = m_enableUpdate;
  if (!redraw) m_enableUpdate = 0;
  // The tab area width goes with the user to the new sheet, so the tabs keep their place.
  int tab_width = m_GI->m_tabWidth;
  m_currentSheet = index;
  m_GI = m_GIList[size_t(index)].get();
  m_GI->m_tabWidth = tab_width;
  // Resetting the last left column and top row to -1 clears the view position remembered for the
  // sheet.
  m_GI->m_lastLeftCol = -1;
  m_GI->m_lastTopRow = -1;
  point_sections_at_sheet();
  LayoutComponents();
  m_enableUpdate = keep_update;
  return 0;
}

int CUGCtrl::AddTab(const std::string& label, long id) { return m_CUGTab->AddTab(label, id); }
int CUGCtrl::InsertTab(int pos, const std::string& label, long id) { return m_CUGTab->InsertTab(pos, label, id); }
int CUGCtrl::DeleteTab(long id) { return m_CUGTab->DeleteTab(id); }
int CUGCtrl::SetTabTextColor(long id, COLORREF color) { return m_CUGTab->SetTabTextColor(id, color); }
int CUGCtrl::SetTabBackColor(long id, COLORREF color) { return m_CUGTab->SetTabBackColor(id, color); }
long CUGCtrl::GetCurrentTab() const { return m_CUGTab->GetCurrentTab(); }

int CUGCtrl::SetTabAreaWidth(int width) {
  if (width < 0) return 1;
  // Only the current sheet's width changes.
  m_GI->m_tabWidth = width;
  LayoutComponents();
  return 0;
}

int CUGCtrl::SetCurrentTab(long id) {
  // OnTabSelected runs only when the tab strip accepted the id.
  if (m_CUGTab->SetCurrentTab(id) != 0) return 1;
  OnTabSelected(id);
  return 0;
}

// ---- cell types

int CUGCtrl::AddCellType(CUGCellType* type) {
  // The type learns its index and its control, which it needs to draw.
  if (!type) return -1;
  int index = m_cellTypeList.AddPointer(type);
  if (index < 0) return -1;
  type->SetIndex(index);
  type->SetControl(this);
  return index;
}

// The built-in types occupy indices 0 to 3 and cannot be removed.
int CUGCtrl::RemoveCellType(int index) {
  // The built-in types are members, and registered types belong to the application:
  // the position is freed, the object is left to its owner.
  if (index <= 3 || !m_cellTypeList.GetPointer(index)) return 1;
  return m_cellTypeList.DeletePointer(index);
}

CUGCellType* CUGCtrl::GetCellType(int index) const {
  // The normal type is returned for index 0 or below and for any empty index, so the result is
  // never null.
  if (index <= 0) return const_cast<CUGCellType*>(&m_normalCellType);
  auto* type = static_cast<CUGCellType*>(m_cellTypeList.GetPointer(index));
  return type ? type : const_cast<CUGCellType*>(&m_normalCellType);
}

int CUGCtrl::GetCellTypeIndex(const CUGCellType* type) const { return m_cellTypeList.GetPointerIndex(type); }

CUGCellType* CUGCtrl::GetCellTypeOf(int col, long row) {
  // Uses the m_cell scratch cell; a cell without a type property gets the normal type.
  if (GetEffectiveCell(col, row, &m_cell) != 0 || !m_cell.IsPropertySet(UGCELL_CELLTYPE_SET)) return GetCellType(0);
  return GetCellType(m_cell.GetCellType());
}

// ---- data sources

int CUGCtrl::AddDataSource(CUGDataSource* source) {
  if (!source) return -1;
  // The control is recorded on the source even when the list is full and the source is refused.
  source->m_ctrl = this;
  if (m_dataSrcListLength >= UG_MAX_DATA_SOURCES - 1) return -1;
  // The first free slot from 1 is used, and the list grows by 16 slots when none is free. With
  // slots 1 and 2 in use and 1 removed, the next source goes to 1.
  size_t index = 1;
  while (index < m_dataSrcList.size() && m_dataSrcList[index]) ++index;
  if (index >= m_dataSrcList.size()) m_dataSrcList.resize(m_dataSrcList.size() + 16, nullptr);
  m_dataSrcList[index] = source;
  source->SetID(int(index));
  // The length is the highest index in use, not the number of sources.
  m_dataSrcListLength = std::max(m_dataSrcListLength, int(index));
  return int(index);
}

int CUGCtrl::RemoveDataSource(int index) {
  // Trailing empty slots are trimmed from the length. With 1 to 3 in use and 2 already removed,
  // removing 3 leaves a length of 1.
  if (index < 1 || index > m_dataSrcListLength || !m_dataSrcList[size_t(index)]) return 1;
  m_dataSrcList[size_t(index)] = nullptr;
  while (m_dataSrcListLength > 0 && !m_dataSrcList[size_t(m_dataSrcListLength)]) --m_dataSrcListLength;
  return 0;
}

CUGDataSource* CUGCtrl::GetDataSource(int index) const {
  // Index 0 is always the current sheet's memory source.
  if (index == 0) return m_GI->m_CUGMem.get();
  if (index < 0 || index > m_dataSrcListLength) return nullptr;
  return m_dataSrcList[size_t(index)];
}

int CUGCtrl::SetDefDataSource(int index) {
  if (index < 0 || index > m_dataSrcListLength) return 1;
  CUGDataSource* source = GetDataSource(index);
  if (!source) return 1;
  m_GI->m_defDataSourceIndex = index;
  m_GI->m_defDataSource = source;
  // Every existing column is switched to the new default, replacing any source set for a single
  // column.
  for (auto& info : m_GI->m_colInfo) info.dataSource = source;
  return 0;
}

int CUGCtrl::SetColDataSource(int col, int index) {
  if (col < 0 || col >= m_GI->m_numberCols || index < 0 || index > m_dataSrcListLength) return 1;
  return SetColDataSource(col, GetDataSource(index));
}

int CUGCtrl::SetColDataSource(int col, CUGDataSource* source) {
  if (col < 0 || col >= m_GI->m_numberCols || !source) return 1;
  m_GI->m_colInfo[size_t(col)].dataSource = source;
  return 0;
}

int CUGCtrl::SetGridUsingDataSource(int index) {
  CUGDataSource* source = GetDataSource(index);
  if (!source) return 1;
  int cols = source->GetNumCols();
  // A source with no columns is refused with 2. A negative row count leaves the grid's rows as
  // they are.
  if (cols <= 0) return 2;
  long rows = source->GetNumRows();
  SetColCount(cols, FALSE);
  if (rows >= 0) SetRowCount(rows, FALSE);
  LayoutComponents();
  return 0;
}

int CUGCtrl::GetColTranslation(int col) const {
  // Headings and columns past the end are not translated.
  if (col < 0 || col >= m_GI->m_numberCols) return col;
  return m_GI->m_colInfo[size_t(col)].colTranslation;
}

int CUGCtrl::SetColTranslation(int col, int dataSourceCol) {
  if (col < 0 || col >= m_GI->m_numberCols) return 1;
  m_GI->m_colInfo[size_t(col)].colTranslation = dataSourceCol;
  return 0;
}

// ---- cells

int CUGCtrl::GetCell(int col, long row, CUGCell* cell) {
  // Reads the source's raw data with no defaults or formatting. A negative column uses the default
  // source with the column number unchanged.
  if (!cell) return 1;
  cell->ForgetSavedCopy();
  if (col >= m_GI->m_numberCols) return 1;
  cell->SetPropertyFlags(0);
  CUGDataSource* source = m_GI->m_defDataSource;
  if (col >= 0) {
    source = m_GI->m_colInfo[size_t(col)].dataSource;
    col = m_GI->m_colInfo[size_t(col)].colTranslation;
  }
  return source ? source->GetCell(col, row, cell) : 1;
}

// Builds the cell in layers: the column or heading default, the source's data, OnCellRead, the
// format object, then the style cell merged on top.
int CUGCtrl::GetEffectiveCell(int col, long row, CUGCell* cell) {
  if (!cell) return 1;
  cell->SetPropertyFlags(0);
  bool in_grid = col >= 0 && row >= 0 && col < m_GI->m_numberCols;
  if (in_grid) {
    if (const CUGCell* def = m_GI->m_colInfo[size_t(col)].colDefault.get()) cell->CopyFrom(def);
  } else {
    cell->CopyFrom(&m_GI->m_hdgDefaults);
    // Only the outermost heading row and column get the heading visual styles; the top row is
    // tested first.
    if (row == -m_GI->m_numberTopHdgRows) cell->SetVisualStyleKind(XPCellTypeTopCol);
    else if (col == -m_GI->m_numberSideHdgCols) cell->SetVisualStyleKind(XPCellTypeLeftCol);
  }
  // Rows and columns past the end get only their defaults and still return 0.
  if (row >= m_GI->m_numberRows) return 0;
  if (col >= m_GI->m_numberCols) return 0; // a column past the end has no source to ask
  CUGDataSource* source = m_GI->m_defDataSource;
  int source_col = col;
  if (col >= 0) {
    source = m_GI->m_colInfo[size_t(col)].dataSource;
    source_col = m_GI->m_colInfo[size_t(col)].colTranslation;
  }
  if (source) source->GetCell(source_col, row, cell);
  OnCellRead(col, row, cell);
  if (grid_cell_format_object* format = cell->GetFormatObject()) format->apply_cell_format(cell);
  if (CUGCell* style = cell->GetStyleCell()) style->MergeTo(cell);
  return 0;
}

int CUGCtrl::SetCell(int col, long row, CUGCell* cell) {
  if (!cell) return 1;
  // Headings are included; the row may be as high as the row count itself.
  if (col < -m_GI->m_numberSideHdgCols || col >= m_GI->m_numberCols) return 1;
  if (row < -m_GI->m_numberTopHdgRows || row > m_GI->m_numberRows) return 1;
  // OnCellWrite sees and may change the cell before the source stores it.
  OnCellWrite(col, row, cell);
  CUGDataSource* source = m_GI->m_defDataSource;
  if (col >= 0) {
    source = m_GI->m_colInfo[size_t(col)].dataSource;
    col = m_GI->m_colInfo[size_t(col)].colTranslation;
  }
  if (source) source->SetCell(col, row, cell);
  return 0;
}

int CUGCtrl::DeleteCell(int col, long row) {
  if (col < 0 || col >= m_GI->m_numberCols) return 1;
  const UGCOLINFO& info = m_GI->m_colInfo[size_t(col)];
  return info.dataSource ? info.dataSource->DeleteCell(info.colTranslation, row) : 1;
}

int CUGCtrl::SetCellRange(int startCol, long startRow, int endCol, long endRow, CUGCell* cell) {
  // The same cell is written to each position; the result counts the positions that SetCell
  // refused.
  int refused = 0;
  for (long row = startRow; row <= endRow; ++row)
    for (int col = startCol; col <= endCol; ++col)
      if (SetCell(col, row, cell) != 0) ++refused;
  return refused;
}

int CUGCtrl::CopyCell(int destCol, long destRow, int srcCol, long srcRow) {
  CUGCell cell;
  if (GetCell(srcCol, srcRow, &cell) != 0) return 1;
  return SetCell(destCol, destRow, &cell) != 0 ? 1 : 0;
}

int CUGCtrl::SetColDefault(int col, const CUGCell* cell) {
  if (!cell || col < 0 || col >= m_GI->m_numberCols) return 1;
  auto& def = m_GI->m_colInfo[size_t(col)].colDefault;
  // The column default is created the first time it is set.
  if (!def) def = std::make_unique<CUGCell>();
  def->CopyFrom(cell);
  return 0;
}

int CUGCtrl::GetColDefault(int col, CUGCell* cell) const {
  if (!cell || col < 0 || col >= m_GI->m_numberCols || !m_GI->m_colInfo[size_t(col)].colDefault) return 1;
  cell->CopyFrom(m_GI->m_colInfo[size_t(col)].colDefault.get());
  return 0;
}

int CUGCtrl::SetGridDefault(const CUGCell* cell) { return cell ? m_GI->m_gridDefaults.CopyFrom(cell) : 1; }
int CUGCtrl::GetGridDefault(CUGCell* cell) const { return cell ? cell->CopyFrom(&m_GI->m_gridDefaults) : 1; }
int CUGCtrl::SetHeadingDefault(const CUGCell* cell) { return cell ? m_GI->m_hdgDefaults.CopyFrom(cell) : 1; }
int CUGCtrl::GetHeadingDefault(CUGCell* cell) const { return cell ? cell->CopyFrom(&m_GI->m_hdgDefaults) : 1; }

int CUGCtrl::QuickGetText(int col, long row, std::string* text) {
  if (!text) return 1;
  // Reads through the m_cell scratch cell, so the text includes defaults and formatting.
  GetEffectiveCell(col, row, &m_cell);
  return m_cell.GetText(text);
}

std::string CUGCtrl::QuickGetText(int col, long row) {
  std::string text;
  QuickGetText(col, row, &text);
  return text;
}

// Every per-cell setter reads the raw cell, sets one property and stores it back.
int CUGCtrl::set_one(int col, long row, void (*apply)(CUGCell&, const void*), const void* value) {
  // Returns 0 whatever GetCell and SetCell report.
  CUGCell cell;
  GetCell(col, row, &cell);
  apply(cell, value);
  SetCell(col, row, &cell);
  return 0;
}

// A lambda that captures nothing converts to the function pointer set_one takes. The value travels
// by address and is cast back, and remove_reference lets reference parameters work.
#define UG_SET_OF(name, type, call)                                                         \
  int CUGCtrl::name(int col, long row, type value) {                                        \
    return set_one(col, row, [](CUGCell& c, const void* v) { c.call(*static_cast<const std::remove_reference_t<type>*>(v)); }, &value); \
  }
UG_SET_OF(SetTextOf, const std::string&, SetText)
UG_SET_OF(SetNumberOf, double, SetNumber)
UG_SET_OF(SetMaskOf, const std::string&, SetMask)
UG_SET_OF(SetLabelOf, const std::string&, SetLabel)
UG_SET_OF(SetTextColorOf, COLORREF, SetTextColor)
UG_SET_OF(SetBackColorOf, COLORREF, SetBackColor)
UG_SET_OF(SetHighlightTextColorOf, COLORREF, SetHighlightTextColor)
UG_SET_OF(SetHighlightBackColorOf, COLORREF, SetHighlightBackColor)
UG_SET_OF(SetBitmapOf, CBitmap*, SetBitmap)
UG_SET_OF(SetFontOf, CFont*, SetFont)
UG_SET_OF(SetAlignmentOf, short, SetAlignment)
UG_SET_OF(SetBorderOf, short, SetBorder)
UG_SET_OF(SetBorderPenOf, CPen*, SetBorderPen)
UG_SET_OF(SetCellTypeOf, int, SetCellType)
UG_SET_OF(SetCellTypeStyleOf, long, SetCellTypeStyle)
#undef UG_SET_OF

int CUGCtrl::SetBitmapOf(int col, long row, int index) { return SetBitmapOf(col, row, GetBitmap(index)); }
int CUGCtrl::SetFontOf(int col, long row, int index) { return SetFontOf(col, row, GetFont(index)); }

// ---- fonts and bitmaps

int CUGCtrl::AddFont(int height, int weight, const std::string& face) {
  // Only the height, weight and face are set on the description.
  LOGFONT lf;
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfFaceName = face;
  return AddFont(lf);
}

int CUGCtrl::AddFont(const LOGFONT& description) {
  LOGFONT lf = description;
  // A face name longer than 31 characters is cleared.
  if (lf.lfFaceName.size() > 31) lf.lfFaceName.clear();
  for (int i = 0; i < m_fontList.GetMaxCount(); ++i) {
    auto* font = static_cast<CFont*>(m_fontList.GetPointer(i));
    LOGFONT other;
    // A font matching an existing one is reused, and its use count goes up by 1. Adding the same
    // description twice returns the same index with a count of 2.
    if (font && font->GetLogFont(&other) && other == lf) {
      m_fontList.UpdateParam(i, m_fontList.GetParam(i) + 1);
      return i;
    }
  }
  auto font = std::make_unique<CFont>();
  if (!font->CreateFontIndirect(lf)) return -1;
  // The list takes ownership only when it accepts the font; otherwise unique_ptr deletes it.
  int index = m_fontList.AddPointer(font.get(), 1);
  if (index >= 0) font.release();
  return index;
}

int CUGCtrl::RemoveFont(int index) {
  auto* font = static_cast<CFont*>(m_fontList.GetPointer(index));
  if (!font) return 1;
  // The font stays until its last use is removed.
  long uses = m_fontList.GetParam(index) - 1;
  if (uses > 0) return m_fontList.UpdateParam(index, uses);
  // Every sheet whose default is this font loses it before the font is deleted.
  for (auto& gi : m_GIList)
    if (gi->m_defFont == font) gi->m_defFont = nullptr;
  delete font;
  return m_fontList.DeletePointer(index);
}

int CUGCtrl::ClearAllFonts() {
  for (int i = 0; i < m_fontList.GetMaxCount(); ++i) delete static_cast<CFont*>(m_fontList.GetPointer(i));
  // Every sheet's default font is cleared, since all the fonts are gone.
  for (auto& gi : m_GIList) gi->m_defFont = nullptr;
  return m_fontList.EmptyList();
}

CFont* CUGCtrl::GetFont(int index) const { return static_cast<CFont*>(m_fontList.GetPointer(index)); }

int CUGCtrl::SetDefFont(CFont* font) {
  if (!font) return 1;
  m_GI->m_defFont = font;
  return 0;
}

int CUGCtrl::SetDefFont(int index) { return SetDefFont(GetFont(index)); }

int CUGCtrl::AddBitmap(const std::string& fileName) {
  auto bitmap = std::make_unique<CBitmap>();
  if (!bitmap->LoadFile(fileName)) return -1;
  // The list takes the bitmap only when it accepts it; otherwise unique_ptr deletes it.
  int index = m_bitmapList.AddPointer(bitmap.get());
  if (index >= 0) bitmap.release();
  return index;
}

int CUGCtrl::RemoveBitmap(int index) {
  auto* bitmap = static_cast<CBitmap*>(m_bitmapList.GetPointer(index));
  if (!bitmap) return 1;
  delete bitmap;
  return m_bitmapList.DeletePointer(index);
}

int CUGCtrl::ClearAllBitmaps() {
  for (int i = 0; i < m_bitmapList.GetMaxCount(); ++i) delete static_cast<CBitmap*>(m_bitmapList.GetPointer(i));
  return m_bitmapList.EmptyList();
}

CBitmap* CUGCtrl::GetBitmap(int index) const { return static_cast<CBitmap*>(m_bitmapList.GetPointer(index)); }

// ---- redraw

void CUGCtrl::UpdateSections() {
  // While updates are off, nothing is repainted.
  if (!m_enableUpdate) return;
  m_CUGGrid->RepaintAll();
  m_CUGCnrBtn->Update();
  m_CUGVScroll->RepaintAll();
  m_CUGHScroll->RepaintAll();
  m_CUGTab->Update();
  m_CUGTopHdg->Update();
  m_CUGSideHdg->Update();
}

void CUGCtrl::RedrawAll() { UpdateSections(); }

void CUGCtrl::RedrawCell(int col, long row) {
  // A heading cell repaints its whole heading.
  if (col < 0) m_CUGSideHdg->Update();
  else if (row < 0) m_CUGTopHdg->Update();
  else m_CUGGrid->RedrawCell(col, row);
}

void CUGCtrl::RedrawRow(long row) { m_CUGGrid->RedrawRow(row); }
void CUGCtrl::RedrawCol(int col) { m_CUGGrid->RedrawCol(col); }
void CUGCtrl::RedrawRange(int startCol, long startRow, int endCol, long endRow) {
  m_CUGGrid->RedrawRange(startCol, startRow, endCol, endRow);
}
void CUGCtrl::TempDisableFocusRect() { m_CUGGrid->SkipFocusRectOnce(); }

int CUGCtrl::EnableUpdate(BOOL flag) {
  // Only the control-wide flag changes; nothing is repainted here.
  m_enableUpdate = flag ? 1 : 0;
  return 0;
}

int CUGCtrl::EnablePainting(BOOL flag) {
  // Affects only the current sheet; turning painting on redoes the layout.
  m_GI->m_paintMode = flag ? 1 : 0;
  if (flag) LayoutComponents();
  return 0;
}

// Paints the whole control into a given DC. Each section draws with the viewport origin moved to
// its rectangle, so it works in its own coordinates clipped to its size; the grid uses its print
// drawing.
void CUGCtrl::DrawOffscreen(CDC* dc) {
  if (!dc) return;
  struct part { const CRect* rect; std::function<void(CDC*)> draw; };
  const part parts[] = {
      {&m_GI->m_gridRect, [this](CDC* d) { m_CUGGrid->Print(d); }},
      {&m_GI->m_topHdgRect, [this](CDC* d) { m_CUGTopHdg->Draw(d); }},
      {&m_GI->m_sideHdgRect, [this](CDC* d) { m_CUGSideHdg->Draw(d); }},
      {&m_GI->m_cnrBtnRect, [this](CDC* d) { m_CUGCnrBtn->Draw(d); }},
      {&m_GI->m_vScrollRect, [this](CDC* d) { m_CUGVScroll->Draw(d); }},
      {&m_GI->m_hScrollRect, [this](CDC* d) { m_CUGHScroll->Draw(d); }},
      {&m_GI->m_tabRect, [this](CDC* d) { m_CUGTab->Draw(d); }},
  };
  CRect client(0, 0, m_clientSize.cx, m_clientSize.cy);
  dc->FillSolidRect(client, GetSysColor(COLOR_BTNFACE));
  for (const part& p : parts) {
    // Hidden sections have empty rectangles and are skipped.
    if (p.rect->IsRectEmpty()) continue;
    int saved = dc->SaveDC();
    dc->SetViewportOrg(p.rect->left, p.rect->top);
    dc->SelectClipRect(nullptr);
    dc->IntersectClipRect(CRect(0, 0, p.rect->Width(), p.rect->Height()));
    p.draw(dc);
    dc->RestoreDC(saved);
    // Origin and clip are reset again after each restore, so the next section starts from a clean
    // state.
    dc->SetViewportOrg(0, 0);
    dc->SelectClipRect(nullptr);
  }
}

// ---- options

int CUGCtrl::SetCurrentCellStyle(int style) { return set_ranged(m_GI->m_currentCellMode, style, 0, 3); }

int CUGCtrl::SetRowSelectMode(BOOL flag, BOOL extend) {
  // The row or cell bit in the selection mode is swapped only while multi-select is on (mode
  // nonzero). The extend flag is set only when row selection is turned on.
  m_GI->m_highlightRowFlag = flag ? 1 : 0;
  CUGMultiSelect& sel = *m_GI->m_multiSelect;
  int mode = sel.GetSelectMode();
  if (flag) {
    m_GI->m_bExtend = extend ? 1 : 0;
    if (mode) sel.SetSelectMode((mode & ~UG_MULTISELECT_CELL) | UG_MULTISELECT_ROW);
  } else if (mode) {
    sel.SetSelectMode((mode & ~UG_MULTISELECT_ROW) | UG_MULTISELECT_CELL);
  }
  return 0;
}

int CUGCtrl::SetMultiSelect(BOOL flag) {
  m_GI->m_multiSelectFlag = flag ? 1 : 0;
  // Off gives mode 0; on gives row or cell selection, following the row-highlight flag.
  m_GI->m_multiSelect->SetSelectMode(!flag ? 0 : m_GI->m_highlightRowFlag ? UG_MULTISELECT_ROW : UG_MULTISELECT_CELL);
  return 0;
}

int CUGCtrl::Set3DBorderDepth(int depth) { return set_ranged(m_GI->m_threeDHeight, depth, 1, 16); }
int CUGCtrl::EnablePopupMenu(BOOL flag) { m_GI->m_enablePopupMenu = flag ? 1 : 0; return 0; }
int CUGCtrl::EnableHints(BOOL flag) { m_GI->m_enableHints = flag ? 1 : 0; return 0; }
int CUGCtrl::EnableVScrollHints(BOOL flag) { m_GI->m_enableVScrollHints = flag ? 1 : 0; return 0; }
int CUGCtrl::EnableHScrollHints(BOOL flag) { m_GI->m_enableHScrollHints = flag ? 1 : 0; return 0; }
int CUGCtrl::SetUserSizingMode(int mode) { m_GI->m_userSizingMode = mode; return 0; }
int CUGCtrl::EnableJoins(BOOL flag) { m_GI->m_enableJoins = flag ? 1 : 0; return 0; }
int CUGCtrl::EnableColSwapping(BOOL flag) { m_GI->m_enableColSwapping = flag ? 1 : 0; return 0; }
int CUGCtrl::EnableCellOverlap(BOOL flag) { m_GI->m_enableCellOverLap = flag ? 1 : 0; return 0; }
int CUGCtrl::EnableGridLines(BOOL flag) { m_GI->m_doGridLines = flag ? 1 : 0; return 0; }
int CUGCtrl::SetMouseDragOption(int value) { m_GI->m_mouseDragOption = value; return 0; }
int CUGCtrl::SetVScrollMode(int mode) { m_GI->m_vScrollMode = mode; m_CUGVScroll->RepaintAll(); return 0; }
int CUGCtrl::SetHScrollMode(int mode) { m_GI->m_hScrollMode = mode; m_CUGHScroll->RepaintAll(); return 0; }
int CUGCtrl::SetDragScrollAcceleration(int value) { return set_ranged(m_GI->m_ballisticMode, value, 0, 3); }
int CUGCtrl::SetDragScrollDelay(int value) { return set_ranged(m_GI->m_ballisticDelay, value, 0, 32000); }
int CUGCtrl::SetKeyAcceleration(int value) { return set_ranged(m_GI->m_ballisticKeyMode, value, 0, 1000); }
int CUGCtrl::SetKeyAccelerationDelay(int value) { return set_ranged(m_GI->m_ballisticKeyDelay, value, 0, 0x7fffffff); }
int CUGCtrl::SetDoubleBufferMode(int mode) { return m_CUGGrid->SetDoubleBuffering(mode); }

int CUGCtrl::SetRightToLeft(BOOL flag) {
  const bool rtl = flag != FALSE;
  // Returns 1 when the direction is already as asked.
  if (rtl == m_rightToLeft) return 1;
  m_rightToLeft = rtl;
  apply_layout_direction();
  // Without a window, only the direction flags are set. With one, the tab strip is resized to lay
  // its tabs out again before everything is redrawn.
  if (!GetSafeHwnd()) return 0;
  CRect tabs;
  m_CUGTab->GetClientRect(&tabs);
  m_CUGTab->OnSize(SIZE_RESTORED, tabs.Width(), tabs.Height());
  LayoutComponents();
  Invalidate();
  RedrawAll();
  return 0;
}

void CUGCtrl::apply_layout_direction() {
  const BOOL rtl = m_rightToLeft ? TRUE : FALSE;
  // The control first: its children are placed from its right edge.
  SetLayoutRTL(rtl);
  for (CWnd* w : std::initializer_list<CWnd*>{m_CUGGrid.get(), m_CUGTopHdg.get(), m_CUGSideHdg.get(), m_CUGCnrBtn.get(),
                                              m_CUGTab.get(), m_CUGVScroll.get(), m_CUGHScroll.get(), m_CUGHint.get(),
                                              &m_CUGEdit, &m_CUGMaskedEdit})
    w->SetLayoutRTL(rtl);
}
// Any margin of 0 or more is accepted.
int CUGCtrl::SetMargin(int margin) { return set_ranged(m_GI->m_margin, margin, 0, 0x7fffffff); }
// A null cursor is refused and the old one is kept.
int CUGCtrl::SetArrowCursor(HCURSOR cursor) { if (!cursor) return 1; m_GI->m_arrowCursor = cursor; return 0; }
int CUGCtrl::SetWESizingCursor(HCURSOR cursor) { if (!cursor) return 1; m_GI->m_WEResizeCursor = cursor; return 0; }
int CUGCtrl::SetNSSizingCursor(HCURSOR cursor) { if (!cursor) return 1; m_GI->m_NSResizeCursor = cursor; return 0; }
int CUGCtrl::SetEditFocusOption(BOOL flag) { m_GI->m_cancelEditOnFocusLoss = flag ? 1 : 0; return 0; }
int CUGCtrl::SetTrackingWindowMode(int mode) { m_GI->m_trackingWndMode = mode; return 0; }

// ---- notifications with behaviour of their own

int CUGCtrl::GetHintText(int col, long row, int, std::string* text) {
  // Gives "Col:2 Row:15" for column 2, row 15, truncated to the 64-byte buffer. TRUE means a hint
  // is shown.
  if (text) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Col:%d Row:%ld", col, row);
    *text = buf;
  }
  return TRUE;
}

int CUGCtrl::compare_cells(CUGCell* first, CUGCell* second, int flags) {
  // Null cells are tested before the descending swap, so they come last in both orders. A cell
  // with null text is tested after it.
  if (!first && !second) return 0;
  if (!first) return 1;
  if (!second) return -1;
  // Swapping the operands reverses the order: numbers 3 and 5 in descending order compare as 5
  // against 3 and give 1.
  if (flags & UG_SORT_DESCENDING) std::swap(first, second);
  short type = first->GetDataType();
  // The first cell's data type decides whether both cells are compared as numbers or as text.
  if (type == UGCELLDATA_NUMBER || type == UGCELLDATA_BOOL || type == UGCELLDATA_CURRENCY) {
    double a = first->GetNumber(), b = second->GetNumber();
    return a < b ? -1 : a > b ? 1 : 0;
  }
  const char* a = first->GetText();
  if (!a) return 1;
  const char* b = second->GetText();
  if (!b) return -1;
  // strcmp's result is reduced to -1, 0 or 1.
  int r = std::strcmp(a, b);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// The current cell's type may draw its own focus by returning nonzero. Otherwise a dotted
// rectangle is drawn, 1 pixel in from the right and bottom.
int CUGCtrl::DrawCurrentCellFocus(CDC* dc, CRect* rect) {
  if (!dc || !rect) return 0;
  CUGCellType* type = GetCellTypeOf(m_GI->m_currentCol, m_GI->m_currentRow);
  if (int r = type->DrawCellFocus(dc, rect, m_GI->m_currentCol, m_GI->m_currentRow)) return r;
  CRect r = *rect;
  r.right -= 1;
  r.bottom -= 1;
  dc->DrawFocusRect(r);
  return 1;
}

int CUGCtrl::DrawThickFocusRect(CDC* dc, CRect* rect) {
  if (!dc || !rect) return 1;
  int saved = dc->SaveDC();
  CRect r = *rect;
  r.right -= 1;
  r.bottom -= 1;
  int blocks = m_GI->m_multiSelect->GetNumberBlocks();
  bool open_left = false, open_top = false;
  // With multi-select on and a single block wider than one cell, the frame surrounds the whole
  // block.
  if (m_GI->m_multiSelectFlag && blocks == 1) {
    int l, rr;
    long t, b;
    m_GI->m_multiSelect->GetCurrentBlock(&l, &t, &rr, &b);
    if (l != rr || t != b) {
      GetRangeRect(l, t, rr, b, &r);
      r.right -= 1;
      r.bottom -= 1;
      // A side is left open when the block starts in a column or row scrolled off to the left or
      // top, outside the locked columns or rows.
      open_left = l < m_GI->m_leftCol && l >= m_GI->m_numLockCols;
      open_top = t < m_GI->m_topRow && t >= m_GI->m_numLockRows;
    }
  }
  CPen black(PS_SOLID, 1, RGB(0, 0, 0)), white(PS_SOLID, 1, RGB(255, 255, 255)), grey(PS_SOLID, 1, RGB(120, 120, 120));
  auto frame = [&](const CRect& f, CPen* pen) {
    dc->SelectObject(pen);
    if (!open_top) { dc->MoveTo(f.left, f.top); dc->LineTo(f.right + 1, f.top); }
    dc->MoveTo(f.right, f.top); dc->LineTo(f.right, f.bottom + 1);
    dc->MoveTo(f.left, f.bottom); dc->LineTo(f.right + 1, f.bottom);
    if (!open_left) { dc->MoveTo(f.left, f.top); dc->LineTo(f.left, f.bottom + 1); }
  };
  frame(r, &black);
  CRect inner = r;
  inner.DeflateRect(1, 1);
  frame(inner, &white);
  // With at most one block, an outer black line and a 5×5 handle at the bottom-right corner are
  // added. The handle has a white line along its top and a grey line down its right side.
  if (blocks <= 1) {
    CRect outer = r;
    outer.InflateRect(1, 1);
    frame(outer, &black);
    CRect handle(r.right - 2, r.bottom - 2, r.right + 3, r.bottom + 3);
    dc->FillSolidRect(handle, RGB(0, 0, 0));
    dc->SelectObject(&white);
    dc->MoveTo(handle.left - 1, handle.top - 1); dc->LineTo(handle.right, handle.top - 1);
    dc->SelectObject(&grey);
    dc->MoveTo(handle.right, handle.top - 1); dc->LineTo(handle.right, handle.bottom + 1);
  }
  dc->RestoreDC(saved);
  return 0;
}

// ---- popup menu

int CUGCtrl::EmptyMenu() {
  while (m_menu->GetMenuItemCount() > 0) m_menu->RemoveMenu(0, MF_BYPOSITION);
  // Position 0 is removed repeatedly, since the remaining items move down after each removal.
  return 0;
}

int CUGCtrl::AddMenuItem(int id, const std::string& text) {
  // An empty text or id -1 adds a separator instead of an item.
  BOOL ok = (text.empty() || id == -1) ? m_menu->AppendMenu(MF_SEPARATOR) : m_menu->AppendMenu(MF_STRING, UINT(id), text);
  return ok ? 0 : 1;
}

int CUGCtrl::RemoveMenuItem(int id) { return m_menu->RemoveMenu(UINT(id), MF_BYCOMMAND) ? 0 : 1; }

int CUGCtrl::StartMenu(int col, long row, CPoint* point, int section) {
  // Returns 1 when menus are off, 2 when OnMenuStart declines, 3 when tracking fails, and 0 on
  // success.
  if (!m_GI->m_enablePopupMenu) return 1;
  // Inside a join, the menu is reported for the join's start cell; tabs are not cells, so they are
  // left as they are.
  if (section != UG_TAB) GetJoinStartCell(&col, &row);
  if (!OnMenuStart(col, row, section)) return 2;
  // Saved for OnCommand, which reports the chosen item against this cell and section.
  m_menuCol = col;
  m_menuRow = row;
  m_menuSection = section;
  CPoint p = point ? *point : CPoint();
  return m_menu->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, p.x, p.y, this) ? 0 : 3;
}

BOOL CUGCtrl::OnCommand(UINT id) {
  // Only ids whose low 16 bits are 1000 or more are passed on as menu commands.
  if ((id & 0xffff) >= 1000) OnMenuCommand(m_menuCol, m_menuRow, m_menuSection, int(id));
  return FALSE; // the framework's own command handling follows in any case
}

LRESULT CUGCtrl::WindowProc(UINT msg, WPARAM w, LPARAM l) {
  // The WPARAM is a cell-type index; since GetCellType never returns null, an unknown index
  // reaches the normal type.
  if (msg == WM_GRID_CELLTYPE_MESSAGE) return GetCellType(int(w))->OnTypeMessage(l);
  if (msg == find_replace_message()) return OnFindReplace(reinterpret_cast<CFindReplaceDialog*>(l));
  return CWnd::WindowProc(msg, w, l);
}

// ---- window behaviour

void CUGCtrl::OnPaint() {
  // Only the square where the two scroll bars meet is painted here; each section paints itself.
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  CRect corner(client.right - m_GI->m_vScrollRect.Width(), client.bottom - m_GI->m_hScrollRect.Height(), client.right,
               client.bottom);
  // Where the scroll bars meet: the themed heading background, else the button face.
  if (!m_GI->m_vScrollRect.IsRectEmpty() && !m_GI->m_hScrollRect.IsRectEmpty() &&
      !(UGXPThemes::IsThemed() && UGXPThemes::DrawBackground(this, &dc, 128, UGXP_NORMAL, corner)))
    dc.FillSolidRect(corner, GetSysColor(COLOR_BTNFACE));
}

void CUGCtrl::OnSize(UINT, int cx, int cy) {
  // Updates are off during the layout, and Invalidate repaints the control once afterwards.
  m_clientSize = {cx, cy};
  Invalidate();
  m_enableUpdate = 0;
  LayoutComponents();
  m_enableUpdate = 1;
}

void CUGCtrl::OnSetFocus(CWnd*) {
  // Focus given to the control is passed on to the grid area.
  if (!m_CUGGrid->GetSafeHwnd()) return;
  m_CUGGrid->SetFocus();
  m_CUGGrid->Invalidate();
}

void CUGCtrl::OnTimer(UINT id) {
  // The timer id is a cell-type index; only marquee types react to it.
  if (auto* marquee = dynamic_cast<CUGMarqueeType*>(GetCellType(int(id)))) marquee->TimerProc();
}

void CUGCtrl::OnSysColorChange() {
  refresh_sys_colors();
  // Each registered type refreshes its own colour-dependent tools.
  for (int i = 0; i < m_cellTypeList.GetMaxCount(); ++i)
    if (auto* type = static_cast<CUGCellType*>(m_cellTypeList.GetPointer(i))) type->OnSysColorChange();
  // Every sheet's heading default background follows the new button face colour.
  for (auto& gi : m_GIList) gi->m_hdgDefaults.SetBackColor(GetSysColor(COLOR_BTNFACE));
  m_threeDLightPen.CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  m_threeDDarkPen.CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  if (GetSafeHwnd()) RedrawAll();
}
