#pragma once
// The sheet tab bar: labelled tabs with ids and colours; at most 64.
#include <string>
#include <vector>

#include "grid/ug_section.h"

class CUGTab : public CUGSection {
public:
  int AddTab(const std::string& label, long id);
  int InsertTab(int pos, const std::string& label, long id);
  int DeleteTab(long id);
  int SetCurrentTab(long id);
  long GetCurrentTab() const { return m_currentTab; }
  int SetTabTextColor(long id, COLORREF color);
  int SetTabBackColor(long id, COLORREF color);
  int GetTabCount() const { return int(m_tabs.size()); }
  void Draw(CDC* dc) override;

private:
  struct tab {
    std::string label;
    long id;
    COLORREF text;
    COLORREF back;
  };
  tab* find(long id);
  std::vector<tab> m_tabs;
  long m_currentTab = -1;
};
