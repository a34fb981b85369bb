/*
 * Declares the base cell type that the control calls to draw, print and measure each cell and to
 * pass on mouse, key and layout events. Input hooks return FALSE or 0 and do nothing unless a
 * subclass overrides them. A type is usable once the control's AddCellType has set its index and
 * control. It reads its layout settings, fonts and pens from the control and falls back to fixed
 * values when none is attached. The public flags are read while drawing, so changing them affects
 * the next paint.
 */
#pragma once
// The cell-type base: draws a cell's background, borders, bitmap and text (with
// text running on into empty neighbours), measures it, and leaves input to the
// control. It is itself the normal cell type, index 0.
#include <array>
#include <string>

#include "grid/ugcell.h"
#include "platform/dc.h"

// Only a pointer to the control is held, so a forward declaration is enough.
class CUGCtrl;

// Cell type style bits the base reads.
enum ug_cell_type_style : long {
  // The bits are tested independently; when multiline and ellipsis are both set, DrawCellText uses
  // multiline.
  UGCT_NORMALSINGLELINE = 1,
  UGCT_NORMALMULTILINE = 2,
  UGCT_NORMALELLIPSIS = 4,
  // Makes one cell show its label instead of its text, the same choice SetDrawLabel makes for
  // every cell of the type.
  UGCT_NORMALLABELTEXT = 8,
  // Drawn as fixed grey text on the cell's normal background, whatever the selection.
  UGCT_DISABLED = 0x4000,
};

// Registered types are held by pointer in the control's list; the control does not delete them.
class CUGCellType {
public:
  CUGCellType() = default;
  virtual ~CUGCellType() = default;

  virtual int DrawCellBitmap(CDC* dc, CBitmap* bitmap, CRect* rect, COLORREF backColor);
  virtual void DrawCellBorder(CDC* dc, CRect* rect, CRect* outRect, CUGCell* cell);
  virtual void DrawCellText(CDC* dc, CRect* rect, int offset, int col, long row, CUGCell* cell, int selected, int current);
  virtual void DrawCellBackground(CDC* dc, CRect* rect, COLORREF color, long row, int col, CUGCell* cell, BOOL current,
                                  BOOL selected);
  virtual int FindOverflowSource(CDC* dc, int col, long row, int* sourceCol, CUGCell* sourceCell);
  // Returns the name as a new string each time; subclasses give their own.
  virtual std::string GetTypeName() const { return "Normal Cell Type (default)"; }
  virtual const unsigned char* GetTypeGuid() const;
  virtual int AdjustEditRect(CRect*) { return 0; }
  virtual BOOL OnLeftButton(int, long, int, CRect*, CPoint*) { return FALSE; }
  virtual BOOL OnRightButton(int, long, int, CRect*, CPoint*) { return FALSE; }
  virtual BOOL OnDoubleClick(int, long, CRect*, CPoint*) { return FALSE; }
  virtual BOOL OnKeyDown(int, long, UINT*) { return FALSE; }
  virtual BOOL OnKeyUp(int, long, UINT*) { return FALSE; }
  virtual BOOL OnChar(int, long, UINT*) { return FALSE; }
  virtual BOOL OnMouseMove(int, long, CPoint*, UINT) { return FALSE; }
  virtual void DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current);
  virtual int DrawCellFocus(CDC*, CRect*, int, long) { return 0; }
  virtual void DrawPrintedCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current);
  virtual void PrintCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell);
  virtual void OnCellEntered(int, long, CUGCell*) {}
  virtual void OnCellLeft(int, long, CUGCell*) {}
  virtual void OnColWidthChanged(int, long, int*) {}
  virtual void OnColWidthChanging(int, long, int*) {}
  virtual void OnRowHeightChanged(int, long, int*) {}
  virtual void OnRowHeightChanging(int, long, int*) {}
  virtual void MeasureCell(CDC* dc, CSize* size, CUGCell* cell);
  virtual void OnViewChanged(int, long, CUGCell*) {}
  virtual int OnSysColorChange() { return 0; }
  virtual LRESULT OnTypeMessage(LPARAM) { return 0; }
  // Passes the type's event to the control together with the cell it concerns; returns TRUE when
  // no control is attached.
  virtual BOOL NotifyControl(int typeIndex, int col, long row, long msg, long param);

  // Set by AddCellType to the type's position in the control's list.
  void SetIndex(int index) { m_index = index; }
  int GetIndex() const { return m_index; }
  void SetControl(CUGCtrl* ctrl) { m_ctrl = ctrl; }
  // Makes cell_string return labels for every cell drawn by this type.
  int SetDrawLabel(BOOL flag) { m_drawLabel = flag; return 0; }
  int SetEditable(BOOL flag) { m_canTextEdit = flag != 0; return 0; }
  BOOL IsEditable() const { return m_canTextEdit; }
  // Decides whether this type lets a cell's text run into empty cells on its right.
  BOOL CanOverflow(const CUGCell* cell) const;

  // Rewritten from each cell at the start of DrawCell.
  unsigned char m_useVisualStyles = 1;
  BOOL m_canTextEdit = TRUE;
  BOOL m_drawLabel = FALSE;
  // The last condition CanOverflow checks; clearing it stops spill-over for every cell of this
  // type.
  BOOL m_canOverLap = TRUE;
  // Null until the type is registered; drawing then uses a 4-pixel margin, a 1-pixel 3D depth and
  // black pens.
  CUGCtrl* m_ctrl = nullptr;
  int m_index = 0;
  // FindOverflowSource sets this back to 1.
  double m_printScale = 1.0;

protected:
  // Text position and the text itself, shared by the plain and the themed output.
  std::string cell_string(CUGCell* cell) const;
};
