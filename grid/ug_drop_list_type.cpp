/*
 * Implements the drop-list cell type. It draws the cell's text beside a button and opens a
 * CUGLstBox under the cell that holds the choices split from the cell's label. m_btnCol and
 * m_btnRow name the cell whose button or list is active; -1 means none, and -2 together with the
 * list's m_closedCol and m_closedRow marks a list that has just closed. m_btnDown and m_btnRect
 * drive the pressed look of the button while the mouse is dragged.
 */
#include "grid/ug_drop_list_type.h"

#include "grid/ug_ctrl.h"
#include "grid/ug_xp_themes.h"
#include "grid/ug_grid.h"

namespace {
constexpr unsigned char drop_list_guid[16] = {0x3b, 0x1e, 0x52, 0x90, 0x6a, 0x44, 0x4c, 0x11,
                                              0x9d, 0x30, 0x7f, 0x02, 0x88, 0x15, 0xa1, 0x02};
// At most this many rows are visible; a list with more choices scrolls and gets wider by one
// scroll bar.
constexpr int max_visible = 15;
} // namespace

// The pen and brush use the button face colour, and the button is as wide as the system's vertical
// scroll bar. m_canOverLap is turned off for this type.
CUGDropListType::CUGDropListType()
    : m_pen(PS_SOLID, 1, GetSysColor(COLOR_BTNFACE)), m_brush(GetSysColor(COLOR_BTNFACE)),
      m_btnWidth(GetSystemMetrics(SM_CXVSCROLL)) {
  m_canOverLap = FALSE;
}

CUGDropListType::~CUGDropListType() { m_listBox.DestroyWindow(); }

const unsigned char* CUGDropListType::GetTypeGuid() const { return drop_list_guid; }

// Keeps the editor off the button: the edit rectangle loses the button width plus one pixel. A
// null rect changes nothing.
int CUGDropListType::AdjustEditRect(CRect* rect) {
  if (rect) rect->right -= m_btnWidth + 1;
  return 0;
}

// "a\r\nb\nc" gives "a" and "b": the carriage return is dropped, and "c" has no closing line feed.
// Empty lines remain as empty choices, and a null label gives none.
std::vector<std::string> CUGDropListType::SplitChoices(const char* label) {
  std::vector<std::string> choices;
  if (!label) return choices;
  std::string text = label;
  for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string choice = text.substr(start, nl - start);
    if (!choice.empty() && choice.back() == '\r') choice.pop_back();
    choices.push_back(choice);
  }
  return choices;
}

// A press within the button opens the list, closes it, or is absorbed, as the cases below show.
// Releasing a button drawn pressed redraws it raised and returns TRUE. With multi-select on, Shift
// or Ctrl returns TRUE before any of this.
BOOL CUGDropListType::OnLeftButton(int col, long row, int down, CRect* rect, CPoint* point) {
  if (!m_ctrl || !rect || !point) return FALSE;
  if (m_ctrl->m_GI->m_multiSelectFlag && (m_ctrl->IsKeyPressed(VK_SHIFT) || m_ctrl->IsKeyPressed(VK_CONTROL))) return TRUE;
  if (down) {
    // The button is the last m_btnWidth pixels: with right 100 and width 17, x must exceed 83.
    if (point->x > rect->right - m_btnWidth) {
      if (m_btnCol == -2 && col == m_listBox.m_closedCol && row == m_listBox.m_closedRow) {
        // The press that took the focus from this cell's list: it stays closed.
        m_btnCol = -1;
        m_btnRow = -1;
        return FALSE;
      }
      if (col != m_btnCol || row != m_btnRow) {
        // m_btnRect is kept for OnMouseMove, which raises and presses the button as the mouse
        // leaves and enters it.
        m_btnRect = *rect;
        m_btnRect.left = rect->right - m_btnWidth;
        m_btnDown = 1;
        m_btnCol = col;
        m_btnRow = row;
        m_ctrl->RedrawCell(col, row);
        ShowDropList();
        return TRUE;
      }
      // A click on the button of the open list closes it; the focus the list
      // then loses closes nothing more.
      m_btnCol = -1;
      m_btnRow = -1;
      m_listBox.m_chosen = 1;
      m_listBox.DestroyWindowLater();
      return FALSE;
    }
    // A press outside the button drops the closed-list mark, so the next press on a button opens
    // its list again.
    if (m_btnCol == -2) {
      m_btnCol = -1;
      m_btnRow = -1;
    }
    return FALSE;
  }
  if (m_btnDown) {
    m_btnDown = 0;
    m_ctrl->RedrawCell(col, row);
    return TRUE;
  }
  return FALSE;
}

BOOL CUGDropListType::OnDoubleClick(int col, long row, CRect* rect, CPoint* point) {
  // Only double clicks on the button count, and they follow the same path as a press, so on an
  // open list they close it.
  if (!rect || !point || point->x <= rect->right - m_btnWidth) return FALSE;
  return OnLeftButton(col, row, 1, rect, point);
}

BOOL CUGDropListType::OnKeyDown(int col, long row, UINT* key) {
  if (!key || !m_ctrl) return FALSE;
  // Sets key to 0 so that the key goes no further after the list opens.
  if (*key == VK_RETURN || (*key == VK_DOWN && m_ctrl->IsKeyPressed(VK_CONTROL))) {
    m_btnCol = col;
    m_btnRow = row;
    ShowDropList();
    *key = 0;
    return TRUE;
  }
  return FALSE;
}

// Reports the carriage-return character as handled, matching the Enter that opens the list in
// OnKeyDown.
BOOL CUGDropListType::OnChar(int, long, UINT* key) { return key && *key == '\r'; }

BOOL CUGDropListType::OnMouseMove(int, long, CPoint* point, UINT flags) {
  // Moves without the left button are reported as handled and change nothing. Redraw happens only
  // when the mouse crosses the edge of m_btnRect.
  if (!(flags & MK_LBUTTON)) return TRUE;
  if (!point || !m_ctrl) return FALSE;
  bool inside = m_btnRect.PtInRect(*point);
  if (m_btnDown && !inside) m_btnDown = 0;
  else if (!m_btnDown && inside) m_btnDown = 1;
  else return FALSE;
  m_ctrl->RedrawCell(m_btnCol, m_btnRow);
  return FALSE;
}

void CUGDropListType::OnCellLeft(int, long, CUGCell*) {
  m_btnCol = -1;
  m_btnRow = -1;
  // The list is closed later, not at once, from inside this handler.
  if (m_listBox.GetSafeHwnd()) m_listBox.DestroyWindowLater();
}

void CUGDropListType::MeasureCell(CDC* dc, CSize* size, CUGCell* cell) {
  CUGCellType::MeasureCell(dc, size, cell);
  if (size && cell && !(cell->GetCellTypeStyle() & UGCT_DROPLISTHIDEBUTTON)) size->cx += m_btnWidth;
}

// Measured on a 1x1 bitmap DC, with 10 pixels of margin around the widest choice.
int CUGDropListType::GetListWidth(const std::vector<std::string>& choices) {
  CBitmapDC dc(1, 1);
  if (m_listFont) dc.SelectObject(m_listFont); // measured as the list will show them
  int widest = 0;
  for (const auto& c : choices) widest = std::max(widest, dc.GetTextExtent(c).cx);
  return widest + 10;
}

// Returns 1 when there is no control, a list is already open, the start event is refused or the
// window cannot be made. It returns 0 for a read-only cell, which opens nothing, and after
// opening. The UGCT_DROPLISTSTART handler gets the address of choices and may change them before
// they are shown.
int CUGDropListType::ShowDropList() {
  if (!m_ctrl) return 1;
  if (m_listBox.GetSafeHwnd()) return 1;
  CUGGridInfo& gi = *m_ctrl->m_GI;
  CUGCell cell;
  m_ctrl->GetEffectiveCell(m_btnCol, m_btnRow, &cell);
  if (cell.GetReadOnly()) return 0;
  // From here on, the list belongs to the current cell.
  m_btnCol = gi.m_currentCol;
  m_btnRow = gi.m_currentRow;
  std::vector<std::string> choices = SplitChoices(cell.GetLabel());
  if (!NotifyControl(m_index, m_btnCol, m_btnRow, UGCT_DROPLISTSTART, long(reinterpret_cast<std::intptr_t>(&choices))))
    return 1;
  CFont* font = cell.GetFont() ? cell.GetFont() : gi.m_defFont;
  m_listFont = font;
  // Without a font, 12 pixels stands in for the height of an item.
  int h = 12;
  if (font) {
    CBitmapDC dc(1, 1);
    dc.SelectObject(font);
    h = dc.GetTextHeight();
  }
  CRect rect;
  m_ctrl->GetCellRect(m_btnCol, m_btnRow, &rect);
  rect.top = rect.bottom;
  rect.left += 10;
  rect.right += 10;
  int n = std::min(int(choices.size()), max_visible);
  // Height is item_height times the visible rows plus 6. A list that would pass the grid's bottom
  // moves up: with top 300, 5 rows of 16 and grid height 350, bottom 386 becomes 350 and top
  // becomes 264.
  auto place_bottom = [&](int item_height) {
    rect.bottom = rect.top + item_height * n + 6;
    if (rect.bottom > gi.m_gridHeight) {
      int excess = rect.bottom - gi.m_gridHeight;
      rect.top = std::max(0, rect.top - excess);
      rect.bottom = gi.m_gridHeight;
    }
  };
  // Placed first by text height so the window can be made, then again by the list's real item
  // height.
  place_bottom(h);
  m_listBox.m_ctrl = m_ctrl;
  m_listBox.m_type = this;
  m_listBox.m_typeIndex = m_index;
  if (!m_listBox.Create(WS_CHILD, rect, m_ctrl->m_CUGGrid.get(), 123)) return 1;
  if (font) m_listBox.SetFont(font);
  place_bottom(m_listBox.GetItemHeight());
  // Widens only when the text needs it. A cell 80 wide with widest text 100 gives w = 110 - 80 =
  // 30.
  int w = GetListWidth(choices) + rect.left - rect.right;
  if (w > 0) rect.right += w + (n == max_visible ? GetSystemMetrics(SM_CXVSCROLL) : 0);
  m_listBox.MoveWindow(rect);
  for (const auto& c : choices) m_listBox.AddString(c);
  // The list holds pointers to m_btnCol and m_btnRow, so it sees later resets of them.
  m_listBox.m_col = &m_btnCol;
  m_listBox.m_row = &m_btnRow;
  m_listBox.ShowWindow(SW_SHOW);
  m_listBox.SetFocus();
  // The toolkit makes the first item current as the list takes the focus: the list
  // opens with none, so that Enter before any move changes nothing.
  m_listBox.SetCurSel(-1);
  // The button is drawn raised while its list is open.
  m_btnDown = 0;
  m_ctrl->RedrawCell(m_btnCol, m_btnRow);
  return 0;
}

void CUGDropListType::DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) {
  m_useVisualStyles = cell->m_useVisualStyle;
  bool is_current = m_ctrl && col == m_ctrl->GetCurrentCol() && row == m_ctrl->GetCurrentRow();
  // With UGCT_DROPLISTHIDEBUTTON, only the current cell shows the button; other cells are drawn as
  // plain cells.
  if ((cell->GetCellTypeStyle() & UGCT_DROPLISTHIDEBUTTON) && !is_current) {
    CUGCellType::DrawCell(dc, rect, col, row, cell, selected, current);
    return;
  }
  CRect whole = *rect;
  CRect inner;
  DrawCellBorder(dc, &whole, &inner, cell);
  CRect button(inner.right - m_btnWidth, inner.top, inner.right, inner.bottom);
  // When the theme cannot draw the button, the classic drawing below is used.
  if (m_useVisualStyles && UGXPThemes::IsThemed() &&
      UGXPThemes::DrawBackground(m_ctrl, dc, 256, UGXPThemes::GetState(m_btnDown && current, current), button)) {
    CRect text = inner;
    text.right -= m_btnWidth + 1;
    DrawCellText(dc, &text, 0, col, row, cell, selected, current);
    return;
  }
  CUGCell frame;
  frame.SetBorder(m_btnDown && current ? UG_BDR_RECESSED : UG_BDR_RAISED);
  CRect face;
  DrawCellBorder(dc, &button, &face, &frame);
  dc->FillRect(face, &m_brush);
  dc->SelectObject(&m_pen);
  dc->MoveTo(button.left - 1, button.top);
  dc->LineTo(button.left - 1, button.bottom);
  // Centres the 5-pixel-wide, 3-row arrow: a button 17 wide and 20 high gives x0 = left + 6 and y0
  // = top + 8.
  int x0 = button.left + (m_btnWidth - 5) / 2, y0 = button.top + (button.Height() - 3) / 2;
  CPen black(PS_SOLID, 1, cell->GetReadOnly() ? RGB(128, 128, 128) : RGB(0, 0, 0));
  dc->SelectObject(&black);
  dc->MoveTo(x0, y0);
  dc->LineTo(x0 + 5, y0);
  dc->MoveTo(x0 + 1, y0 + 1);
  dc->LineTo(x0 + 4, y0 + 1);
  dc->MoveTo(x0 + 2, y0 + 2);
  dc->LineTo(x0 + 3, y0 + 2);
  // A read-only arrow is grey with a white edge under its right side.
  if (cell->GetReadOnly()) {
    CPen white(PS_SOLID, 1, RGB(255, 255, 255));
    dc->SelectObject(&white);
    dc->MoveTo(x0 + 3, y0 + 2);
    dc->LineTo(x0 + 5, y0);
    dc->MoveTo(x0 + 3, y0 + 3);
    dc->LineTo(x0 + 6, y0);
  }
  CRect text = inner;
  text.right -= m_btnWidth + 1;
  DrawCellText(dc, &text, 0, col, row, cell, selected, current);
}
