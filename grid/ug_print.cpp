/*
 * Lays out a cell range as numbered pages and prints one page at a time. PrintInit reads the
 * printer's size in pixels and millimetres. Layout then turns the margins into a budget in the
 * grid's column and row units, into scales from those units to printer units, and into pages
 * across and down. PrintPage needs that layout and draws each cell of a page through its cell
 * type, headings first and each joined range once.
 */
#include "grid/ug_print.h"

#include <algorithm>

#include "grid/ug_ctrl.h"
#include "grid/ug_heading.h"

namespace {
// Splits first..last into pages of at most budget pixels (each page starts with the
// heading's size): (first, last) per page.
template <typename Index, typename Size>
std::vector<std::pair<Index, Index>> split_pages(Index first, Index last, int heading, int budget, Size size_of) {
  std::vector<std::pair<Index, Index>> pages;
  int sum = heading;
  Index start = first;
  // Example: heading 20, budget 100, sizes of 30 each from index 0. The sum reaches 110 at index
  // 2, so page (0, 1) closes and index 2 is counted again as the start of the next page. A single
  // size of 150 at a page's start is over budget on its own and gets page (i, i).
  for (Index i = first; i <= last; ++i) {
    sum += size_of(i);
    if (sum <= budget) continue;
    // The one that does not fit begins the next page; one larger than a page gets a page of its own.
    if (i > start) --i;
    pages.emplace_back(start, i);
    start = i + 1;
    sum = heading;
  }
  // The last run gets a page only if it added size; an empty range, with first after last, yields
  // no pages.
  if (start <= last && sum > heading) pages.emplace_back(start, last);
  return pages;
}
} // namespace

int CUGPrint::PrintInit(CDC* dc, CDC*, int startCol, long startRow, int endCol, long endRow) {
  if (!dc) return 0;
  printer_metrics m{double(dc->GetDeviceCaps(HORZRES)), double(dc->GetDeviceCaps(VERTRES)),
                    double(dc->GetDeviceCaps(HORZSIZE)), double(dc->GetDeviceCaps(VERTSIZE))};
  // A caller that mapped the printer itself keeps its mapping: nothing is divided by
  // the mapping factor and nothing clipped.
  double sx = 1, sy = 1;
  // Only the horizontal factor decides whether the caller mapped the printer.
  dc->GetMappingScale(&sx, &sy);
  return Layout(m, sx != 1.0, startCol, startRow, endCol, endRow);
}

int CUGPrint::Layout(const printer_metrics& m, bool fixedMapping, int startCol, long startRow, int endCol, long endRow) {
  m_pages.clear();
  m_pagesWide = m_pagesHigh = 0;
  m_fixedMapping = fixedMapping;
  // Returns the page count. The count is 0 without a control, with a zero printer measure, or when
  // the margins leave no room; the old pages are dropped first.
  if (!m_ctrl || m.hs <= 0 || m.vs <= 0 || m.hr <= 0 || m.vr <= 0) return 0;
  // These budgets are what column widths and row heights are measured against. Example: 210 mm
  // less two 25 mm margins gives 160 × 3.79 = 606.
  const int w = int((m.hs - m_marginLeft - m_marginRight) * 3.79);
  const int h = int((m.vs - m_marginTop - m_marginBottom) * 3.78);
  if (w <= 0 || h <= 0) return 0; // margins larger than the paper
  // Printer pixels per unit: 4960 pixels over 210 mm is 23.6 per mm, and times 160 mm over 606
  // units that gives about 6.24 across.
  m_vScale = float(m.vr / m.vs * (m.vs - m_marginTop - m_marginBottom) / h);
  m_hScale = float(m.hr / m.hs * (m.hs - m_marginLeft - m_marginRight) / w);
  m_printLeft = int(m.hr / m.hs * m_marginLeft);
  m_printTop = int(m.vr / m.vs * m_marginTop);
  m_printRight = int(m.hr - m.hr / m.hs * m_marginRight);
  m_printBottom = int(m.vr - m.vr / m.vs * m_marginBottom);
  m_pageWidth = int(m.hr);
  m_pageHeight = int(m.vr);
  if (!m_fixedMapping) {
    // PrintPage maps m_mapFactor printer pixels to each logical unit, so every measure is divided
    // by it. Example: 4960 / 450 gives 11, the scale becomes about 0.57 and the left edge 590 / 11
    // = 53.
    m_mapFactor = std::max(int(m.hr) / 450, 1);
    m_vScale /= float(m_mapFactor);
    m_hScale /= float(m_mapFactor);
    for (int* v : {&m_printLeft, &m_printTop, &m_printRight, &m_printBottom, &m_pageWidth, &m_pageHeight}) *v /= m_mapFactor;
  }
  const int side = m_printSideHeading ? m_ctrl->GetSideHeadingWidth() : 0;
  const int top = m_printTopHeading ? m_ctrl->GetTopHeadingHeight() : 0;
  const auto across = split_pages<int>(startCol, endCol, side, w, [this](int c) { return m_ctrl->GetColWidth(c); });
  const auto down = split_pages<long>(startRow, endRow, top, h, [this](long r) { return m_ctrl->GetRowHeight(r); });
  m_pagesWide = int(across.size());
  m_pagesHigh = int(down.size());
  // Pages are numbered row by row from 1: with 3 pages across, page 5 is the second across on the
  // second row down.
  for (size_t d = 0; d < down.size(); ++d)
    for (size_t a = 0; a < across.size(); ++a)
      set_page(int(d * across.size() + a + 1), across[a].first, across[a].second, down[d].first, down[d].second);
  return m_pagesWide * m_pagesHigh;
}

void CUGPrint::set_page(int number, int firstCol, int lastCol, long firstRow, long lastRow) {
  for (page& p : m_pages)
    if (p.number == number) {
      p = {number, firstCol, lastCol, firstRow, lastRow};
      return;
    }
  m_pages.push_back({number, firstCol, lastCol, firstRow, lastRow});
}

int CUGPrint::GetPage(int number, int* firstCol, int* lastCol, long* firstRow, long* lastRow) const {
  for (const page& p : m_pages)
    if (p.number == number) {
      if (firstCol) *firstCol = p.first_col;
      if (lastCol) *lastCol = p.last_col;
      if (firstRow) *firstRow = p.first_row;
      if (lastRow) *lastRow = p.last_row;
      return 0;
    }
  return 1;
}

bool CUGPrint::joined_part(int col, long row, int* originCol, long* originRow, int* lastCol, long* lastRow) const {
  // Heading cells never join. GetJoinRange turns c and r into the range's origin and writes the
  // range's last cell.
  if (col < 0 || row < 0 || !m_GI->m_enableJoins) return false;
  int c = col;
  long r = row;
  if (m_ctrl->GetJoinRange(&c, &r, lastCol, lastRow) != 0) return false;
  *originCol = c;
  *originRow = r;
  return true;
}

void CUGPrint::print_cell(CDC* dc, const CRect& rect, int col, long row) {
  // RestoreDC undoes the clip and whatever the cell type selects into the device context.
  int saved = dc->SaveDC();
  if (!m_fixedMapping) dc->IntersectClipRect(rect);
  CRect r = rect;
  // The corner prints as one cell at the print origin, sized from the whole side heading width and
  // top heading height, whatever rectangle was passed.
  if (col < 0 && row < 0) {
    col = -1;
    row = -1;
    r = CRect(m_printLeft, m_printTop, m_printLeft + int(m_ctrl->GetSideHeadingWidth() * m_hScale),
              m_printTop + int(m_ctrl->GetTopHeadingHeight() * m_vScale) - 1);
  }
  CUGCell cell;
  m_ctrl->GetEffectiveCell(col, row, &cell);
  CUGCellType* type = m_ctrl->GetCellType(cell.IsPropertySet(UGCELL_CELLTYPE_SET) ? cell.GetCellType() : -1);
  // The cell type draws at the print scale for this call only.
  type->m_printScale = m_vScale;
  type->PrintCell(dc, &r, col, row, &cell);
  type->m_printScale = 1.0;
  dc->RestoreDC(saved);
}

int CUGPrint::PrintPage(CDC* dc, int pageNumber) {
  if (!dc || !m_ctrl) return 1;
  int c0, c1;
  long r0, r1;
  if (GetPage(pageNumber, &c0, &c1, &r0, &r1) != 0) return 1;
  if (!m_fixedMapping) dc->SetMappingScale(m_mapFactor, m_mapFactor);
  // Rows and columns as drawn: the headings first when they are printed.
  std::vector<std::pair<long, int>> rows;
  // Heading rows run from minus their count up to -1, and heading columns likewise.
  if (m_printTopHeading)
    for (long r = -long(m_GI->m_topHdgHeights.size()); r < 0; ++r)
      rows.emplace_back(r, int(m_ctrl->m_CUGTopHdg->GetHeadingRowHeight(r) * m_vScale));
  for (long r = r0; r <= r1; ++r) rows.emplace_back(r, int(m_ctrl->GetRowHeight(r) * m_vScale));
  std::vector<std::pair<int, int>> cols;
  if (m_printSideHeading)
    for (int c = -int(m_GI->m_sideHdgWidths.size()); c < 0; ++c)
      cols.emplace_back(c, int(m_ctrl->m_CUGSideHdg->GetHeadingColWidth(c) * m_hScale));
  for (int c = c0; c <= c1; ++c) cols.emplace_back(c, int(m_ctrl->GetColWidth(c) * m_hScale));
  int y = m_printTop, right = m_printLeft;
  bool corner_done = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto [row, height] = rows[i];
    // A hidden row or column takes no space and is skipped.
    if (height <= 0) continue;
    int x = m_printLeft;
    for (size_t j = 0; j < cols.size(); ++j) {
      const auto [col, width] = cols[j];
      if (width <= 0) continue;
      int oc, ec;
      long orow, er;
      if (col < 0 && row < 0) {
        if (!corner_done) print_cell(dc, CRect(), col, row);
        corner_done = true;
      } else if (joined_part(col, row, &oc, &orow, &ec, &er)) {
        // A joined range prints once per page, as one cell: at its first cell on the
        // page, over the part of the range the page holds, with the origin's content.
        if (col == std::max(oc, c0) && row == std::max(orow, r0)) {
          // Example: a range over columns 3 to 6, on a page starting at column 5, prints once at
          // column 5. It is as wide as columns 5 and 6 and shows the content of column 3.
          int w = 0, h = 0;
          for (size_t k = j; k < cols.size() && cols[k].first <= ec; ++k) w += std::max(cols[k].second, 0);
          for (size_t k = i; k < rows.size() && rows[k].first <= er; ++k) h += std::max(rows[k].second, 0);
          print_cell(dc, CRect(x, y, x + w, y + h), oc, orow);
        }
      } else {
        print_cell(dc, CRect(x, y, x + width, y + height), col, row);
      }
      // Every cell advances x, including those a joined range covers.
      x += width;
    }
    right = x;
    y += height;
  }
  // Only the left and top edges are ruled here.
  if (m_frame) {
    static CPen black(PS_SOLID, 1, RGB(0, 0, 0));
    CPen* old = dc->SelectObject(&black);
    dc->MoveTo(m_printLeft, m_printTop);
    dc->LineTo(m_printLeft, y - 1);
    dc->MoveTo(m_printLeft, m_printTop);
    dc->LineTo(right - 1, m_printTop);
    dc->SelectObject(old);
  }
  return 0;
}

// Unknown options are ignored and still return 0.
int CUGPrint::SetPrintOption(int option, int value) {
  switch (option) {
    case UG_PRINT_TOPHEADING: m_printTopHeading = value; break;
    case UG_PRINT_SIDEHEADING: m_printSideHeading = value; break;
    case UG_PRINT_LEFTMARGIN: m_marginLeft = value; break;
    case UG_PRINT_TOPMARGIN: m_marginTop = value; break;
    case UG_PRINT_RIGHTMARGIN: m_marginRight = value; break;
    case UG_PRINT_BOTTOMMARGIN: m_marginBottom = value; break;
    case UG_PRINT_FRAME: m_frame = value ? 1 : 0; break;
    default: break;
  }
  return 0;
}

int CUGPrint::GetPrintOption(int option, int* value) const {
  if (!value) return 1;
  switch (option) {
    case UG_PRINT_TOPHEADING: *value = m_printTopHeading; return 0;
    case UG_PRINT_SIDEHEADING: *value = m_printSideHeading; return 0;
    case UG_PRINT_LEFTMARGIN: *value = m_marginLeft; return 0;
    case UG_PRINT_TOPMARGIN: *value = m_marginTop; return 0;
    case UG_PRINT_RIGHTMARGIN: *value = m_marginRight; return 0;
    case UG_PRINT_BOTTOMMARGIN: *value = m_marginBottom; return 0;
    case UG_PRINT_FRAME: *value = m_frame; return 0;
    default: *value = 0; return 1;
  }
}

int CUGPrint::SetPrintScale(int scale) {
  // Scales from 1 to 5000 are kept; any other returns 1 and leaves the scale unchanged.
  if (scale < 1 || scale > 5000) return 1;
  m_scale = scale;
  return 0;
}
