/*
 * Declares the selection object that the control feeds with clicks, key moves and drags, and asks
 * per cell, row or column while drawing. Attach links it to the control and the grid info. Until
 * then it paints nothing, sends no notices, and row blocks reach only column 0.
 */
#pragma once
// The selection of one sheet: rectangular blocks in creation order; a later block
// decides over an earlier one (a deselecting block punches a hole).
#include <vector>

class CUGCtrl;
struct CUGGridInfo;

// OFF, CELL and ROW are plain values, and FIRSTDECIDES is a bit added to them. Tests therefore use
// & everywhere except where plain row mode is compared exactly.
enum ug_select_mode { UG_MULTISELECT_OFF = 0, UG_MULTISELECT_CELL = 1, UG_MULTISELECT_ROW = 2, UG_MULTISELECT_FIRSTDECIDES = 0x10 };

class CUGMultiSelect {
public:
  CUGMultiSelect() = default;
  virtual ~CUGMultiSelect() { ClearAll(); }

  virtual int ClearAll();
  virtual int StartBlock(int col, long row);
  virtual int EndBlock(int col, long row);
  virtual int OnLeftClick(int col, long row, unsigned flags);
  virtual int OnRightClick(int col, long row, unsigned flags);
  virtual int OnKeyMove(int col, long row);
  virtual int OnDragMove(int col, long row, unsigned flags);
  virtual int ToggleCell(int col, long row);
  virtual int GetOrigin(int* col, long* row) const;
  virtual int GetCurrentBlock(int* left, long* top, int* right, long* bottom) const;
  virtual int GetTotalRange(int* left, long* top, int* right, long* bottom) const;
  virtual int GetNumberBlocks() const { return int(m_blocks.size()); }
  virtual int IsSelected(int col, long row, int* block = nullptr) const;
  virtual int IsColSelected(int col) const;
  virtual int IsRowSelected(long row) const;
  virtual int SetSelectMode(int mode);
  virtual int GetSelectMode() const { return m_mode; }
  virtual int EnumFirstSelected(int* col, long* row);
  virtual int EnumNextSelected(int* col, long* row);
  virtual int EnumFirstBlock(int* left, long* top, int* right, long* bottom);
  virtual int EnumNextBlock(int* left, long* top, int* right, long* bottom);

  void AddTotalRangeToRedraw();
  void Attach(CUGCtrl* ctrl, CUGGridInfo* gi) { m_ctrl = ctrl; m_GI = gi; }

private:
  // start is the corner where the block began and end is the moving one. left..bottom hold the
  // same rectangle in order, widened to all columns in row mode. A state of 1 selects and 0
  // deselects.
  struct block {
    int startCol, endCol;
    long startRow, endRow;
    int left, right;
    long top, bottom;
    int state;
  };
  void notify(const block& b) const;
  int column_count() const;
  // Shift or Ctrl held at this moment, as the control sees the keyboard.
  bool key_down(int vk) const;

  std::vector<block> m_blocks;
  int m_currentBlock = -1;
  int m_mode = 0;
  int m_justStarted = 0;
  // The cell enumeration's scan box and the next cell it will test.
  int m_enumLeft = 0, m_enumRight = 0, m_enumCol = 0;
  long m_enumTop = 0, m_enumBottom = 0, m_enumRow = 0;
  bool m_enumActive = false;
  int m_enumBlock = 0;
  CUGCtrl* m_ctrl = nullptr;
  CUGGridInfo* m_GI = nullptr;
  int m_lastCol = -1;
  long m_lastRow = -1;
  int m_originCol = 0;
  long m_originRow = 0;
};
