#pragma once
// Cell types an application registers itself: text with a "..." button, a captioned
// text, a scrolling text, a column of radio buttons and a heading with a sort arrow.
#include <string>
#include <vector>

#include "grid/ug_cell_type.h"
#include "platform/gdi_object.h"

constexpr long UGCT_ELLIPSISHIDEBUTTON = 0x200; // the button only on the current cell
constexpr long UGCT_SORTARROWUP = 16;
constexpr long UGCT_SORTARROWDOWN = 32;
constexpr long UGCT_ELLIPSISBUTTONCLICK = 100; // to the control: the button was clicked
constexpr long UGCT_RADIOBUTTONCLICK = 100;    // to the control: parameter the chosen option

class CUGEllipsisType : public CUGCellType {
public:
  CUGEllipsisType();
  std::string GetTypeName() const override { return "Ellipsis Text"; }
  const unsigned char* GetTypeGuid() const override;
  int AdjustEditRect(CRect* rect) override;
  BOOL OnLeftButton(int col, long row, int down, CRect* rect, CPoint* point) override;
  BOOL OnDoubleClick(int, long, CRect*, CPoint*) override { return TRUE; }
  BOOL OnMouseMove(int col, long row, CPoint* point, UINT flags) override;
  void DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) override;
  void MeasureCell(CDC* dc, CSize* size, CUGCell* cell) override;

  int m_btnWidth;
  BOOL m_btnDown = FALSE;
  int m_btnCol = -1;
  long m_btnRow = -1;
  CRect m_btnRect;
};

class CUGLabeledType : public CUGCellType {
public:
  CUGLabeledType();
  std::string GetTypeName() const override { return "Labeled"; }
  const unsigned char* GetTypeGuid() const override;
  int AdjustEditRect(CRect* rect) override;
  void DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) override;
  void MeasureCell(CDC* dc, CSize* size, CUGCell* cell) override;
  int SetLabelFont(int height, int weight, const std::string& face, COLORREF color);

  int m_labelHeight = 12;
  CFont m_labelFont;
  COLORREF m_labelTextColor = RGB(0, 0, 0);

private:
  // Made when first drawn or measured: fonts need the running toolkit.
  CFont* label_font();
  LOGFONT m_labelLogFont;
  bool m_fontStale = true;
};

class CUGMarqueeType : public CUGCellType {
public:
  CUGMarqueeType() { m_canOverLap = FALSE; }
  ~CUGMarqueeType() override;
  std::string GetTypeName() const override { return "Marquee Text"; }
  const unsigned char* GetTypeGuid() const override;
  void DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) override;
  int SetInterval(int ms);
  void StartTimer();
  // One tick: every visible cell of this type moves its text a pixel to the left.
  void TimerProc();

  UINT m_timerId = 0;
  int m_interval = 50;
};

class CUGRadioType : public CUGCellType {
public:
  CUGRadioType() {
    m_canOverLap = FALSE;
    m_canTextEdit = FALSE;
  }
  std::string GetTypeName() const override { return "Radio Button"; }
  const unsigned char* GetTypeGuid() const override;
  BOOL OnLeftButton(int col, long row, int down, CRect* rect, CPoint* point) override;
  BOOL OnChar(int col, long row, UINT* key) override;
  void DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) override;
  void MeasureCell(CDC* dc, CSize* size, CUGCell* cell) override;
  // The options: the label's lines that end in a newline.
  static std::vector<std::string> Options(const CUGCell* cell);
  int LineHeight(CUGCell* cell) const;

private:
  CUGCell m_cell;
};

class CUGSortArrowType : public CUGCellType {
public:
  CUGSortArrowType();
  std::string GetTypeName() const override { return "Sort Arrow"; }
  const unsigned char* GetTypeGuid() const override;
  void DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) override;
  void MeasureCell(CDC* dc, CSize* size, CUGCell* cell) override;
  // The strip at the right edge that holds the arrow.
  CRect ArrowStrip(const CRect& rect) const;

  int m_arrowWidth;
};
