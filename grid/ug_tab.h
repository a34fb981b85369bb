#pragma once
// The sheet tab bar left of the horizontal scroll bar: labelled tabs with ids and
// colours (at most 64), two arrows that scroll them when they do not fit, a click that
// selects a tab and tells the control, and a right edge that sizes the whole strip.
#include <memory>
#include <string>
#include <vector>

#include "grid/ug_section.h"
#include "platform/gdi_object.h"

class CUGTab : public CUGSection {
public:
  CUGTab();
  ~CUGTab() override;

  int AppendTab(const std::string& label, long id);
  int InsertTab(int index, const std::string& label, long id);
  int RemoveTab(long id);
  int RenameTab(long id, const std::string& label);
  int GetTabLabel(long id, std::string* label) const;
  std::string GetTabLabelAt(int index) const;
  long GetTabIdAt(int index) const;
  int FindTab(long id) const;
  int GetTabCount() const { return int(m_tabs.size()); }
  int GetSelectedTab() const { return m_selected; }
  int SetTabTextColor(long id, COLORREF color);
  int SetTabFillColor(long id, COLORREF color);
  int SetSelectedTabTextColor(long id, COLORREF color);
  int SetSelectedTabFillColor(long id, COLORREF color);
  int SetTabFont(CFont* font);
  int SelectTab(long id);
  virtual int SetTabAreaWidth(int width);
  virtual void RepaintAll();

  // The names the control has always used.
  int AddTab(const std::string& label, long id) { return AppendTab(label, id); }
  int DeleteTab(long id) { return RemoveTab(id); }
  int SetCurrentTab(long id) { return SelectTab(id); }
  long GetCurrentTab() const { return GetTabIdAt(m_selected); }
  int SetTabBackColor(long id, COLORREF color) { return SetTabFillColor(id, color); }

  // A tab's width: its label in the font in use plus 10.
  int TabWidth(int index);
  // The tab under a client x, or -1.
  int HitTest(int x);
  // The arrows: five pixels each way.
  void ScrollLeft();
  void ScrollRight();

  void Draw(CDC* dc) override;
  void OnSize(UINT type, int cx, int cy) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnRButtonDown(UINT flags, CPoint point) override;
  // The help messages: the current cell's help context in the tab bar.
  LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override;

  int m_scrollOffset = 0;
  int m_maxScrollOffset = 0;
  int m_arrowWidth;
  int m_inEdge = 0;
  int m_edgeDrag = 0;

private:
  struct tab {
    std::string label;
    int width; // -1 until measured
    long id;
    COLORREF text, fill, selected_text, selected_fill;
  };
  void update_scroll_range();
  int client_width() const;
  CFont* font();
  std::vector<tab> m_tabs;
  int m_selected = 0;
  CFont m_ownFont;
  bool m_ownFontMade = false;
  CFont* m_font = nullptr;
};
