// The corner button's input: clicks, the popup menu, its tip, and dragging its right
// edge (side heading width) or bottom edge (top heading height).
#include <algorithm>
#include <string>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_grid_info.h"
#include "grid/ug_heading.h"

// The button's own area with its origin at 0,0, built from the sheet's layout rectangle. It is
// empty when no sheet is attached.
CRect CUGCnrBtn::client() const {
  if (!m_GI) return CRect();
  return CRect(0, 0, m_GI->m_cnrBtnRect.Width(), m_GI->m_cnrBtnRect.Height());
}

// The sizing cursor follows the edge that OnMouseMove last armed; otherwise the control's arrow
// cursor is shown.
HCURSOR CUGCnrBtn::CurrentCursor() const {
  if (m_canSize) return m_sizingWidth ? m_GI->m_WEResizeCursor : m_GI->m_NSResizeCursor;
  return m_GI->m_arrowCursor;
}

void CUGCnrBtn::OnLButtonDown(UINT, CPoint point) {
  // Clicking the corner gives the keyboard focus to the grid area.
  if (m_ctrl->m_CUGGrid->GetSafeHwnd() && !m_ctrl->m_CUGGrid->HasFocus()) m_ctrl->m_CUGGrid->SetFocus();
  BOOL started = FALSE;
  // Sizing starts only when the last mouse move armed an edge. Capturing the mouse keeps moves
  // arriving after the pointer leaves the button.
  if (m_canSize) {
    m_isSizing = 1;
    started = TRUE;
    SetCapture();
  }
  CRect rect = client();
  m_ctrl->OnCornerLButton(1, &rect, &point, started);
}

// Ending a drag releases capture and reports the final heading size, which the moves have already
// applied.
void CUGCnrBtn::OnLButtonUp(UINT, CPoint point) {
  CRect rect = client();
  if (!m_isSizing) {
    m_ctrl->OnCornerLButton(0, &rect, &point, FALSE);
    return;
  }
  m_isSizing = 0;
  ReleaseCapture();
  // Only the dimension armed at the start of the drag is reported.
  if (m_sizingHeight) m_ctrl->OnTopHeadingSized(&m_GI->m_topHdgHeight);
  else m_ctrl->OnSideHeadingSized(&m_GI->m_sideHdgWidth);
  m_ctrl->OnCornerLButton(0, &rect, &point, TRUE);
}

void CUGCnrBtn::OnLButtonDblClk(UINT, CPoint point) {
  CRect rect = client();
  m_ctrl->OnCornerDblClick(&rect, &point, FALSE);
}

void CUGCnrBtn::OnRButtonDown(UINT, CPoint point) {
  CRect rect = client();
  m_ctrl->OnCornerRButton(1, &rect, &point, FALSE);
  // The press is reported before the menu check, so it is seen even when popup menus are off.
  if (!m_GI->m_enablePopupMenu) return;
  CPoint screen = point;
  ClientToScreen(&screen);
  m_ctrl->StartMenu(-1, -1, &screen, UG_CORNERBUTTON);
}

void CUGCnrBtn::OnRButtonUp(UINT, CPoint point) {
  CRect rect = client();
  m_ctrl->OnCornerRButton(0, &rect, &point, FALSE);
}

// While dragging, the pointer's own coordinate is the new size, held at 0 or more. The handler may
// change it before it is applied, and the layout is redone on every move.
void CUGCnrBtn::OnMouseMove(UINT flags, CPoint point) {
  if (m_isSizing) {
    if (m_sizingHeight) {
      int height = std::max(0, int(point.y));
      m_ctrl->OnTopHeadingSizing(&height);
      m_ctrl->SetTopHeadingHeight(height);
    } else {
      int width = std::max(0, int(point.x));
      m_ctrl->OnSideHeadingSizing(&width);
      m_ctrl->SetSideHeadingWidth(width);
    }
    m_ctrl->LayoutComponents();
    return;
  }
  std::string tip;
  // Without hints, or when the control declines, the tip is set empty.
  if (m_GI->m_enableHints && m_ctrl->GetHintText(-1, -1, UG_CORNERBUTTON, &tip)) SetToolTipText(tip);
  else SetToolTipText("");
  // Edges are armed only when the left button is up and user sizing is enabled (mode 1 or more).
  if ((flags & MK_LBUTTON) || m_GI->m_userSizingMode < 1) return;
  m_canSize = m_sizingWidth = m_sizingHeight = 0;
  CRect rect = client();
  // The right edge is tested first, within 4 pixels. On a button 40 wide, x = 37 arms width
  // sizing; an edge is armed only if the control allows it.
  if (point.x > rect.Width() - 4 && m_ctrl->OnCanSizeSideHeading()) {
    m_canSize = m_sizingWidth = 1;
  } else if (point.y > rect.Height() - 4 && m_ctrl->OnCanSizeTopHeading()) {
    m_canSize = m_sizingHeight = 1;
  }
  SetCursor(CurrentCursor());
}

// Help requests are answered as for cell -1,-1, which stands for the corner; other messages go to
// the section's default handling.
LRESULT CUGCnrBtn::WindowProc(UINT msg, WPARAM w, LPARAM l) {
  LRESULT result = 0;
  auto corner = [](CPoint, bool) { return std::pair<int, long>(-1, -1); };
  if (answer_help(this, m_ctrl, UG_CORNERBUTTON, msg, l, corner, false, &result)) return result;
  return CUGSection::WindowProc(msg, w, l);
}
