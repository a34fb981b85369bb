/*
 * Keeps the sheet tabs in a vector whose widths are measured lazily, and draws them as overlapping
 * slanted shapes to the right of the arrow area, shifted by a scroll offset. Each change to
 * labels, font or area width clears or remeasures widths and calls update_scroll_range, which sets
 * how far the strip may scroll. SelectTab and clicks then move m_scrollOffset to bring a tab into
 * view. A press within 7 pixels of the right edge captures the mouse, and later moves resize the
 * strip through the control's layout.
 */
#include "grid/ug_tab.h"

#include <algorithm>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid_info.h"

namespace {
constexpr int max_tabs = 64;
constexpr int edge_zone = 7;
constexpr int min_area_width = 40;
} // namespace

// The arrow area at the left end is twice the system's vertical scroll bar width, half for each
// arrow.
CUGTab::CUGTab() : m_arrowWidth(2 * GetSystemMetrics(SM_CXVSCROLL)) {}
CUGTab::~CUGTab() = default;

// A font given to SetTabFont wins. Otherwise the own font is created once, and a failed creation
// answers null, so text keeps the context's current font.
CFont* CUGTab::font() {
  if (m_font) return m_font;
  if (!m_ownFontMade) {
    // Made on first use: fonts need the running toolkit.
    LOGFONT lf;
    lf.lfHeight = 14;
    lf.lfWeight = 500;
    lf.lfFaceName = "Arial";
    m_ownFont.CreateFontIndirect(lf);
    m_ownFontMade = true;
  }
  return m_ownFont.made() ? &m_ownFont : nullptr;
}

// Measures in a 1x1 bitmap context of its own, so no window context is needed. The result stays
// cached in the tab until a rename or font change sets it back to -1.
int CUGTab::TabWidth(int index) {
  if (index < 0 || index >= int(m_tabs.size())) return 0;
  tab& t = m_tabs[size_t(index)];
  if (t.width < 0) {
    CBitmapDC measure(1, 1);
    if (CFont* f = font()) measure.SelectObject(f);
    t.width = int(measure.GetTextExtent(t.label).cx) + 10;
  }
  return t.width;
}

int CUGTab::client_width() const { return m_GI ? m_GI->m_tabRect.Width() : 0; }

// The strip may scroll by the part of the tabs' total width that does not fit beside the arrows,
// plus 20. Example: tabs of 60 and 80, strip 150, arrows 34: 140 - 116 = 24, so the limit is 44.
// If all fits, it is 0.
void CUGTab::update_scroll_range() {
  if (m_tabs.empty()) return;
  int total = 0;
  for (int i = 0; i < int(m_tabs.size()); ++i) total += TabWidth(i);
  int excess = total - (client_width() - m_arrowWidth);
  m_maxScrollOffset = excess < 1 ? 0 : excess + 20;
}

int CUGTab::AppendTab(const std::string& label, long id) {
  if (int(m_tabs.size()) >= max_tabs) return 1;
  m_tabs.push_back(tab{label, -1, id, GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_BTNFACE), RGB(0, 0, 0),
                       RGB(255, 255, 255)});
  update_scroll_range();
  Invalidate();
  return 0;
}

int CUGTab::InsertTab(int index, const std::string& label, long id) {
  if (index < 0 || index > int(m_tabs.size())) return 1;
  if (index == int(m_tabs.size())) return AppendTab(label, id);
  if (int(m_tabs.size()) >= max_tabs) return 1;
  m_tabs.insert(m_tabs.begin() + index, tab{label, -1, id, GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_BTNFACE),
                                            RGB(0, 0, 0), RGB(255, 255, 255)});
  // Inserting at or before the selected index pushes that tab one place right; for example,
  // selected 2 and insert at 1 gives 3.
  if (m_selected >= index) ++m_selected; // the same tab stays selected
  update_scroll_range();
  Invalidate();
  return 0;
}

int CUGTab::RemoveTab(long id) {
  int index = FindTab(id);
  if (index < 0) return 1;
  m_tabs.erase(m_tabs.begin() + index);
  update_scroll_range();
  if (index == m_selected) {
    // The first tab takes over and is scrolled into view like any selected tab.
    m_selected = 0;
    if (!m_tabs.empty()) SelectTab(m_tabs.front().id);
  } else if (index < m_selected) {
    --m_selected;
  }
  Invalidate();
  return 0;
}

int CUGTab::RenameTab(long id, const std::string& label) {
  int index = FindTab(id);
  if (index < 0) return 1;
  m_tabs[size_t(index)].label = label;
  m_tabs[size_t(index)].width = -1;
  update_scroll_range();
  RepaintAll();
  return 0;
}

int CUGTab::GetTabLabel(long id, std::string* label) const {
  int index = FindTab(id);
  if (index < 0 || !label) return 1;
  *label = m_tabs[size_t(index)].label;
  return 0;
}

std::string CUGTab::GetTabLabelAt(int index) const {
  return index >= 0 && index < int(m_tabs.size()) ? m_tabs[size_t(index)].label : std::string();
}

long CUGTab::GetTabIdAt(int index) const { return index >= 0 && index < int(m_tabs.size()) ? m_tabs[size_t(index)].id : -1; }

int CUGTab::FindTab(long id) const {
  for (size_t i = 0; i < m_tabs.size(); ++i)
    if (m_tabs[i].id == id) return int(i);
  return -1;
}

namespace {
// Shared by the four colour setters: field points at the tab member to set. FindTab's -1 for an
// unknown id answers 1 and changes nothing.
template <typename T> int set_colour(T& tabs, int index, COLORREF T::value_type::*field, COLORREF color) {
  if (index < 0) return 1;
  tabs[size_t(index)].*field = color;
  return 0;
}
} // namespace

int CUGTab::SetTabTextColor(long id, COLORREF c) { return set_colour(m_tabs, FindTab(id), &tab::text, c); }
int CUGTab::SetTabFillColor(long id, COLORREF c) { return set_colour(m_tabs, FindTab(id), &tab::fill, c); }
int CUGTab::SetSelectedTabTextColor(long id, COLORREF c) { return set_colour(m_tabs, FindTab(id), &tab::selected_text, c); }
int CUGTab::SetSelectedTabFillColor(long id, COLORREF c) { return set_colour(m_tabs, FindTab(id), &tab::selected_fill, c); }

int CUGTab::SetTabFont(CFont* f) {
  if (f) m_font = f;
  for (tab& t : m_tabs) t.width = -1;
  update_scroll_range();
  Invalidate();
  return 0;
}

int CUGTab::SelectTab(long id) {
  int index = FindTab(id);
  if (index < 0) return 1;
  m_selected = index;
  // position is the tab's left edge in strip coordinates, less 5. room is the area width less
  // twice the tab's width and 10. The offset moves only when position lies left of it or more than
  // room beyond it, then is clamped to the limit and 0. Example: 100 of tabs before, tab 60, area
  // 300: position 95, room 170, so offset 0 stays.
  int position = 0;
  for (int i = 0; i < index; ++i) position += TabWidth(i);
  position = std::max(position - 5, 0);
  const int room = (m_GI ? m_GI->m_tabWidth : 0) - 2 * TabWidth(index) - 10;
  if (position < m_scrollOffset) m_scrollOffset = position;
  else if (position > m_scrollOffset + room) m_scrollOffset = position - room;
  if (position > m_maxScrollOffset) m_scrollOffset = m_maxScrollOffset;
  m_scrollOffset = std::max(m_scrollOffset, 0);
  Invalidate();
  return 0;
}

int CUGTab::SetTabAreaWidth(int width) {
  if (!m_ctrl || !m_GI) return 1;
  // Widths under 40 are raised to 40. The control's m_tabSizing flag is 1 only while
  // LayoutComponents runs.
  m_GI->m_tabWidth = std::max(width, min_area_width);
  m_ctrl->m_tabSizing = 1;
  m_ctrl->LayoutComponents();
  m_ctrl->m_tabSizing = 0;
  update_scroll_range();
  return 0;
}

void CUGTab::RepaintAll() {
  Invalidate();
  UpdateWindow();
}

// Starts at the first tab's drawn left edge (arrow width minus offset). Each tab also takes 2
// pixels past its right edge, and a shared border goes to the earlier tab, since tabs are tried in
// order.
int CUGTab::HitTest(int x) {
  int left = m_arrowWidth - m_scrollOffset;
  for (int i = 0; i < int(m_tabs.size()); ++i) {
    int right = left + TabWidth(i);
    if (x >= left && x <= right + 2) return i;
    left = right;
  }
  return -1;
}

void CUGTab::ScrollLeft() {
  if (m_scrollOffset <= 0) return;
  m_scrollOffset = std::max(m_scrollOffset - 5, 0);
  Invalidate();
}

void CUGTab::ScrollRight() {
  // Stops once fewer than 6 pixels of scroll remain. With a limit of 44 the offset goes 0, 5, … 40
  // and stays there.
  if (m_scrollOffset >= m_maxScrollOffset - 5) return;
  m_scrollOffset += 5;
  Invalidate();
}

void CUGTab::OnSize(UINT, int, int) { update_scroll_range(); }

void CUGTab::OnMouseMove(UINT, CPoint point) {
  if (m_edgeDrag) {
    SetTabAreaWidth(point.x);
    return;
  }
  // Remembered, so the next left press starts an edge drag instead of a tab click.
  m_inEdge = point.x > client_width() - edge_zone ? 1 : 0;
  if (m_GI) SetCursor(m_inEdge ? m_GI->m_WEResizeCursor : m_GI->m_arrowCursor);
}

void CUGTab::OnLButtonDown(UINT, CPoint point) {
  if (m_inEdge) {
    m_edgeDrag = 1;
    SetCapture();
    return;
  }
  if (point.x < m_arrowWidth) { // the two arrows share the area at the left end
    if (point.x < m_arrowWidth / 2) ScrollLeft();
    else ScrollRight();
    return;
  }
  int index = HitTest(point.x);
  if (index < 0) return;
  m_selected = index;
  int left = m_arrowWidth - m_scrollOffset;
  for (int i = 0; i < index; ++i) left += TabWidth(i);
  int right = left + TabWidth(index);
  // Scrolls so the clicked tab keeps 5 pixels clear of the arrows and 19 clear of the right edge,
  // within 0 and the scroll limit.
  if (left - 5 < m_arrowWidth) m_scrollOffset = std::max(m_scrollOffset - (m_arrowWidth - (left - 5)), 0);
  if (right + 19 > client_width()) m_scrollOffset = std::min(m_scrollOffset + (right + 19 - client_width()), m_maxScrollOffset);
  Invalidate();
  if (m_ctrl) m_ctrl->OnTabSelected(m_tabs[size_t(index)].id);
}

void CUGTab::OnLButtonUp(UINT, CPoint) {
  if (!m_edgeDrag) return;
  m_edgeDrag = 0;
  ReleaseCapture();
}

void CUGTab::OnRButtonDown(UINT, CPoint point) {
  if (!m_ctrl || !m_GI || !m_GI->m_enablePopupMenu) return;
  CPoint screen = point;
  ClientToScreen(&screen);
  m_ctrl->StartMenu(HitTest(point.x), 0, &screen, UG_TAB);
}

// Works on any context handed in, on screen through OnPaint or off-screen. The context's saved
// state is restored at the end.
void CUGTab::Draw(CDC* dc) {
  const int width = client_width(), height = m_GI ? m_GI->m_tabRect.Height() : 0;
  if (width <= 0 || height <= 0) return;
  int saved = dc->SaveDC();
  if (CFont* f = font()) dc->SelectObject(f);
  CPen white(PS_SOLID, 1, RGB(255, 255, 255)), black(PS_SOLID, 1, RGB(0, 0, 0)),
      face(PS_SOLID, 1, GetSysColor(COLOR_BTNFACE)), shadow(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  dc->FillSolidRect(CRect(0, 0, width, height), GetSysColor(COLOR_BTNFACE));
  dc->SetBkMode(TRANSPARENT);
  const int top = 0, bottom = height - 1;
  // Each tab narrows downward and overlaps the next; the selected one is drawn last, on top.
  auto draw_tab = [&](int left, const tab& t, COLORREF fill, COLORREF text, bool selected) {
    int right = left + t.width;
    // The top runs from left to right+9 and the bottom from left+7 to right+2, so each tab reaches
    // 9 pixels over the next one's top corner.
    CPoint shape[] = {{left, top}, {left + 7, bottom}, {right + 2, bottom}, {right + 9, top}};
    dc->FillPolygon(shape, 4, fill);
    dc->SelectObject(&black);
    CPoint outline[] = {shape[0], shape[1], shape[2], shape[3], shape[0]};
    dc->Polyline(outline, 5);
    // Redrawing the top line in the fill colour removes the black border along the selected tab's
    // top.
    if (selected) {
      CPen join(PS_SOLID, 1, fill);
      dc->SelectObject(&join);
      dc->MoveTo(left + 1, top);
      dc->LineTo(right + 9, top);
      dc->SelectObject(&black);
    }
    dc->SetTextColor(text);
    dc->TextOut(left + 10, top + 1, t.label);
  };
  int left = m_arrowWidth - m_scrollOffset, selected_left = 0;
  for (int i = 0; i < int(m_tabs.size()); ++i) {
    TabWidth(i);
    if (i == m_selected) selected_left = left;
    else draw_tab(left, m_tabs[size_t(i)], m_tabs[size_t(i)].fill, m_tabs[size_t(i)].text, false);
    left += m_tabs[size_t(i)].width;
  }
  if (m_selected >= 0 && m_selected < int(m_tabs.size())) {
    const tab& t = m_tabs[size_t(m_selected)];
    draw_tab(selected_left, t, t.selected_fill, t.selected_text, true);
  }
  // The sizing edge, then the arrows over whatever scrolled beneath them.
  CPen* edge[] = {&black, &shadow, &face, &face, &white, &face};
  // Six one-pixel columns at the right end form the sizing edge that the 7-pixel zone in
  // OnMouseMove matches.
  for (int i = 0; i < 6; ++i) {
    dc->SelectObject(edge[i]);
    dc->MoveTo(width - 1 - i, 0);
    dc->LineTo(width - 1 - i, height);
  }
  // Tabs scrolled left start under the arrow area. Filling it here hides them before the arrows
  // are drawn.
  dc->FillSolidRect(CRect(0, 0, m_arrowWidth, height), GetSysColor(COLOR_BTNFACE));
  CPen arrow_pen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
  dc->SelectObject(&arrow_pen);
  const int cy = height / 2, half = m_arrowWidth / 2;
  // Each arrow is four vertical lines, each one pixel longer at both ends than the last. The
  // left-pointing arrow is in the first half, the right-pointing one in the second.
  for (int step = 0; step < 4; ++step) {
    dc->MoveTo(half / 2 - 2 + step, cy - step);
    dc->LineTo(half / 2 - 2 + step, cy + step + 1);
    dc->MoveTo(half + half / 2 + 2 - step, cy - step);
    dc->LineTo(half + half / 2 + 2 - step, cy + step + 1);
  }
  dc->SelectObject(&black);
  dc->MoveTo(0, 0);
  dc->LineTo(m_arrowWidth + 1, 0);
  dc->RestoreDC(saved);
}

LRESULT CUGTab::WindowProc(UINT msg, WPARAM w, LPARAM l) {
  LRESULT result = 0;
  // zero_is_none is false, so a context of 0 still opens the application's help.
  if (answer_help(this, m_ctrl, UG_TAB, msg, l, current_cell_help(m_ctrl), false, &result)) return result;
  return CUGSection::WindowProc(msg, w, l);
}
