#include "grid/ug_section.h"

#include "grid/ug_grid_info.h"

void CUGSection::OnPaint() {
  CPaintDC dc(this);
  if (!m_GI || !m_GI->m_paintMode) return; // sections paint nothing while painting is off
  Draw(&dc);
}
