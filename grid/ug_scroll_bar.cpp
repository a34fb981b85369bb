#include "grid/ug_scroll_bar.h"

#include "grid/ug_ctrl.h"
#include "grid/ug_grid_info.h"

// A track in the button face with a raised thumb sized to the part of the sheet in view.
void CUGScrollBar::Draw(CDC* dc) {
  const CUGGridInfo& gi = *m_GI;
  const CRect& area = m_vertical ? gi.m_vScrollRect : gi.m_hScrollRect;
  CRect client(0, 0, area.Width(), area.Height());
  if (client.IsRectEmpty()) return;
  dc->FillSolidRect(client, GetSysColor(COLOR_BTNFACE));
  long total = m_vertical ? gi.m_numberRows - gi.m_numLockRows : gi.m_numberCols - gi.m_numLockCols;
  long first = m_vertical ? gi.m_topRow - gi.m_numLockRows : gi.m_leftCol - gi.m_numLockCols;
  long last_first = m_vertical ? gi.m_maxTopRow - gi.m_numLockRows : gi.m_maxLeftCol - gi.m_numLockCols;
  if (total <= 0) return;
  int track = m_vertical ? client.Height() : client.Width();
  long shown = std::max(1L, total - last_first);
  int thumb = int(std::max(8L, track * shown / total));
  thumb = std::min(thumb, track);
  int pos = last_first > 0 ? int((track - thumb) * first / last_first) : 0;
  CRect r = m_vertical ? CRect(1, pos, client.right - 1, pos + thumb) : CRect(pos, 1, pos + thumb, client.bottom - 1);
  dc->FillSolidRect(r, GetSysColor(COLOR_BTNSHADOW));
}
