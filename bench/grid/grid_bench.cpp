// The tag grid's targets: 100,000 rows of 10 text cells set into the memory source
// (aim: under 300 ms), and one repaint of the visible cell area (aim: under 16 ms).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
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

void BM_PaintVisibleArea(benchmark::State& state) {
  if (!gui_session::start()) {
    state.SkipWithError("needs a display (run under xvfb-run)");
    return;
  }
  CUGCtrl grid;
  grid.OnSize(0, 1280, 1024);
  grid.EnablePainting(TRUE);
  fill(grid);
  grid.LockColumns(1);
  grid.SetTopRow(rows / 2);
  CBitmapDC dc(grid.m_GI->m_gridWidth, grid.m_GI->m_gridHeight);
  for (auto _ : state) grid.m_CUGGrid->Print(&dc);
  state.counters["cells"] = double((grid.GetBottomRow() - grid.GetTopRow() + 1) * cols);
}
BENCHMARK(BM_PaintVisibleArea)->Unit(benchmark::kMillisecond);
} // namespace
