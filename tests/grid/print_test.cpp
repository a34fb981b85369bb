// Printing: the page layout from the printer's metrics, and whole pages printed through
// the toolkit's printing framework into a PostScript file.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "grid/ug_ctrl.h"
#include "locale_fixture.h"
#include "platform/gui_session.h"
#include "platform/print.h"

namespace {
class PrintLayout : public pinned_locale_test {
protected:
  void SetUp() override {
    pinned_locale_test::SetUp();
    grid.SetColCount(20, FALSE);
    grid.SetRowCount(200, FALSE);
    print.m_ctrl = &grid;
    print.m_GI = grid.m_GI;
  }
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
  ASSERT_GT(print.Layout(a4, false, 0, 0, 19, 199), 0);
  EXPECT_EQ(print.m_mapFactor, 10);
  EXPECT_EQ(print.m_pageWidth, 480);
  // 606 screen pixels across: eight columns of 75 fit, the ninth starts the next page.
  // 933 screen pixels down: 46 rows of 20.
  EXPECT_EQ(page(1), "0-7 0-45");
  EXPECT_EQ(page(2), "8-15 0-45");
  EXPECT_EQ(page(3), "16-19 0-45");
  EXPECT_EQ(page(4), "0-7 46-91") << "page 4 is the first across-page of the second row of pages";
  EXPECT_EQ(print.m_pagesWide, 3);
}

TEST_F(PrintLayout, WideColumnsHeadingsAndEmptyRanges) {
  grid.SetColWidth(1, 700); // wider than a page: alone and clipped
  EXPECT_EQ(print.Layout(a4, false, 0, 0, 2, 0), 3);
  EXPECT_EQ(page(1), "0-0 0-0");
  EXPECT_EQ(page(2), "1-1 0-0");
  EXPECT_EQ(page(3), "2-2 0-0");
  grid.SetColWidth(1, 75);
  print.SetPrintOption(UG_PRINT_SIDEHEADING, 1);
  print.Layout(a4, false, 0, 0, 19, 0);
  EXPECT_EQ(page(1), "0-6 0-0") << "(606 - 40) / 75: seven and a half columns";
  print.SetPrintOption(UG_PRINT_SIDEHEADING, 0);
  for (int c = 0; c < 20; ++c) grid.SetColWidth(c, 0);
  EXPECT_EQ(print.Layout(a4, false, 0, 0, 19, 10), 0);
  EXPECT_EQ(page(1), "none");
  EXPECT_EQ(print.PrintPage(nullptr, 1), 1);
}

TEST_F(PrintLayout, Options) {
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
  EXPECT_EQ(grid.PrintSetScale(0), 1);
  EXPECT_EQ(grid.PrintSetScale(5000), 0);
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
  std::string path = "/tmp/brimlet_print_" + std::to_string(getpid()) + ".ps";
  int pages = 0, printed = 0;
  ASSERT_TRUE(print_to_file(
      path, "grid",
      [&](CDC& dc) {
        pages = grid.PrintInit(&dc, nullptr, 0, 0, 11, 59);
        return pages;
      },
      [&](CDC& dc, int page) { printed += grid.PrintPage(&dc, page) == 0; }));
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  std::remove(path.c_str());
  std::string ps = content.str();
  ASSERT_GT(pages, 1);
  EXPECT_EQ(printed, pages);
  size_t count = 0;
  for (size_t at = ps.find("%%Page:"); at != std::string::npos; at = ps.find("%%Page:", at + 1)) ++count;
  EXPECT_EQ(int(count), pages);
  EXPECT_NE(ps.find("c0r0"), std::string::npos);
  EXPECT_NE(ps.find("c11r59"), std::string::npos) << "the last cell lands on the last page";
  EXPECT_NE(ps.find("Heading\\(0\\)"), std::string::npos) << "headings print, their text escaped";
}
} // namespace
