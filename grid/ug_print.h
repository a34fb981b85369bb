#pragma once
// The grid's print object: measures the printer, splits a range of cells into pages
// without cutting a column or row (unless one alone is larger than a page) and prints
// a page through the cell types.
#include <vector>

#include "platform/dc.h"

class CUGCtrl;
struct CUGGridInfo;

enum ug_print_option {
  UG_PRINT_TOPHEADING = 1,
  UG_PRINT_SIDEHEADING = 2,
  UG_PRINT_LEFTMARGIN = 3,
  UG_PRINT_TOPMARGIN = 4,
  UG_PRINT_RIGHTMARGIN = 5,
  UG_PRINT_BOTTOMMARGIN = 6,
  UG_PRINT_FRAME = 10,
};

class CUGPrint {
public:
  struct page {
    int number, first_col, last_col;
    long first_row, last_row;
  };
  // The printer as PrintInit reads it: pixels and millimetres across and down.
  struct printer_metrics {
    double hr, vr, hs, vs;
  };

  int PrintInit(CDC* dc, CDC* screen, int startCol, long startRow, int endCol, long endRow);
  // The layout alone, from the printer's metrics.
  int Layout(const printer_metrics& m, bool fixedMapping, int startCol, long startRow, int endCol, long endRow);
  int PrintPage(CDC* dc, int pageNumber);
  int SetPrintOption(int option, int value);
  int GetPrintOption(int option, int* value) const;
  int SetPrintScale(int scale);
  double GetDeviceScale(const CDC* dc) const { return dc && dc->IsPrinting() ? m_vScale : 1.0; }
  int GetPage(int number, int* firstCol, int* lastCol, long* firstRow, long* lastRow) const;

  int m_pagesWide = 0, m_pagesHigh = 0;
  float m_vScale = 1, m_hScale = 1;
  int m_printLeft = 0, m_printTop = 0, m_printRight = 0, m_printBottom = 0, m_pageWidth = 0, m_pageHeight = 0;
  int m_mapFactor = 7;
  int m_fixedMapping = 0;
  int m_scale = 100;
  int m_marginLeft = 25, m_marginTop = 25, m_marginRight = 25, m_marginBottom = 25;
  int m_frame = 1;
  int m_printTopHeading = 0, m_printSideHeading = 0;
  CUGCtrl* m_ctrl = nullptr;
  CUGGridInfo* m_GI = nullptr;

private:
  void set_page(int number, int firstCol, int lastCol, long firstRow, long lastRow);
  void print_cell(CDC* dc, const CRect& rect, int col, long row);
  // Whether a cell lies in a joined range: its origin and its last cell.
  bool joined_part(int col, long row, int* originCol, long* originRow, int* lastCol, long* lastRow) const;
  std::vector<page> m_pages;
};
