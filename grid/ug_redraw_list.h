#pragma once
// Cell ranges due for repainting, with a bounding box that rejects most cells at
// once, and the cells drawn in the current pass (a joined range is drawn once).
#include <vector>

class CUGRedrawList {
public:
  void AddRange(int startCol, long startRow, int endCol, long endRow);
  void AddCell(int col, long row) { AddRange(col, row, col, row); }
  void ExtendFirstRange(int startCol, long startRow, int endCol, long endRow);
  int NeedsRedraw(int col, long row) const;
  void MarkDrawn(int col, long row) { m_drawn.push_back({col, row}); }
  int IsDrawn(int col, long row) const;
  void Clear();
  int GetBounds(int* startCol, long* startRow, int* endCol, long* endRow) const;
  bool IsEmpty() const { return m_ranges.empty(); }

private:
  struct range { int startCol; long startRow; int endCol; long endRow; };
  struct cell { int col; long row; };
  std::vector<range> m_ranges;
  std::vector<cell> m_drawn;
  range m_box{0, 0, 0, 0};
};
