#pragma once
// The cell area: paints the visible cells of the current sheet through their cell
// types, marks the current cell, and repaints only what a move changed.
#include "grid/ug_redraw_list.h"
#include "platform/dc.h"
#include "platform/wnd.h"

class CUGCtrl;
struct CUGGridInfo;

class CUGGrid : public CWnd {
public:
  CUGGrid();
  ~CUGGrid() override;

  void DrawCells(CDC* dc, CDC* memoryDc);
  void PaintRect(const CRect& rect);
  void RedrawCell(int col, long row);
  void RedrawRow(long row);
  void RedrawCol(int col);
  void RedrawRange(int startCol, long startRow, int endCol, long endRow);
  void RedrawAfterMove();
  void RepaintAll();
  void SkipFocusRectOnce() { m_skipFocusOnce = 1; }
  int SetDoubleBuffering(int mode);
  void AddDrawHint(int col, long row) { m_redrawList.AddCell(col, row); }
  void AddDrawHint(int startCol, long startRow, int endCol, long endRow) {
    m_redrawList.AddRange(startCol, startRow, endCol, endRow);
  }
  // The print path: every cell into the given context, without double buffering.
  void Print(CDC* dc);

  void OnPaint() override;
  void OnSize(UINT type, int cx, int cy) override;
  void OnSetFocus(CWnd* old) override;
  void OnKillFocus(CWnd* next) override;
  // Input (ug_grid_input.cpp).
  void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
  void OnKeyUp(UINT key, UINT repeat, UINT flags) override;
  void OnChar(UINT key, UINT repeat, UINT flags) override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;
  void OnRButtonDown(UINT flags, CPoint point) override;
  void OnRButtonUp(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override;
  void OnCaptureLost() override;
  // The desktop's look changed: the visual-style layer lets its theme handles go.
  void OnSysColorChange() override;
  // The help messages: the cell under the point, or the current cell for F1.
  LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override;

  int m_buttonDown = 0;
  CUGCtrl* m_ctrl = nullptr;
  CUGGridInfo* m_GI = nullptr;
  CUGRedrawList m_redrawList;
  std::unique_ptr<CBitmapDC> m_offscreen;
  int m_doubleBufferMode = 0;
  int m_keyRepeatCount = 0;
  int m_hasFocus = 0;
  int m_cellTypeCapture = 0;
  int m_skipFocusOnce = 0;

private:
  // The cell under a point with its rectangle; column and row -1 on no cell.
  bool hit(CPoint point, int* col, long* row, CRect* rect) const;
  void drag_to(CPoint point, UINT flags);
  void button_up(bool left, CPoint point);
};
