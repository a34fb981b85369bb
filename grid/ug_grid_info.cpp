/*
 * Sets up one sheet's settings. Scroll bar sizes come from the system. The default data source is
 * the sheet's own in-memory store, which the sheet owns. Headings default to a raised, centred
 * button-face look.
 */
#include "grid/ug_grid_info.h"

CUGGridInfo::CUGGridInfo()
    : m_vScrollWidth(GetSystemMetrics(SM_CXVSCROLL)),
      m_hScrollHeight(GetSystemMetrics(SM_CYHSCROLL)),
      m_CUGMem(std::make_unique<CUGMem>()),
      m_multiSelect(std::make_unique<CUGMultiSelect>()),
      m_reservedList(std::make_unique<CUGPtrList>()) {
  m_defDataSource = m_CUGMem.get();
  m_hdgDefaults.SetBackColor(GetSysColor(COLOR_BTNFACE));
  m_hdgDefaults.SetBorder(UG_BDR_RAISED);
  m_hdgDefaults.SetAlignment(UG_ALIGNCENTER | UG_ALIGNVCENTER);
  m_hdgDefaults.SetVisualStyleKind(XPCellTypeHeading);
}

CUGGridInfo::~CUGGridInfo() = default;
