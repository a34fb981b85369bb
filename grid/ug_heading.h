#pragma once
// The heading sections and the corner button: they draw their heading cells
// through the cell types, from the heading default cell and the data source.
#include "grid/ug_section.h"

// Column headings above the cells: rows -1 (nearest the cells) to -n.
class CUGTopHdg : public CUGSection {
public:
  void Draw(CDC* dc) override;
  int GetCellRect(int col, long row, CRect* rect) const;
};

// Row headings left of the cells: columns -1 (nearest the cells) to -m.
class CUGSideHdg : public CUGSection {
public:
  void Draw(CDC* dc) override;
  int GetCellRect(int col, long row, CRect* rect) const;
};

class CUGCnrBtn : public CUGSection {
public:
  void Draw(CDC* dc) override;
};
