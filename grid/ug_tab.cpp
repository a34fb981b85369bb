#include "grid/ug_tab.h"

#include "grid/ug_ctrl.h"
#include "grid/ug_grid_info.h"

namespace {
constexpr int max_tabs = 64;
}

CUGTab::tab* CUGTab::find(long id) {
  for (auto& t : m_tabs)
    if (t.id == id) return &t;
  return nullptr;
}

int CUGTab::AddTab(const std::string& label, long id) { return InsertTab(int(m_tabs.size()), label, id); }

int CUGTab::InsertTab(int pos, const std::string& label, long id) {
  if (int(m_tabs.size()) >= max_tabs || pos < 0 || pos > int(m_tabs.size())) return 1;
  m_tabs.insert(m_tabs.begin() + pos, tab{label, id, RGB(0, 0, 0), RGB(255, 255, 255)});
  if (m_currentTab < 0) m_currentTab = id;
  Invalidate();
  return 0;
}

int CUGTab::DeleteTab(long id) {
  for (size_t i = 0; i < m_tabs.size(); ++i) {
    if (m_tabs[i].id != id) continue;
    m_tabs.erase(m_tabs.begin() + long(i));
    if (m_currentTab == id) m_currentTab = m_tabs.empty() ? -1 : m_tabs.front().id;
    Invalidate();
    return 0;
  }
  return 1;
}

int CUGTab::SetCurrentTab(long id) {
  if (!find(id)) return 1;
  m_currentTab = id;
  Invalidate();
  return 0;
}

int CUGTab::SetTabTextColor(long id, COLORREF color) {
  tab* t = find(id);
  if (!t) return 1;
  t->text = color;
  return 0;
}

int CUGTab::SetTabBackColor(long id, COLORREF color) {
  tab* t = find(id);
  if (!t) return 1;
  t->back = color;
  return 0;
}

void CUGTab::Draw(CDC* dc) {
  CRect client(0, 0, m_GI->m_tabRect.Width(), m_GI->m_tabRect.Height());
  if (client.IsRectEmpty()) return;
  dc->FillSolidRect(client, GetSysColor(COLOR_BTNFACE));
  int x = 0;
  CPen frame(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  for (const auto& t : m_tabs) {
    int w = dc->GetTextExtent(t.label).cx + 12;
    CRect r(x, 0, x + w, client.bottom);
    dc->FillSolidRect(r, t.id == m_currentTab ? t.back : GetSysColor(COLOR_BTNFACE));
    dc->SelectObject(&frame);
    dc->MoveTo(r.right - 1, r.top);
    dc->LineTo(r.right - 1, r.bottom);
    dc->SetTextColor(t.text);
    dc->SetBkMode(TRANSPARENT);
    dc->ExtTextOut(x + 6, (client.Height() - dc->GetTextHeight()) / 2, ETO_CLIPPED, &r, t.label);
    x += w;
  }
}
