// The tag grid's targets: 100,000 rows of 10 text cells set into the memory source
// (aim: under 300 ms); one repaint of the whole control, headings included, and one
// row of scrolling at the top, middle and end of the sheet (aim: each under 16 ms).
// The anchor beside them draws the same visible texts straight onto the bitmap. Sorting
// 100,000 rows (aim: under 200 ms) beside a plain stable sort of the keys.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_heading.h"
#include "platform/gui_session.h"

namespace {
constexpr long rows = 100000;
constexpr int cols = 10;

void fill(CUGCtrl& grid) {
  grid.SetColCount(cols, FALSE);
  grid.SetRowCount(rows, FALSE);
  CUGCell cell;
  std::string text;
  for (long r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      text = "tag_" + std::to_string(r) + "_" + std::to_string(c);
      cell.SetText(text);
      grid.SetCell(c, r, &cell);
    }
}

// Headings as the tag grid has them: a title per column and a number per row.
void fill_headings(CUGCtrl& grid) {
  for (int c = 0; c < cols; ++c) grid.SetTextOf(c, -1, "Column " + std::to_string(c));
  for (long r = 0; r < rows; ++r) grid.SetTextOf(-1, r, std::to_string(r + 1));
}

void BM_FillMemorySource(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto grid = std::make_unique<CUGCtrl>();
    state.ResumeTiming();
    fill(*grid);
    state.PauseTiming();
    grid.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows * cols);
}
BENCHMARK(BM_FillMemorySource)->Unit(benchmark::kMillisecond)->Iterations(5);

// One filled grid for the drawing benchmarks (filling takes a while).
CUGCtrl* shared_grid() {
  static std::unique_ptr<CUGCtrl> grid = [] {
    auto g = std::make_unique<CUGCtrl>();
    g->OnSize(0, 1280, 1024);
    g->EnablePainting(TRUE);
    fill(*g);
    fill_headings(*g);
    g->LockColumns(1);
    return g;
  }();
  return grid.get();
}

long position(int which) { return which == 0 ? 0 : which == 1 ? rows / 2 : rows - 60; }
const char* position_name(int which) { return which == 0 ? "top" : which == 1 ? "middle" : "end"; }

void BM_FullRepaint(benchmark::State& state) {
  if (!gui_session::start()) return state.SkipWithError("needs a display (run under xvfb-run)");
  CUGCtrl& grid = *shared_grid();
  grid.SetTopRow(position(int(state.range(0))));
  grid.GotoRow(grid.GetTopRow());
  CBitmapDC dc(1280, 1024);
  for (auto _ : state) grid.DrawOffscreen(&dc);
  state.SetLabel(position_name(int(state.range(0))));
  state.counters["cells"] = double((grid.GetBottomRow() - grid.GetTopRow() + 1) * cols);
}
BENCHMARK(BM_FullRepaint)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A row of scrolling: the move itself and the sections it repaints (cell area and side heading).
void BM_ScrollOneRow(benchmark::State& state) {
  if (!gui_session::start()) return state.SkipWithError("needs a display (run under xvfb-run)");
  CUGCtrl& grid = *shared_grid();
  long at = position(int(state.range(0)));
  grid.SetTopRow(at);
  grid.GotoRow(at);
  CBitmapDC cells(grid.m_GI->m_gridWidth, grid.m_GI->m_gridHeight);
  CBitmapDC side(grid.m_GI->m_sideHdgWidth, grid.m_GI->m_gridHeight);
  long step = 1;
  for (auto _ : state) {
    grid.SetTopRow(grid.GetTopRow() + step);
    step = -step;
    grid.m_CUGGrid->Print(&cells);
    grid.m_CUGSideHdg->Draw(&side);
  }
  state.SetLabel(position_name(int(state.range(0))));
}
BENCHMARK(BM_ScrollOneRow)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Sorting the sheet by one column of numbers in scrambled order, ascending (aim: under 200 ms).
// The anchor sorts the same keys as plain doubles with the standard library's stable sort.
void BM_Sort(benchmark::State& state) {
  CUGCtrl grid;
  grid.SetColCount(2, FALSE);
  grid.SetRowCount(rows, FALSE);
  CUGCell cell;
  for (long r = 0; r < rows; ++r) {
    cell.SetNumber(double((r * 7919) % rows));
    grid.SetCell(0, r, &cell);
    cell.SetText("row " + std::to_string(r));
    grid.SetCell(1, r, &cell);
  }
  int flags = UG_SORT_ASCENDING;
  for (auto _ : state) {
    grid.SortBy(0, flags);
    flags ^= UG_SORT_DESCENDING; // every run has work to do
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_Sort)->Unit(benchmark::kMillisecond);

void BM_AnchorStdStableSort(benchmark::State& state) {
  std::vector<double> keys(rows);
  for (long r = 0; r < rows; ++r) keys[size_t(r)] = double((r * 7919) % rows);
  bool down = false;
  for (auto _ : state) {
    if (down) std::stable_sort(keys.begin(), keys.end(), std::greater<double>());
    else std::stable_sort(keys.begin(), keys.end());
    down = !down;
  }
}
BENCHMARK(BM_AnchorStdStableSort)->Unit(benchmark::kMillisecond);

// The anchor: the visible texts of a full repaint drawn straight, without the grid.
void BM_AnchorPlainTexts(benchmark::State& state) {
  if (!gui_session::start()) return state.SkipWithError("needs a display (run under xvfb-run)");
  CBitmapDC dc(1280, 1024);
  std::vector<std::string> texts;
  for (long r = 0; r < 51; ++r)
    for (int c = 0; c < cols; ++c) texts.push_back("tag_" + std::to_string(rows / 2 + r) + "_" + std::to_string(c));
  for (auto _ : state) {
    dc.FillSolidRect(CRect(0, 0, 1280, 1024), RGB(255, 255, 255));
    size_t i = 0;
    for (long r = 0; r < 51; ++r)
      for (int c = 0; c < cols; ++c) {
        CRect cell(40 + c * 75, 20 + r * 20, 40 + (c + 1) * 75, 20 + (r + 1) * 20);
        dc.DrawText(texts[i++], &cell, 0);
      }
  }
}
BENCHMARK(BM_AnchorPlainTexts)->Unit(benchmark::kMillisecond);
} // namespace
