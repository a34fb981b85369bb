#pragma once
// The heading sections and the corner button: they draw their heading cells
// through the cell types, from the heading default cell and the data source.
#include "platform/dc.h"
#include "platform/wnd.h"

class CUGCtrl;
struct CUGGridInfo;

class CUGHeading : public CWnd {
public:
  virtual void Draw(CDC* dc) = 0;
  void OnPaint() override;
  void Update() { Invalidate(); UpdateWindow(); }
  CUGCtrl* m_ctrl = nullptr;
  CUGGridInfo* m_GI = nullptr;
};

// Column headings above the cells: rows -1 (nearest the cells) to -n.
class CUGTopHdg : public CUGHeading {
public:
  void Draw(CDC* dc) override;
  int GetCellRect(int col, long row, CRect* rect) const;
};

// Row headings left of the cells: columns -1 (nearest the cells) to -m.
class CUGSideHdg : public CUGHeading {
public:
  void Draw(CDC* dc) override;
  int GetCellRect(int col, long row, CRect* rect) const;
};

class CUGCnrBtn : public CUGHeading {
public:
  void Draw(CDC* dc) override;
};
