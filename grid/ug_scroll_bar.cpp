/*
 * Connects the grid's scroll bars to the control in both directions. RedrawAfterMove runs after
 * the view moved. It resets a bar's range only when the scrollable limit, the locked count or the
 * mode changed, then sets the thumb from the first unlocked column or the top row and reports the
 * move. HandleScroll turns bar events into moves of the control, with a hint showing where a
 * dragged thumb would land. Past 1000 top rows the vertical bar switches to a fixed range, with
 * factors converting between rows and positions.
 */
#include "grid/ug_scroll_bar.h"

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_grid_info.h"
#include "grid/ug_heading.h"
#include "grid/ug_hint.h"

namespace {
constexpr long scaled_range = 1000; // above this many top rows the bar works in thousandths
}

// The popup menu opens at the click in screen coordinates, and only when popups are enabled.
void CUGScrollBar::OnRButtonDown(UINT, CPoint point) {
  if (!m_GI->m_enablePopupMenu) return;
  CPoint screen = point;
  ClientToScreen(&screen);
  m_ctrl->StartMenu(0, 0, &screen, section());
}

LRESULT CUGScrollBar::WindowProc(UINT msg, WPARAM w, LPARAM l) {
  LRESULT result = 0;
  // Help requests are answered here and go no further; all other messages take the default path.
  if (answer_help(this, m_ctrl, section(), msg, l, current_cell_help(m_ctrl), false, &result)) return result;
  return CScrollBar::WindowProc(msg, w, l);
}

void CUGScrollBar::prepare_scroll() {
  // The grid takes focus before scrolling, so keys go to it afterwards.
  if (m_ctrl->m_CUGGrid->GetSafeHwnd() && !m_ctrl->m_CUGGrid->HasFocus()) m_ctrl->m_CUGGrid->SetFocus();
  m_GI->m_moveType = UG_MOVE_WHEEL;
}

// A track in the button face with a thumb sized to the part of the sheet in view.
void CUGScrollBar::Draw(CDC* dc) {
  const bool vertical = section() == 6;
  const CRect& area = vertical ? m_GI->m_vScrollRect : m_GI->m_hScrollRect;
  CRect client(0, 0, area.Width(), area.Height());
  if (client.IsRectEmpty()) return;
  dc->FillSolidRect(client, GetSysColor(COLOR_BTNFACE));
  long range = long(GetScrollMax()) - GetScrollMin() + 1;
  if (range <= 0) return;
  int track = vertical ? client.Height() : client.Width();
  // Thumb length is track × page / range, kept between 8 and the track. Example: track 200, page
  // 20 and range 100 give 40; position 40 of the 80 scrollable then puts the thumb at (200 − 40) ×
  // 40 / 80 = 80.
  int thumb = int(std::clamp<long>(track * std::max(GetScrollPage(), 1) / range, 8, track));
  long span = std::max(1L, range - std::max(GetScrollPage(), 1));
  int pos = int((track - thumb) * std::clamp<long>(GetScrollPos() - GetScrollMin(), 0, span) / span);
  CRect r = vertical ? CRect(1, pos, client.right - 1, pos + thumb) : CRect(pos, 1, pos + thumb, client.bottom - 1);
  dc->FillSolidRect(r, GetSysColor(COLOR_BTNSHADOW));
}

void CUGHScroll::RedrawAfterMove() {
  CUGGridInfo& gi = *m_GI;
  if (!gi.m_paintMode) return;
  // Horizontal positions count from the first unlocked column. Example: with maxLeftCol 50, 2
  // locked columns and a page of 8, the range ends at 55 and its last full page starts at 48,
  // which is column 50.
  if (gi.m_maxLeftCol != m_lastMaxLeftCol || gi.m_numLockCols != m_lastNumLockCols) {
    m_lastMaxLeftCol = gi.m_maxLeftCol;
    m_lastNumLockCols = gi.m_numLockCols;
    int page = (gi.m_gridWidth - gi.m_lockColWidth) / std::max(gi.m_defColWidth, 1);
    SetScrollInfo(0, (gi.m_maxLeftCol - gi.m_numLockCols) - 1 + page, page, GetScrollPos());
    if (gi.m_hScrollRect.Height() == 0 && gi.m_hScrollHeight > 0 && gi.m_maxLeftCol > gi.m_numLockCols)
      m_ctrl->LayoutComponents(); // the bar can appear now
  }
  if (gi.m_leftCol != gi.m_lastLeftCol) {
    SetScrollPos(gi.m_leftCol - gi.m_numLockCols);
    m_ctrl->OnViewMoved(UG_HSCROLL, gi.m_lastLeftCol, gi.m_leftCol);
  }
}

void CUGHScroll::HandleScroll(UINT code, int position) {
  prepare_scroll();
  CUGGridInfo& gi = *m_GI;
  switch (code) {
    case SB_LINELEFT: m_ctrl->MoveLeftCol(UG_LINEUP); break;
    case SB_LINERIGHT: m_ctrl->MoveLeftCol(UG_LINEDOWN); break;
    case SB_PAGELEFT: m_ctrl->MoveLeftCol(UG_PAGEUP); break;
    case SB_PAGERIGHT: m_ctrl->MoveLeftCol(UG_PAGEDOWN); break;
    case SB_LEFT: m_ctrl->MoveLeftCol(UG_TOP); break;
    case SB_RIGHT: m_ctrl->MoveLeftCol(UG_BOTTOM); break;
    case SB_THUMBPOSITION:
      if (gi.m_enableHScrollHints) m_ctrl->m_CUGHint->HideHint();
      m_ctrl->SetLeftCol(position + gi.m_numLockCols);
      break;
    case SB_THUMBTRACK: {
      // Mode 1 scrolls while the thumb is dragged. Otherwise the column is only noted for the hint
      // and taken on release.
      if (gi.m_hScrollMode == 1) m_ctrl->SetLeftCol(position + gi.m_numLockCols);
      m_trackColPos = position + gi.m_numLockCols;
      if (!gi.m_enableHScrollHints) break;
      std::string text;
      m_ctrl->GetHScrollHintText(m_trackColPos, &text);
      CUGHint& hint = *m_ctrl->m_CUGHint;
      hint.SetHintAlignment(UG_HINT_CENTER | UG_HINT_BOTTOM);
      hint.SetHintText(text, TRUE);
      CPoint mouse = CWnd::GetCursorPos();
      m_ctrl->ScreenToClient(&mouse);
      hint.MoveHintWindow(mouse.x, gi.m_hScrollRect.top - 1, 20);
      break;
    }
    default: break;
  }
}

void CUGVScroll::RedrawAfterMove() {
  CUGGridInfo& gi = *m_GI;
  if (!gi.m_paintMode) return;
  bool reset = false;
  if (gi.m_maxTopRow != m_lastMaxTopRow || gi.m_vScrollMode != m_lastScrollMode || gi.m_numLockRows != m_lastNumLockRow) {
    m_lastMaxTopRow = gi.m_maxTopRow;
    m_lastScrollMode = gi.m_vScrollMode;
    m_lastNumLockRow = gi.m_numLockRows;
    reset = true;
    m_multRange = m_multPos = 1.0;
    // Up to 1000 top rows the positions are row numbers, starting at the locked count.
    if (gi.m_maxTopRow <= scaled_range) {
      // Mode 2 holds the thumb at position 1 of a 0..2 range.
      if (gi.m_vScrollMode == 2) {
        SetScrollInfo(0, 2, 0, 1);
      } else {
        if (gi.m_defRowHeight < 1) gi.m_defRowHeight = 1;
        int page = gi.m_gridHeight / gi.m_defRowHeight;
        SetScrollInfo(int(gi.m_numLockRows), int(gi.m_maxTopRow) - 1 + page, page, GetScrollPos());
      }
      Invalidate();
    } else {
      // Example: 50000 top rows give factors 0.02 and 50. Top row 12345 shows at position 246, and
      // position 246 leads back to row 12300.
      m_multRange = double(scaled_range) / double(gi.m_maxTopRow);
      m_multPos = double(gi.m_maxTopRow) / double(scaled_range);
      if (gi.m_vScrollMode == 2) {
        m_multRange = m_multPos = 1.0;
        SetScrollInfo(0, 2, 0, 1);
      } else {
        SetScrollInfo(0, int(scaled_range), 1, GetScrollPos());
      }
    }
  }
  // A reset range forces the thumb to be placed again even if the top row stayed the same.
  if (gi.m_topRow != gi.m_lastTopRow || reset) {
    SetScrollPos(gi.m_vScrollMode == 2 ? 1 : int(double(gi.m_topRow) * m_multRange));
    m_ctrl->OnViewMoved(UG_VSCROLL, gi.m_lastTopRow, gi.m_topRow);
  }
}

void CUGVScroll::HandleScroll(UINT code, int position) {
  prepare_scroll();
  CUGGridInfo& gi = *m_GI;
  // Positions become rows through m_multPos, which is 1 up to 1000 top rows.
  auto row_of = [&](int pos) { return long(double(unsigned(pos)) * m_multPos); };
  switch (code) {
    case SB_LINEUP: m_ctrl->MoveTopRow(UG_LINEUP); break;
    case SB_LINEDOWN: m_ctrl->MoveTopRow(UG_LINEDOWN); break;
    case SB_PAGEUP: m_ctrl->MoveTopRow(UG_PAGEUP); break;
    case SB_PAGEDOWN: m_ctrl->MoveTopRow(UG_PAGEDOWN); break;
    case SB_TOP: m_ctrl->MoveTopRow(UG_TOP); break;
    case SB_BOTTOM: m_ctrl->MoveTopRow(UG_BOTTOM); break;
    case SB_THUMBPOSITION:
      if (gi.m_enableVScrollHints) m_ctrl->m_CUGHint->HideHint();
      m_ctrl->SetTopRow(row_of(position));
      break;
    case SB_THUMBTRACK: {
      if (gi.m_vScrollMode == 1) m_ctrl->SetTopRow(row_of(position));
      m_trackRowPos = row_of(position);
      if (!gi.m_enableVScrollHints) break;
      std::string text;
      m_ctrl->GetVScrollHintText(m_trackRowPos, &text);
      CUGHint& hint = *m_ctrl->m_CUGHint;
      hint.SetHintAlignment(UG_HINT_RIGHT | UG_HINT_VCENTER);
      hint.SetHintText(text, TRUE);
      CPoint mouse = CWnd::GetCursorPos();
      m_ctrl->ScreenToClient(&mouse);
      hint.MoveHintWindow(gi.m_vScrollRect.left - 1, mouse.y, 40);
      break;
    }
    default: break;
  }
  // The side heading repaints after every scroll event, so it follows the rows.
  if (m_ctrl->m_CUGSideHdg->GetSafeHwnd()) m_ctrl->m_CUGSideHdg->Invalidate();
}
