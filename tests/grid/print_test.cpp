// Printing: the page layout from the printer's metrics, and whole pages printed through
// the toolkit's printing framework into a PostScript file.
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "grid/ug_builtin_cell_types.h"
#include "grid/ug_ctrl.h"
#include "locale_fixture.h"
#include "pixels.h"
#include "platform/gui_session.h"
#include "platform/print.h"

namespace {
// Wires a CUGPrint straight to a 20-column, 200-row grid, so Layout and GetPage run without any
// device context.
class PrintLayout : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    grid.SetColCount(20, FALSE);
    grid.SetRowCount(200, FALSE);
    print.m_ctrl = &grid;
    print.m_GI = grid.m_GI;
  }
  // Formats GetPage's column and row range as "c0-c1 r0-r1", or gives "none" when GetPage returns
  // nonzero.
  std::string page(int n) {
    int c0, c1;
    long r0, r1;
    if (print.GetPage(n, &c0, &c1, &r0, &r1) != 0) return "none";
    return std::to_string(c0) + "-" + std::to_string(c1) + " " + std::to_string(r0) + "-" + std::to_string(r1);
  }
  CUGCtrl grid;
  CUGPrint print;
  const CUGPrint::printer_metrics a4{4800, 6786, 210, 297}; // about 580 dpi
};

TEST_F(PrintLayout, MappingAndPrintableWidth) {
  // Layout returns the number of pages it produced; 0 means nothing could be laid out.
  ASSERT_GT(print.Layout(a4, false, 0, 0, 19, 199), 0);
  EXPECT_EQ(print.m_mapFactor, 10);
  EXPECT_EQ(print.m_pageWidth, 480);
  // 606 screen pixels across: eight columns of 75 fit, the ninth starts the next page.
  // 933 screen pixels down: 46 rows of 20.
  EXPECT_EQ(page(1), "0-7 0-45");
  EXPECT_EQ(page(2), "8-15 0-45");
  EXPECT_EQ(page(3), "16-19 0-45");
  // Pages are numbered across first: with m_pagesWide at 3, pages 1 to 3 hold rows 0-45, and page
  // 4 returns to column 0 for rows 46-91.
  EXPECT_EQ(page(4), "0-7 46-91") << "page 4 is the first across-page of the second row of pages";
  EXPECT_EQ(print.m_pagesWide, 3);
}

TEST_F(PrintLayout, WideColumnsHeadingsAndEmptyRanges) {
  grid.SetColWidth(1, 700); // wider than a page: alone and clipped
  // Column 1 cannot share a page, so each of the three columns gets its own page and Layout
  // returns 3.
  EXPECT_EQ(print.Layout(a4, false, 0, 0, 2, 0), 3);
  EXPECT_EQ(page(1), "0-0 0-0");
  EXPECT_EQ(page(2), "1-1 0-0");
  EXPECT_EQ(page(3), "2-2 0-0");
  grid.SetColWidth(1, 75);
  // With the side heading on, its width comes off the usable page width before columns are fitted.
  print.SetPrintOption(UG_PRINT_SIDEHEADING, 1);
  print.Layout(a4, false, 0, 0, 19, 0);
  EXPECT_EQ(page(1), "0-6 0-0") << "(606 - 40) / 75: seven and a half columns";
  print.SetPrintOption(UG_PRINT_SIDEHEADING, 0);
  // With every column zero wide there is nothing to lay out. Layout returns 0, GetPage finds no
  // page, and PrintPage returns 1 even with a null device context.
  for (int c = 0; c < 20; ++c) grid.SetColWidth(c, 0);
  EXPECT_EQ(print.Layout(a4, false, 0, 0, 19, 10), 0);
  EXPECT_EQ(page(1), "none");
  EXPECT_EQ(print.PrintPage(nullptr, 1), 1);
}

TEST_F(PrintLayout, Options) {
  // Each case sets an option, reads it back, and compares the value and return code. Frame value 7
  // reads back as 1. Unknown code 99 fails with 1 and writes 0 into v.
  struct { int code, value, back, rc; } cases[] = {
      {UG_PRINT_TOPHEADING, 1, 1, 0}, {UG_PRINT_LEFTMARGIN, 10, 10, 0}, {UG_PRINT_BOTTOMMARGIN, 5, 5, 0},
      {UG_PRINT_FRAME, 7, 1, 0},      {99, 3, 0, 1},
  };
  for (auto& k : cases) {
    grid.PrintSetOption(k.code, k.value);
    int v = -1;
    EXPECT_EQ(grid.PrintGetOption(k.code, &v), k.rc) << k.code;
    EXPECT_EQ(v, k.back) << k.code;
  }
  // A scale of 0 is refused with 1; 5000 is accepted with 0.
  EXPECT_EQ(grid.PrintSetScale(0), 1);
  EXPECT_EQ(grid.PrintSetScale(5000), 0);
  // A 200 left margin leaves no room on the page, so Layout reports 0 pages.
  print.SetPrintOption(UG_PRINT_LEFTMARGIN, 200);
  EXPECT_EQ(print.Layout(a4, false, 0, 0, 19, 199), 0) << "margins wider than the paper";
}

// Whole pages through the printing framework into a PostScript file.
TEST(PrintToFile, PagesAndTheirCells) {
  ASSERT_TRUE(gui_session::start());
  CUGCtrl grid;
  grid.SetColCount(12, FALSE);
  grid.SetRowCount(60, FALSE);
  for (long r = 0; r < 60; ++r)
    for (int c = 0; c < 12; ++c) grid.SetTextOf(c, r, "c" + std::to_string(c) + "r" + std::to_string(r));
  grid.SetTextOf(0, -1, "Heading(0)");
  grid.PrintSetOption(UG_PRINT_TOPHEADING, 1);
  // The process id in the name keeps concurrent test runs from sharing one file.
  std::string path = "/tmp/brimlet_print_" + std::to_string(getpid()) + ".ps";
  int pages = 0, printed = 0;
  // print_to_file first calls the init callback, which returns the page count, then calls the page
  // callback for each page. printed counts the pages whose PrintPage returned 0.
  ASSERT_TRUE(print_to_file(
      path, "grid",
      [&](CDC& dc) {
        pages = grid.PrintInit(&dc, nullptr, 0, 0, 11, 59);
        return pages;
      },
      [&](CDC& dc, int page) { printed += grid.PrintPage(&dc, page) == 0; }));
  // The whole file is read and deleted before any assertion, so a failing check does not leave it
  // behind.
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  std::remove(path.c_str());
  std::string ps = content.str();
  ASSERT_GT(pages, 1);
  EXPECT_EQ(printed, pages);
  size_t count = 0;
  // PostScript marks each page with a "%%Page:" comment, so their count must equal the page count.
  for (size_t at = ps.find("%%Page:"); at != std::string::npos; at = ps.find("%%Page:", at + 1)) ++count;
  EXPECT_EQ(int(count), pages);
  EXPECT_NE(ps.find("c0r0"), std::string::npos);
  EXPECT_NE(ps.find("c11r59"), std::string::npos) << "the last cell lands on the last page";
  // PostScript strings escape parentheses with backslashes, so the raw text "Heading(0)" would not
  // appear.
  EXPECT_NE(ps.find("Heading\\(0\\)"), std::string::npos) << "headings print, their text escaped";
}

// The PostScript of a print of the whole range of a grid.
std::string print_postscript(CUGCtrl& grid, int lastCol, long lastRow, int* pages,
                             const std::function<void(CDC&)>& before = {}) {
  // Returns an empty string when print_to_file fails, so callers' text searches then simply find
  // nothing.
  std::string path = "/tmp/brimlet_print_" + std::to_string(getpid()) + ".ps";
  bool ok = print_to_file(
      path, "grid",
      [&](CDC& dc) {
        // The optional hook runs on the printer context before PrintInit, so a test can set a
        // mapping that PrintInit will see.
        if (before) before(dc);
        *pages = grid.PrintInit(&dc, nullptr, 0, 0, lastCol, lastRow);
        return *pages;
      },
      [&](CDC& dc, int page) { grid.PrintPage(&dc, page); });
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  std::remove(path.c_str());
  return ok ? content.str() : std::string();
}

// The search resumes one past each match start, so overlapping matches count: "aaa" holds "aa"
// twice.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every cell holds "c<col>r<row>z". The trailing z keeps "c1r1z" from matching inside "c1r10z".
// Two joins are made: columns 1-3 over rows 1-2, and columns 6-9 on row 5.
class JoinedPrint : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    ASSERT_TRUE(gui_session::start());
    grid.SetColCount(12, FALSE);
    grid.SetRowCount(20, FALSE);
    for (long r = 0; r < 20; ++r)
      for (int c = 0; c < 12; ++c) grid.SetTextOf(c, r, "c" + std::to_string(c) + "r" + std::to_string(r) + "z");
    grid.SetTextOf(1, 1, "JoinedOrigin");
    // JoinCells returns 0 on success; a failure here would void every later expectation.
    ASSERT_EQ(grid.JoinCells(1, 1, 3, 2), 0);
    // Across the first page's right edge (columns 0 to 7 fit on it).
    grid.SetTextOf(6, 5, "Spanning");
    ASSERT_EQ(grid.JoinCells(6, 5, 9, 5), 0);
  }
  CUGCtrl grid;
};

TEST_F(JoinedPrint, AJoinedRangePrintsOncePerPageAsOneCell) {
  int pages = 0;
  std::string ps = print_postscript(grid, 11, 19, &pages);
  ASSERT_EQ(pages, 2);
  // The first range lies wholly on page 1, so its text appears once. The second range reaches both
  // pages, so its text appears twice.
  EXPECT_EQ(occurrences(ps, "JoinedOrigin"), 1u);
  EXPECT_EQ(occurrences(ps, "Spanning"), 2u) << "once on each page the range reaches";
  // These cells lie inside a joined range, so only the range's origin text may print there.
  for (const char* hidden : {"c2r1z", "c3r2z", "c7r5z", "c9r5z"}) EXPECT_EQ(occurrences(ps, hidden), 0u) << hidden;
  EXPECT_EQ(occurrences(ps, "c4r1z"), 1u) << "cells beside the range print as they are";
  // The grid is the same afterwards.
  int c = 8, ec;
  long r = 5, er;
  EXPECT_EQ(grid.GetJoinRange(&c, &r, &ec, &er), 0);
  EXPECT_EQ(c, 6);
  EXPECT_EQ(ec, 9);
  EXPECT_EQ(grid.QuickGetText(8, 5), "c8r5z");
}

// A page drawn on a bitmap that counts as a printer, for a look at what prints.
class paper_dc : public CBitmapDC {
public:
  // Setting printing_ makes drawing code treat the bitmap as a printer.
  paper_dc(int w, int h) : CBitmapDC(w, h) { printing_ = true; }
};

TEST_F(JoinedPrint, APrintedPageShowsTheRangeAsOneCell) {
  grid.SetCellTypeOf(0, 8, UGCT_ARROW);
  grid.SetCellTypeOf(1, 8, UGCT_ARROW);
  CUGCell cell;
  grid.GetCell(1, 8, &cell);
  cell.SetCellTypeStyle(UGCT_ARROWDLEFT);
  grid.SetCell(1, 8, &cell);
  paper_dc paper(794, 1123); // A4 at 96 pixels an inch
  paper.FillSolidRect(CRect(0, 0, 794, 1123), RGB(255, 255, 255));
  ASSERT_GT(grid.PrintInit(&paper, nullptr, 0, 0, 11, 19), 0);
  ASSERT_EQ(grid.PrintPage(&paper, 1), 0);
  pixel_image img = paper.snapshot();
  img.save_png("grid_printed_page.png");
  const CUGPrint& p = grid.m_print;
  // Sums each column width times m_hScale, truncating every term to int, from the printed left
  // edge.
  auto col_x = [&](int col) {
    int x = p.m_printLeft;
    for (int c = 0; c < col; ++c) x += int(grid.GetColWidth(c) * p.m_hScale);
    return x;
  };
  auto row_y = [&](long row) {
    int y = p.m_printTop;
    for (long r = 0; r < row; ++r) y += int(grid.GetRowHeight(r) * p.m_vScale);
    return y;
  };
  // No grid line crosses the joined range inside: between columns 1 and 2 below its text.
  const int inner = col_x(2) - 1;
  ink_box line = ink_in(img, CRect(inner - 1, row_y(2) + 2, inner + 2, row_y(3) - 3), RGB(255, 255, 255), 200);
  EXPECT_EQ(line.count, 0) << "a cell border inside the joined range";
}

// On paper the arrows are filled black triangles 4s wide and 7s high (s the printer's
// scale): checked at s = 4 on a cell 200 by 100.
TEST_F(JoinedPrint, ArrowsPrintAsFilledTriangles) {
  // left and right are the expected ink extents. A double arrow spans 40 pixels against 16 for a
  // single one.
  struct { long style; int left, right; } cases[] = {
      {UGCT_ARROWRIGHT, 92, 108}, {UGCT_ARROWLEFT, 92, 108}, {UGCT_ARROWDRIGHT, 80, 120}, {UGCT_ARROWDLEFT, 80, 120}};
  CUGCellType* arrows = grid.GetCellType(UGCT_ARROW);
  for (auto& c : cases) {
    paper_dc paper(200, 100);
    paper.FillSolidRect(CRect(0, 0, 200, 100), RGB(255, 255, 255));
    CUGCell cell;
    cell.SetBackColor(RGB(255, 255, 255));
    cell.SetCellTypeStyle(c.style);
    CRect r(0, 0, 200, 100);
    // The scale is set on the shared cell type, so it is put back to 1 before the next case or
    // test draws with it.
    arrows->m_printScale = 4;
    arrows->DrawCell(&paper, &r, 0, 0, &cell, 0, 0);
    arrows->m_printScale = 1;
    // Threshold 600 keeps only near-black pixels: against white, a distance above 600 means the
    // three channels sum to less than 165.
    ink_box black = ink_in(paper.snapshot(), CRect(1, 1, 199, 99), RGB(255, 255, 255), 600);
    // Each 16 wide and 28 high, about 224 pixels; the fill leaves out its right and bottom edges.
    const int triangles = c.right - c.left > 20 ? 2 : 1;
    EXPECT_NEAR(black.count, triangles * 224, triangles * 40) << c.style;
    EXPECT_NEAR(black.left, c.left, 1) << c.style;
    EXPECT_NEAR(black.right, c.right, 3) << c.style;
    EXPECT_NEAR(black.bottom - black.top, 28, 3) << c.style;
  }
}

TEST_F(JoinedPrint, ACallersPrinterMappingIsKept) {
  int pages = 0;
  double sx = 0, sy = 0;
  // The hook sets a 0.5 mapping before PrintInit, which records that the caller supplied one in
  // m_fixedMapping.
  std::string ps = print_postscript(grid, 11, 19, &pages, [&](CDC& dc) { dc.SetMappingScale(0.5, 0.5); });
  EXPECT_EQ(grid.m_print.m_fixedMapping, 1);
  EXPECT_GT(pages, 0);
  paper_dc paper(794, 1123);
  paper.SetMappingScale(0.5, 0.5);
  grid.PrintInit(&paper, nullptr, 0, 0, 11, 19);
  grid.PrintPage(&paper, 1);
  paper.GetMappingScale(&sx, &sy);
  EXPECT_EQ(sx, 0.5) << "printing leaves the caller's mapping";
  paper_dc plain(794, 1123);
  // A context with no caller mapping leaves m_fixedMapping at 0, so the flag is recomputed on each
  // PrintInit.
  grid.PrintInit(&plain, nullptr, 0, 0, 11, 19);
  EXPECT_EQ(grid.m_print.m_fixedMapping, 0);
}
} // namespace
