#pragma once
// The check box and arrow cell types every control registers (indices 2 and 3).
#include "grid/ug_cell_type.h"
#include "platform/gdi_object.h"

// The indices every control gives its built-in types.
enum ug_builtin_type_index { UGCT_NORMAL = 0, UGCT_DROPLIST = 1, UGCT_CHECKBOX = 2, UGCT_ARROW = 3 };
// Check box style bits.
enum ug_check_box_style : long {
  UGCT_CHECKBOX3DRECESS = 0x100,
  UGCT_CHECKBOX3DRAISED = 0x200,
  UGCT_CHECKBOXROUND = 0x400,
  UGCT_CHECKBOXUSEALIGN = 0x800,
  UGCT_CHECKBOXCHECKMARK = 0x1000,
  UGCT_CHECKBOX3STATE = 0x2000,
};
// Arrow styles, tested in this order.
enum ug_arrow_style : long { UGCT_ARROWRIGHT = 16, UGCT_ARROWLEFT = 32, UGCT_ARROWDRIGHT = 64, UGCT_ARROWDLEFT = 128 };
// The check box's event to the control: the new value is the parameter.
constexpr long UGCT_CHECKBOXSET = 53;

// A cell's number as a two- or three-state box with its label as the caption.
class CUGCheckBoxType : public CUGCellType {
public:
  CUGCheckBoxType();
  std::string GetTypeName() const override { return "CheckBox"; }
  const unsigned char* GetTypeGuid() const override;
  BOOL OnLeftButton(int col, long row, int down, CRect* rect, CPoint* point) override;
  BOOL OnDoubleClick(int col, long row, CRect* rect, CPoint* point) override;
  BOOL OnChar(int col, long row, UINT* key) override;
  void DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) override;
  void MeasureCell(CDC* dc, CSize* size, CUGCell* cell) override;
  int OnSysColorChange() override;

  // The box inside a cell rectangle (shared by drawing and hit testing); scale 1 on screen.
  static CRect BoxRect(const CRect& cell, long style, short alignment, double scale = 1.0);

private:
  int toggle(int col, long row, CUGCell* cell);
  void make_tools();
  CPen m_shadowPen, m_lightPen, m_facePen;
  CBrush m_hatchBrush;
  CUGCell m_cell;
};

// One or two small arrows in a cell, typically a heading; no input.
class CUGArrowType : public CUGCellType {
public:
  CUGArrowType() { m_canTextEdit = FALSE; }
  std::string GetTypeName() const override { return "Side Arrows"; }
  const unsigned char* GetTypeGuid() const override;
  void DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) override;
  void MeasureCell(CDC* dc, CSize* size, CUGCell* cell) override;
};
