#pragma once
// The drop-list cell type: the cell's text with a button at the right edge; the button,
// a double click on it, Enter or Ctrl+Down open a list of the choices under the cell.
// The choices are the cell's label, one per line, each ending with a line feed.
#include <string>
#include <vector>

#include "grid/ug_cell_type.h"
#include "grid/ug_lst_box.h"

// Cell-type events of the drop list (through the control's OnCellTypeEvent).
enum ug_drop_list_event {
  UGCT_DROPLISTSTART = 100,      // the list is about to open; parameter: std::vector<std::string>* of choices
  UGCT_DROPLISTSELECT = 101,     // right after the choice; parameter: std::string* of the chosen text
  UGCT_DROPLISTSELECTEX = 102,   // a choice was taken; parameter: its index
  UGCT_DROPLISTPOSTSELECT = 103, // the text was stored; parameter: std::string* of the text
};
constexpr long UGCT_DROPLISTHIDEBUTTON = 0x200; // the button only on the current cell

class CUGDropListType : public CUGCellType {
public:
  CUGDropListType();
  ~CUGDropListType() override;
  std::string GetTypeName() const override { return "DropList"; }
  const unsigned char* GetTypeGuid() const override;
  int AdjustEditRect(CRect* rect) override;
  BOOL OnLeftButton(int col, long row, int down, CRect* rect, CPoint* point) override;
  BOOL OnDoubleClick(int col, long row, CRect* rect, CPoint* point) override;
  BOOL OnKeyDown(int col, long row, UINT* key) override;
  BOOL OnChar(int col, long row, UINT* key) override;
  BOOL OnMouseMove(int col, long row, CPoint* point, UINT flags) override;
  void DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) override;
  void OnCellLeft(int col, long row, CUGCell* cell) override;
  void MeasureCell(CDC* dc, CSize* size, CUGCell* cell) override;

  int ShowDropList();
  int GetListWidth(const std::vector<std::string>& choices);
  // The choices of a label: one per line feed; text after the last one is no choice.
  static std::vector<std::string> SplitChoices(const char* label);

  CPen m_pen;
  CBrush m_brush;
  int m_btnWidth;
  int m_btnDown = 0;
  CRect m_btnRect;
  int m_btnCol = -1;
  long m_btnRow = -1;
  CUGLstBox m_listBox;
  CFont* m_listFont = nullptr; // the font of the list last opened (null: the toolkit's)
};
