#pragma once
// The grid's scroll bars: they keep range, page and thumb in step with the current
// sheet, turn scroll actions into view moves, and show a hint beside a dragged thumb.
#include "platform/dc.h"
#include "platform/scroll_bar.h"

class CUGCtrl;
struct CUGGridInfo;

class CUGScrollBar : public CScrollBar {
public:
  // Brings range, page and position up to date after a view move.
  virtual void RedrawAfterMove() = 0;
  void RepaintAll() { RedrawAfterMove(); }
  virtual void HandleScroll(UINT code, int position) = 0;
  void OnScrollCode(UINT code, int position) override { HandleScroll(code, position); }
  void OnRButtonDown(UINT flags, CPoint point) override;
  // The help messages: the current cell's help context in the bar.
  LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override;
  // The bar as a picture (off-screen drawings of the whole control).
  void Draw(CDC* dc);
  CUGCtrl* m_ctrl = nullptr;
  CUGGridInfo* m_GI = nullptr;

protected:
  virtual int section() const = 0;
  void prepare_scroll();
};

class CUGHScroll : public CUGScrollBar {
public:
  void RedrawAfterMove() override;
  void HandleScroll(UINT code, int position) override;
  int m_lastMaxLeftCol = -1;
  int m_lastNumLockCols = -1;
  int m_trackColPos = 0;

protected:
  int section() const override { return 5; }
};

class CUGVScroll : public CUGScrollBar {
public:
  void RedrawAfterMove() override;
  void HandleScroll(UINT code, int position) override;
  double m_multRange = 1.0; // position from row
  double m_multPos = 1.0;   // row from position
  long m_lastMaxTopRow = -2;
  int m_lastScrollMode = -2;
  long m_lastNumLockRow = -2;
  long m_trackRowPos = 0;

protected:
  int section() const override { return 6; }
};
