#pragma once
// The heading sections and the corner button: they draw their heading cells through
// the cell types, let the user size columns, rows and the headings by dragging the
// borders, pass clicks on heading cells on, and (top heading) move columns.
#include "grid/ug_section.h"

class CUGCell;

// What the headings share: a sizing zone under the mouse and a drag that sizes it.
class CUGHeading : public CUGSection {
public:
  void Update(); // the outermost heading row (column) takes what the others leave
  void OnMouseMove(UINT flags, CPoint point) override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;
  void OnRButtonDown(UINT flags, CPoint point) override;
  void OnRButtonUp(UINT flags, CPoint point) override;
  // The heading cell under a client point: 0, or 1 with column and row -1.
  virtual int HitTestCell(CPoint point, int* col, long* row, CRect* rect) const = 0;
  // The help messages: the heading cell under the point or the request's mouse position.
  LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override;

  int m_sizingPress = 0;
  int m_inZone = 0;
  int m_sizingKind = 0; // 0 across (column widths), 1 down (row heights)
  long m_sizingIndex = 0;
  int m_startSize = 0;
  int m_startPos = 0;
  int m_startHeadingSize = 0;
  long m_rowsAbove = 0;

protected:
  virtual int section() const = 0;
  // Looks for a sizing zone at the point; true when one was found (and stored).
  virtual bool find_zone(CPoint point) = 0;
  virtual void size_to(CPoint point) = 0;
  virtual void end_sizing() = 0;
  virtual void notify_button(bool left, int col, long row, int down, CRect* rect, CPoint* point, BOOL processed) = 0;
  virtual void notify_double_click(int col, long row, CRect* rect, CPoint* point, BOOL processed) = 0;
  virtual void on_left_press_cell(int) {}
  virtual void on_left_release() {}
  virtual void on_drag(CPoint) {}
  virtual bool double_click_in_zone(CPoint) { return false; }
  void focus_cell_area();
  void set_marker(const CRect& marker);
};

// Column headings above the cells: rows -1 (nearest the cells) to -n.
class CUGTopHdg : public CUGHeading {
public:
  void Draw(CDC* dc) override;
  // Repaints only when the left column changed: a row move leaves the column headings as they are.
  void RedrawAfterMove();
  int GetHeadingRowHeight(long row) const;
  int GetCellRect(int col, long row, CRect* rect) const;
  int HitTestCell(CPoint point, int* col, long* row, CRect* rect) const override;
  void OnTimer(UINT id) override;
  int m_dragCol = -1;
  int m_dropCol = -1;
  int m_scrollDir = 0; // -1 or 1 while a dragged column scrolls the view from beyond an end

protected:
  int section() const override { return 2; }
  bool find_zone(CPoint point) override;
  void size_to(CPoint point) override;
  void end_sizing() override;
  void notify_button(bool left, int col, long row, int down, CRect* rect, CPoint* point, BOOL processed) override;
  void notify_double_click(int col, long row, CRect* rect, CPoint* point, BOOL processed) override;
  void on_left_press_cell(int col) override;
  void on_left_release() override;
  void on_drag(CPoint point) override;
  bool double_click_in_zone(CPoint point) override;

private:
  void stop_scrolling();
};

// Row headings left of the cells: columns -1 (nearest the cells) to -m.
class CUGSideHdg : public CUGHeading {
public:
  void Draw(CDC* dc) override;
  // Repaints only when the top row or the current row changed.
  void RedrawAfterMove();
  int GetHeadingColWidth(int col) const;
  int GetCellRect(int col, long row, CRect* rect) const;
  int HitTestCell(CPoint point, int* col, long* row, CRect* rect) const override;

protected:
  int section() const override { return 3; }
  bool find_zone(CPoint point) override;
  void size_to(CPoint point) override;
  void end_sizing() override;
  void notify_button(bool left, int col, long row, int down, CRect* rect, CPoint* point, BOOL processed) override;
  void notify_double_click(int col, long row, CRect* rect, CPoint* point, BOOL processed) override;
};

// The corner where the headings meet: it reports clicks, opens the popup menu, shows
// a tip and lets its right and bottom edges size the side heading and the top heading.
class CUGCnrBtn : public CUGSection {
public:
  void Draw(CDC* dc) override;
  void Moved() {} // a move never changes the corner
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;
  void OnRButtonDown(UINT flags, CPoint point) override;
  void OnRButtonUp(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  // The cursor the corner shows at present (sizing offered or the arrow).
  HCURSOR CurrentCursor() const;
  // The help messages: the corner cell (-1, -1).
  LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override;

  int m_isSizing = 0;     // a drag of an edge is in progress
  int m_canSize = 0;      // the mouse rests on an edge that may be dragged
  int m_sizingHeight = 0; // the bottom edge: the top heading's height
  int m_sizingWidth = 0;  // the right edge: the side heading's width

private:
  CRect client() const;
};
