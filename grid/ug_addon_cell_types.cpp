/*
 * Implements five add-on cell types that draw into a cell rectangle and react to grid events
 * handed in by the control through m_ctrl. The ellipsis type keeps press state across OnLeftButton
 * and OnMouseMove and notifies the control on release. The labeled type draws a caption band above
 * the text with a font it builds lazily. The marquee type runs a control timer whose TimerProc
 * advances a per-cell pixel offset kept in the cell's param, and the radio type keeps the chosen
 * option in the cell's number. The sort arrow type reserves a strip for an arrow, and shared
 * helpers pick highlight colours and fill backgrounds.
 */
#include "grid/ug_addon_cell_types.h"

#include <algorithm>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_xp_themes.h"

namespace {
// Fixed 16-byte identifiers, one per type, returned by the GetTypeGuid overrides below.
constexpr unsigned char ellipsis_guid[16] = {0x3b, 0x1e, 0x52, 0x90, 0x6a, 0x44, 0x4c, 0x11,
                                             0x9d, 0x30, 0x7f, 0x02, 0x88, 0x15, 0xa1, 0x11};
constexpr unsigned char labeled_guid[16] = {0x3b, 0x1e, 0x52, 0x90, 0x6a, 0x44, 0x4c, 0x11,
                                            0x9d, 0x30, 0x7f, 0x02, 0x88, 0x15, 0xa1, 0x12};
constexpr unsigned char marquee_guid[16] = {0x3b, 0x1e, 0x52, 0x90, 0x6a, 0x44, 0x4c, 0x11,
                                            0x9d, 0x30, 0x7f, 0x02, 0x88, 0x15, 0xa1, 0x13};
constexpr unsigned char radio_guid[16] = {0x3b, 0x1e, 0x52, 0x90, 0x6a, 0x44, 0x4c, 0x11,
                                          0x9d, 0x30, 0x7f, 0x02, 0x88, 0x15, 0xa1, 0x14};
constexpr unsigned char sort_arrow_guid[16] = {0x3b, 0x1e, 0x52, 0x90, 0x6a, 0x44, 0x4c, 0x11,
                                               0x9d, 0x30, 0x7f, 0x02, 0x88, 0x15, 0xa1, 0x15};

// Highlighted when selected, or current while the current cell is shown highlighted.
bool lit(const CUGCtrl* ctrl, int selected, int current) {
  return selected || (current && ctrl && (ctrl->m_GI->m_currentCellMode & 2));
}

// Fills with the highlight background when highlight is set, else the cell's own back colour,
// passing current and selected on as booleans.
void fill_background(CUGCellType* type, CDC* dc, CRect* rect, CUGCell* cell, int col, long row, int selected,
                     int current, bool highlight) {
  type->DrawCellBackground(dc, rect, highlight ? cell->GetHighlightBackColor() : cell->GetBackColor(), row, col, cell,
                           current != 0, selected != 0);
}
} // namespace

const unsigned char* CUGEllipsisType::GetTypeGuid() const { return ellipsis_guid; }
const unsigned char* CUGLabeledType::GetTypeGuid() const { return labeled_guid; }
const unsigned char* CUGMarqueeType::GetTypeGuid() const { return marquee_guid; }
const unsigned char* CUGRadioType::GetTypeGuid() const { return radio_guid; }
const unsigned char* CUGSortArrowType::GetTypeGuid() const { return sort_arrow_guid; }

// ---- ellipsis

CUGEllipsisType::CUGEllipsisType() : m_btnWidth(GetSystemMetrics(SM_CXVSCROLL)) { m_canOverLap = FALSE; }

// The editor stops one pixel short of the button strip, the same area DrawCell leaves for text;
// always returns 0.
int CUGEllipsisType::AdjustEditRect(CRect* rect) {
  if (rect) rect->right -= m_btnWidth + 1;
  return 0;
}

BOOL CUGEllipsisType::OnLeftButton(int col, long row, int down, CRect* rect, CPoint* point) {
  if (!rect || !point) return FALSE;
  if (down) {
    // A press at or left of the strip's left edge is not on the button: any earlier pressed cell
    // is forgotten and the grid handles the click.
    if (point->x <= rect->right - m_btnWidth) {
      m_btnCol = -1;
      m_btnRow = -1;
      return FALSE;
    }
    // The button's area is kept so OnMouseMove can tell whether the held mouse is still over it.
    m_btnRect = *rect;
    m_btnRect.left = rect->right - m_btnWidth;
    m_btnDown = TRUE;
    m_btnCol = col;
    m_btnRow = row;
    if (m_ctrl) m_ctrl->RedrawCell(col, row);
    return TRUE;
  }
  // Notifies only if the button is still shown pressed; OnMouseMove clears m_btnDown when the
  // mouse is dragged off, so releasing elsewhere cancels the click.
  if (!m_btnDown) return FALSE;
  NotifyControl(m_index, col, row, UGCT_ELLIPSISBUTTONCLICK, 0);
  m_btnDown = FALSE;
  m_btnCol = -1;
  m_btnRow = -1;
  if (m_ctrl) m_ctrl->RedrawCell(col, row);
  return TRUE;
}

BOOL CUGEllipsisType::OnMouseMove(int, long, CPoint* point, UINT flags) {
  // Tracking happens only while the left button is held.
  if (!(flags & MK_LBUTTON) || !point) return FALSE;
  bool inside = point->x >= m_btnRect.left && point->x <= m_btnRect.right && point->y >= m_btnRect.top &&
                point->y <= m_btnRect.bottom;
  if (inside) {
    // Redraws only on a change of state, here when the mouse comes back over the button.
    if (!m_btnDown && m_ctrl && m_btnCol >= 0) m_ctrl->RedrawCell(m_btnCol, m_btnRow);
    m_btnDown = TRUE;
    return TRUE;
  }
  if (m_btnDown && m_ctrl && m_btnCol >= 0) m_ctrl->RedrawCell(m_btnCol, m_btnRow);
  m_btnDown = FALSE;
  return FALSE;
}

void CUGEllipsisType::DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) {
  // With the hide style, every cell but the current one draws as plain text with no button.
  if ((cell->GetCellTypeStyle() & UGCT_ELLIPSISHIDEBUTTON) && !current) {
    CUGCellType::DrawCell(dc, rect, col, row, cell, selected, current);
    return;
  }
  DrawCellBorder(dc, rect, rect, cell);
  CRect strip(rect->right - m_btnWidth, rect->top, rect->right, rect->bottom);
  // Shown pressed only in the cell that took the press, and only while it is current.
  bool pressed = m_btnDown && col == m_btnCol && row == m_btnRow && current;
  // The border style is written into the passed cell so the next DrawCellBorder draws the strip
  // sunken or raised, shrinking inner by that border.
  cell->SetBorder(pressed ? UG_BDR_RECESSED : UG_BDR_RAISED);
  CRect inner = strip;
  DrawCellBorder(dc, &strip, &inner, cell);
  dc->FillSolidRect(inner, GetSysColor(COLOR_BTNFACE));
  CPen face(PS_SOLID, 1, GetSysColor(COLOR_BTNFACE));
  CPen black(PS_SOLID, 1, RGB(0, 0, 0));
  CPen* old = dc->SelectObject(&face);
  dc->MoveTo(strip.left - 1, strip.top);
  dc->LineTo(strip.left - 1, strip.bottom);
  dc->SelectObject(&black);
  // Three 2-pixel dots 3 pixels apart span 7 pixels, centred in the strip: with a width of 17, x0
  // is strip.left + 5 and the dots fall at +5, +8 and +11, three quarters of the way down.
  const int x0 = strip.left + (m_btnWidth - 7) / 2;
  const int y = rect->top + (rect->Height() / 4) * 3;
  for (int dot = 0; dot < 3; ++dot) {
    dc->MoveTo(x0 + 3 * dot, y);
    dc->LineTo(x0 + 3 * dot, y + 2);
  }
  dc->SelectObject(old);
  CRect text = *rect;
  // Text stops one pixel short of the strip, matching the rect AdjustEditRect gives the editor.
  text.right -= m_btnWidth + 1;
  DrawCellText(dc, &text, 0, col, row, cell, selected, current);
}

void CUGEllipsisType::MeasureCell(CDC* dc, CSize* size, CUGCell* cell) {
  CUGCellType::MeasureCell(dc, size, cell);
  // The button's width is added only when the button can be shown.
  if (size && cell && !(cell->GetCellTypeStyle() & UGCT_ELLIPSISHIDEBUTTON)) size->cx += m_btnWidth;
}

// ---- labeled

CUGLabeledType::CUGLabeledType() {
  m_canOverLap = FALSE;
  SetLabelFont(12, 300, "Arial", RGB(0, 0, 0));
}

int CUGLabeledType::SetLabelFont(int height, int weight, const std::string& face, COLORREF color) {
  m_labelHeight = height;
  m_labelTextColor = color;
  m_labelLogFont = LOGFONT();
  m_labelLogFont.lfHeight = height;
  m_labelLogFont.lfWeight = weight;
  // The face name is cut to 31 characters; setting m_fontStale makes label_font rebuild the font
  // on next use.
  m_labelLogFont.lfFaceName = face.substr(0, 31);
  m_fontStale = true;
  return 0;
}

CFont* CUGLabeledType::label_font() {
  // Rebuilds only after SetLabelFont; a null return means no font was made, and callers keep the
  // device context's current font.
  if (m_fontStale) m_labelFont.CreateFontIndirect(m_labelLogFont);
  m_fontStale = false;
  return m_labelFont.made() ? &m_labelFont : nullptr;
}

int CUGLabeledType::AdjustEditRect(CRect* rect) {
  // The editor starts below the caption band; the cell being edited is redrawn so its caption
  // stays visible.
  if (rect) rect->top += m_labelHeight;
  if (m_ctrl && m_ctrl->m_editInProgress) m_ctrl->RedrawCell(m_ctrl->m_editCol, m_ctrl->m_editRow);
  return 0;
}

void CUGLabeledType::DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) {
  DrawCellBorder(dc, rect, rect, cell);
  const bool highlight = lit(m_ctrl, selected, current);
  fill_background(this, dc, rect, cell, col, row, selected, current, highlight);
  // RestoreDC below undoes the caption's clip, font, colour and background mode before the body
  // text is drawn.
  int saved = dc->SaveDC();
  dc->SetBkMode(TRANSPARENT);
  // Clips to the top band of m_labelHeight pixels so a tall caption cannot spill into the body.
  dc->IntersectClipRect(CRect(rect->left, rect->top, rect->right, rect->top + m_labelHeight));
  if (CFont* font = label_font()) dc->SelectObject(font);
  dc->SetTextColor(m_labelTextColor);
  const char* label = cell->GetLabel();
  dc->TextOut(rect->left + 1, rect->top, label ? label : "");
  dc->RestoreDC(saved);
  CRect below = *rect;
  below.top += m_labelHeight;
  DrawCellText(dc, &below, 0, col, row, cell, selected, current);
  dc->SetBkMode(OPAQUE);
}

void CUGLabeledType::MeasureCell(CDC* dc, CSize* size, CUGCell* cell) {
  CUGCellType::MeasureCell(dc, size, cell);
  if (!dc || !size || !cell) return;
  CFont* font = label_font();
  CFont* old = font ? dc->SelectObject(font) : nullptr;
  const char* label = cell->GetLabel();
  // Width becomes the larger of the base measure and the caption's width in the caption font;
  // height stays as the base measure set it.
  size->cx = std::max(size->cx, int(dc->GetTextExtent(label ? label : "").cx));
  if (font) dc->SelectObject(old);
}

// ---- marquee

CUGMarqueeType::~CUGMarqueeType() {
  // The timer belongs to the control's window, so it is only killed while that window exists.
  if (m_timerId && m_ctrl && m_ctrl->GetSafeHwnd()) m_ctrl->KillTimer(m_timerId);
}

int CUGMarqueeType::SetInterval(int ms) {
  // Zero and negative intervals are rejected with 1, keeping the old interval.
  if (ms <= 0) return 1;
  m_interval = ms;
  // A running timer is restarted so the new interval takes effect; otherwise it starts on the next
  // draw.
  if (m_timerId) StartTimer();
  return 0;
}

void CUGMarqueeType::StartTimer() {
  if (!m_ctrl || !m_ctrl->GetSafeHwnd()) return;
  // Any earlier timer is killed first, so this type runs one timer at a time.
  if (m_timerId) m_ctrl->KillTimer(m_timerId);
  m_timerId = m_ctrl->SetTimer(UINT(m_index), UINT(m_interval));
}

void CUGMarqueeType::TimerProc() {
  if (!m_ctrl) return;
  CUGGridInfo& gi = *m_ctrl->m_GI;
  auto tick = [&](int col, long row) {
    CUGCell cell;
    // Unreadable cells and cells of another type are skipped; for the rest the param, the text's
    // pixel offset, goes up by one and the cell is stored back.
    if (m_ctrl->GetCell(col, row, &cell) != 0 || cell.GetCellType() != m_index) return;
    cell.SetParam(cell.GetParam() + 1);
    m_ctrl->SetCell(col, row, &cell);
    CRect r;
    m_ctrl->GetCellRect(col, row, &r);
    m_ctrl->m_CUGGrid->AddDrawHint(col, row);
    // The focus rectangle is suppressed while repainting any cell that is not current.
    if (col != gi.m_currentCol || row != gi.m_currentRow) m_ctrl->TempDisableFocusRect();
    if (m_ctrl->m_CUGGrid->GetSafeHwnd()) m_ctrl->m_CUGGrid->PaintRect(r);
  };
  auto cols = [&](long row) {
    // Locked columns first, then the scrolled-in range m_leftCol to m_rightCol, both capped at the
    // column count; the row loops below do the same for rows.
    for (int col = 0; col < gi.m_numLockCols && col < gi.m_numberCols; ++col) tick(col, row);
    for (int col = gi.m_leftCol; col <= gi.m_rightCol && col < gi.m_numberCols; ++col) tick(col, row);
  };
  for (long row = 0; row < gi.m_numLockRows && row < gi.m_numberRows; ++row) cols(row);
  for (long row = gi.m_topRow; row <= gi.m_bottomRow && row < gi.m_numberRows; ++row) cols(row);
}

void CUGMarqueeType::DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) {
  // StartTimer does nothing until the control has a window, so each draw retries until a timer is
  // running.
  if (!m_timerId) StartTimer();
  DrawCellBorder(dc, rect, rect, cell);
  const int w = rect->Width();
  int saved = dc->SaveDC();
  if (CFont* font = cell->GetFont()) dc->SelectObject(font);
  std::string text = cell_string(cell);
  CSize extent = dc->GetTextExtent(text);
  long p = cell->GetParam();
  // The param is the text's offset from the right edge; once it reaches text width plus cell width
  // the text has left on the left, so it wraps to 0 and is stored. A 100-pixel cell with 60-pixel
  // text draws offsets 0 to 159, and 160 restarts.
  if (p < 0 || p >= extent.cx + w) {
    p = 0;
    cell->SetParam(0);
    if (m_ctrl) m_ctrl->SetCell(col, row, cell);
  }
  const bool highlight = lit(m_ctrl, selected, current);
  fill_background(this, dc, rect, cell, col, row, selected, current, highlight);
  dc->SetTextColor(highlight ? cell->GetHighlightTextColor() : cell->GetTextColor());
  short align = cell->GetAlignment();
  int h = dc->GetTextHeight();
  // Vertically centred, bottom-aligned one pixel up, or otherwise one pixel below the top.
  int y = (align & UG_ALIGNVCENTER)  ? rect->top + (rect->Height() - h) / 2
          : (align & UG_ALIGNBOTTOM) ? rect->bottom - h - 1
                                     : rect->top + 1;
  dc->SetBkMode(TRANSPARENT);
  dc->IntersectClipRect(*rect);
  // At offset 0 the text begins at the right edge; each tick moves it a pixel left, clipped to the
  // cell.
  dc->TextOut(rect->left + w - int(p), y, text);
  dc->RestoreDC(saved);
  dc->SetBkMode(OPAQUE);
}

// ---- radio buttons

std::vector<std::string> CUGRadioType::Options(const CUGCell* cell) {
  std::vector<std::string> out;
  const char* label = cell ? cell->GetLabel() : nullptr;
  if (!label) return out;
  std::string text = label;
  size_t start = 0, end;
  // Only text followed by a newline becomes an option, so "Red\nGreen\nBlue" yields Red and Green;
  // a trailing newline is needed for three.
  while ((end = text.find('\n', start)) != std::string::npos) {
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

int CUGRadioType::LineHeight(CUGCell* cell) const {
  CFont* font = cell->GetFont();
  if (!font && m_ctrl) font = m_ctrl->m_GI->m_defFont;
  CBitmapDC measure(1, 1);
  if (font) measure.SelectObject(font);
  // Measures a capital X on a 1-by-1 bitmap DC in the cell's font or the grid default; at least 1,
  // since OnLeftButton divides by it.
  return std::max(int(measure.GetTextExtent("X").cy), 1);
}

BOOL CUGRadioType::OnLeftButton(int col, long row, int down, CRect* rect, CPoint* point) {
  if (!down || !m_ctrl || !rect || !point) return FALSE;
  // m_cell holds the cell's own properties for writing back, while shown is the effective cell
  // used for the options, number and font as drawn.
  m_cell = CUGCell();
  m_ctrl->GetCell(col, row, &m_cell);
  if (m_cell.GetReadOnly()) return FALSE;
  CUGCell shown;
  m_ctrl->GetEffectiveCell(col, row, &shown);
  int line = (point->y - rect->top) / LineHeight(&shown);
  int count = int(Options(&shown).size());
  if (line < 0 || line >= count) return FALSE;
  // Stores and redraws only on a change, but notifies on every click on an option, passing its
  // index.
  if (line != int(shown.GetNumber())) {
    m_cell.SetNumber(line);
    m_ctrl->SetCell(col, row, &m_cell);
    m_ctrl->RedrawCell(col, row);
  }
  NotifyControl(m_index, col, row, UGCT_RADIOBUTTONCLICK, line);
  return TRUE;
}

BOOL CUGRadioType::OnChar(int, long, UINT* key) {
  // Only the space bar (32) is handled.
  if (!key || *key != 32 || !m_ctrl) return FALSE;
  // The space bar works on the current cell, whatever cell it was given.
  int col = m_ctrl->GetCurrentCol();
  long row = m_ctrl->GetCurrentRow();
  CUGCell shown;
  m_ctrl->GetEffectiveCell(col, row, &shown);
  if (shown.GetReadOnly()) return FALSE;
  int count = int(Options(&shown).size());
  // Cycles to the next option and wraps: option 2 of 3 becomes 0; with no options it sets 0.
  int next = count > 0 ? (int(shown.GetNumber()) + 1) % count : 0;
  m_cell = CUGCell();
  m_ctrl->GetCell(col, row, &m_cell);
  m_cell.SetNumber(next < 0 ? 0 : next);
  m_ctrl->SetCell(col, row, &m_cell);
  m_ctrl->RedrawCell(col, row);
  NotifyControl(m_index, col, row, UGCT_RADIOBUTTONCLICK, next);
  return TRUE;
}

void CUGRadioType::DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) {
  int saved = dc->SaveDC();
  dc->IntersectClipRect(*rect);
  DrawCellBorder(dc, rect, rect, cell);
  if (CFont* font = cell->GetFont()) dc->SelectObject(font);
  const bool highlight = lit(m_ctrl, selected, current);
  fill_background(this, dc, rect, cell, col, row, selected, current, highlight);
  dc->SetTextColor(highlight ? cell->GetHighlightTextColor() : cell->GetTextColor());
  dc->SetBkMode(TRANSPARENT);
  const int h = LineHeight(cell);
  const int chosen = int(cell->GetNumber());
  const short align = cell->GetAlignment();
  std::vector<std::string> options = Options(cell);
  CPen black(PS_SOLID, 1, RGB(0, 0, 0));
  CBrush white(RGB(255, 255, 255)), dark(RGB(0, 0, 0));
  for (size_t i = 0; i < options.size(); ++i) {
    // Option i takes row i of height h, starting one pixel below the top; rows starting past the
    // bottom are not drawn.
    int y = rect->top + 1 + int(i) * h;
    if (y > rect->bottom) break;
    // The circle is h - 3 pixels wide, 3 pixels in from the left, with 2 pixels spare above and
    // below.
    CRect circle(rect->left + 3, y + 2, rect->left + 3 + h - 3, y + h - 2);
    // Falls back to its own circle when visual styles are off or the themed draw fails.
    const bool themed = m_useVisualStyles && UGXPThemes::IsThemed() &&
                        UGXPThemes::DrawBackground(m_ctrl, dc, int(i) == chosen ? 8192 : 4096,
                                                   UGXPThemes::GetState(selected != 0, current != 0), circle);
    dc->SelectObject(&black);
    dc->SelectObject(&white);
    if (!themed) dc->Ellipse(circle);
    // The chosen option gets a black dot 2 pixels inside the white circle.
    if (!themed && int(i) == chosen) {
      dc->SelectStockPen(NULL_PEN);
      dc->SelectObject(&dark);
      dc->Ellipse(CRect(circle.left + 2, circle.top + 2, circle.right - 2, circle.bottom - 2));
    }
    // Text goes in the strip right of the circle, placed by the cell's horizontal alignment and
    // clipped to that strip.
    CRect strip(rect->left + 3 + h, y, rect->right, y + h);
    int width = int(dc->GetTextExtent(options[i]).cx);
    int x = (align & UG_ALIGNCENTER)  ? strip.left + (strip.Width() - width) / 2
            : (align & UG_ALIGNRIGHT) ? strip.right - width - 3
                                      : strip.left + 3;
    int inner = dc->SaveDC();
    dc->IntersectClipRect(strip);
    dc->TextOut(x, y, options[i]);
    dc->RestoreDC(inner);
  }
  // Restores the outer clip, font, pens and brushes chosen above.
  dc->RestoreDC(saved);
}

void CUGRadioType::MeasureCell(CDC* dc, CSize* size, CUGCell* cell) {
  if (!dc || !size || !cell) return;
  CFont* old = cell->GetFont() ? dc->SelectObject(cell->GetFont()) : nullptr;
  const char* label = cell->GetLabel();
  CRect measure(0, 0, 0, 0);
  dc->DrawText(label ? label : "", &measure, DT_CALCRECT | DT_NOPREFIX);
  // Width is the label's widest line plus one X width for the circle plus 8 pixels; height is not
  // set here.
  size->cx = measure.Width() + int(dc->GetTextExtent("X").cx) + 8;
  if (old) dc->SelectObject(old);
}

// ---- sort arrow

CUGSortArrowType::CUGSortArrowType() : m_arrowWidth(GetSystemMetrics(SM_CXVSCROLL)) {}

CRect CUGSortArrowType::ArrowStrip(const CRect& rect) const {
  CRect strip(rect.right - m_arrowWidth, rect.top, rect.right, rect.bottom);
  // In a cell narrower than the arrow, the strip starts at the cell's left edge and overhangs the
  // right.
  if (strip.left < rect.left) strip = CRect(rect.left, rect.top, rect.left + m_arrowWidth, rect.bottom);
  return strip;
}

void CUGSortArrowType::DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) {
  DrawCellBorder(dc, rect, rect, cell);
  DrawCellBackground(dc, rect, cell->GetBackColor(), row, col, cell, current != 0, selected != 0);
  const CRect strip = ArrowStrip(*rect);
  int r = m_arrowWidth / 4;
  // r is a quarter of the arrow width, capped below the cell height; the triangle is 2r high,
  // centred: width 17 in a 20-pixel cell gives r 4 and y0 = top + 6 to top + 14.
  if (r >= rect->Height() - 1) r = rect->Height() - 1;
  const int y0 = rect->top + rect->Height() / 2 - r;
  CPen black(PS_SOLID, 1, RGB(0, 0, 0)), white(PS_SOLID, 1, RGB(255, 255, 255));
  CPen* old = dc->SelectObject(&white);
  const int spin_state = selected ? 3 : current ? 2 : 1;
  // A themed spin part replaces the outline when visual styles work; any style without
  // UGCT_SORTARROWUP gets the down arrow.
  if (m_useVisualStyles && UGXPThemes::IsThemed() &&
      UGXPThemes::DrawBackgroundByClass(m_ctrl, dc, "SPIN", (cell->GetCellTypeStyle() & UGCT_SORTARROWUP) ? 1 : 2,
                                        spin_state, strip)) {
    // the themed arrow stands in for the outline
  } else if (cell->GetCellTypeStyle() & UGCT_SORTARROWUP) {
    // Up arrow: white base along the bottom and white right side, black left side.
    dc->MoveTo(strip.left + r, y0 + 2 * r);
    dc->LineTo(strip.right - r, y0 + 2 * r);
    dc->LineTo(strip.left + 2 * r, y0);
    dc->SelectObject(&black);
    dc->LineTo(strip.left + r, y0 + 2 * r);
  } else {
    // Down arrow: black base along the top and black left side, white right side.
    dc->SelectObject(&black);
    dc->MoveTo(strip.right - r, y0);
    dc->LineTo(strip.left + r, y0);
    dc->LineTo(strip.left + 2 * r, y0 + 2 * r);
    dc->SelectObject(&white);
    dc->LineTo(strip.right - r, y0);
  }
  dc->SelectObject(old);
  CRect text = *rect;
  text.right = strip.left;
  // Text fills what the strip leaves and is skipped when the strip takes the whole width.
  if (text.right > text.left) DrawCellText(dc, &text, 0, col, row, cell, selected, current);
}

void CUGSortArrowType::MeasureCell(CDC* dc, CSize* size, CUGCell* cell) {
  CUGCellType::MeasureCell(dc, size, cell);
  // The arrow width is added for every cell, whatever its style.
  if (size) size->cx += m_arrowWidth;
}
