/*
 * Implements two built-in cell types. The check box keeps its value in the cell's number (0 clear,
 * 1 set, above 1 drawn as indeterminate); BoxRect places the box, and a press inside it, a double
 * click or the space bar all go through toggle, which stores the next value before the control is
 * notified and the cell redrawn. Its pens and checker brush come from system colours and are
 * rebuilt by OnSysColorChange. The arrow type draws one or two right or left arrows chosen by the
 * cell's style, as scaled filled triangles when printing and as pixel strokes on screen.
 */
#include "grid/ug_builtin_cell_types.h"

#include <cmath>

#include "grid/ug_ctrl.h"
#include "grid/ug_xp_themes.h"

// ---- check box

CUGCheckBoxType::CUGCheckBoxType() {
  m_canTextEdit = FALSE;
  m_canOverLap = FALSE;
  make_tools();
}

// Builds the edge pens and the checker brush for read-only and indeterminate boxes from current
// system colours; rerun on a colour change so drawing follows the new scheme.
void CUGCheckBoxType::make_tools() {
  m_shadowPen.CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  m_lightPen.CreatePen(PS_SOLID, 1, RGB(225, 225, 225));
  m_facePen.CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNFACE));
  m_hatchBrush.CreateCheckerBrush(GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNHIGHLIGHT));
}

int CUGCheckBoxType::OnSysColorChange() {
  make_tools();
  return 0;
}

CRect CUGCheckBoxType::BoxRect(const CRect& cell, long style, short alignment, double scale) {
  const int h = cell.Height();
  // Box side is 12 pixels times scale, but at least 6 scaled pixels less than the cell height: a
  // 20-pixel cell at scale 1 gives 12 with margin m of 4, a 14-pixel cell gives 8 with m of 3.
  int b = std::min(h - int(6 * scale), int(12 * scale));
  const int m = (h - b) / 2;
  // Without the align style the box sits 3 pixels from the left, centred vertically.
  if (!(style & UGCT_CHECKBOXUSEALIGN)) {
    int extra = (style & UGCT_CHECKBOXROUND) ? 1 : 0; // the round box is one pixel wider than high
    return CRect(cell.left + 3, cell.top + m, cell.left + 3 + b + extra, cell.top + m + b);
  }
  int left = (alignment & UG_ALIGNCENTER)  ? cell.left + cell.Width() / 2 - b / 2
             : (alignment & UG_ALIGNRIGHT) ? cell.right - b - 6
                                           : cell.left + 3;
  int top = (alignment & UG_ALIGNTOP)      ? cell.top + 3
            : (alignment & UG_ALIGNBOTTOM) ? cell.bottom - b - 6
                                           : cell.top + m;
  return CRect(left, top, left + b, top + b);
}

int CUGCheckBoxType::toggle(int col, long row, CUGCell* cell) {
  int modulo = (cell->GetCellTypeStyle() & UGCT_CHECKBOX3STATE) ? 3 : 2;
  double number = cell->GetNumber();
  // A stored value far out of range still toggles to a value the box knows.
  long whole = std::isfinite(number) && std::fabs(number) < 1e9 ? long(number) : 0;
  // The next value wraps and stays non-negative: in two states 1 and 5 become 0 and -1 becomes 0;
  // in three states 2 becomes 0.
  int value = int(((whole + 1) % modulo + modulo) % modulo);
  cell->SetNumber(value);
  // The new value is written into the passed cell and stored in the grid.
  m_ctrl->SetCell(col, row, cell);
  return value;
}

BOOL CUGCheckBoxType::OnLeftButton(int col, long row, int down, CRect* rect, CPoint* point) {
  if (!m_ctrl || !rect || !point) return FALSE;
  m_cell = CUGCell();
  m_ctrl->GetEffectiveCell(col, row, &m_cell);
  long style = m_cell.GetCellTypeStyle();
  // Read-only or disabled cells and button releases are ignored; only a press inside the box
  // toggles.
  if (m_cell.GetReadOnly() || (style & UGCT_DISABLED) || !down) return FALSE;
  if (!BoxRect(*rect, style, m_cell.GetAlignment()).PtInRect(*point)) return FALSE;
  int value = toggle(col, row, &m_cell);
  NotifyControl(m_index, col, row, UGCT_CHECKBOXSET, value);
  m_ctrl->RedrawCell(col, row);
  return TRUE;
}

BOOL CUGCheckBoxType::OnDoubleClick(int col, long row, CRect* rect, CPoint* point) {
  // A double click is handled as one more press at the same point.
  return OnLeftButton(col, row, 1, rect, point);
}

BOOL CUGCheckBoxType::OnChar(int col, long row, UINT* key) {
  if (!m_ctrl || !key) return FALSE;
  m_cell = CUGCell();
  m_ctrl->GetEffectiveCell(col, row, &m_cell);
  // Only the space bar (32) toggles, never on disabled or read-only cells.
  if ((m_cell.GetCellTypeStyle() & UGCT_DISABLED) || *key != 32 || m_cell.GetReadOnly()) return FALSE;
  int value = toggle(col, row, &m_cell);
  m_ctrl->RedrawCell(col, row);
  NotifyControl(m_index, col, row, UGCT_CHECKBOXSET, value);
  return TRUE;
}

void CUGCheckBoxType::DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) {
  // Whether to try themed drawing is taken from the cell being drawn.
  m_useVisualStyles = cell->m_useVisualStyle;
  DrawCellBorder(dc, rect, rect, cell);
  const int mode = m_ctrl ? m_ctrl->m_GI->m_currentCellMode : 1;
  const bool lit = selected || (current && (mode & 2));
  DrawCellBackground(dc, rect, lit ? cell->GetHighlightBackColor() : cell->GetBackColor(), row, col, cell, current != 0,
                     selected != 0);
  const long style = cell->GetCellTypeStyle();
  const double number = cell->GetNumber();
  // Values above 1 draw as indeterminate: greyed, hatched when square, and marked with the shadow
  // pen.
  const bool indeterminate = number > 1;
  const CRect box = BoxRect(*rect, style, cell->GetAlignment());
  const int b = box.Height();
  // These static pens are shared by every draw of every check box.
  static CPen black(PS_SOLID, 1, RGB(0, 0, 0)), white(PS_SOLID, 1, RGB(255, 255, 255));
  CPen* select_pen = lit ? &white : &black;
  int saved = dc->SaveDC();
  const bool round = style & UGCT_CHECKBOXROUND;
  const int kind = number <= 0 ? (round ? 4096 : 512) : (style & UGCT_CHECKBOXCHECKMARK) ? (round ? 8192 : 1024) : (round ? 16384 : 2048);
  const int state = ((style & UGCT_DISABLED) || indeterminate) ? UGXP_DISABLED : UGXPThemes::GetState(selected, current);
  const bool themed = m_useVisualStyles && UGXPThemes::IsThemed() && UGXPThemes::DrawBackground(m_ctrl, dc, kind, state, box);
  // Own drawing is used when theming is off or fails, and only for boxes at least 6 pixels high.
  if (!themed && b >= 6) {
    CRect inside = box;
    // Draws the left and top edges with one pen, then the right and bottom with the other, giving
    // the 3D looks below.
    auto frame = [&](CPen* top_left, CPen* bottom_right, const CRect& r) {
      dc->SelectObject(top_left);
      dc->MoveTo(r.left, r.bottom - 1);
      dc->LineTo(r.left, r.top);
      dc->LineTo(r.right - 1, r.top);
      dc->SelectObject(bottom_right);
      dc->LineTo(r.right - 1, r.bottom - 1);
      dc->LineTo(r.left, r.bottom - 1);
    };
    if (style & UGCT_CHECKBOX3DRECESS) {
      frame(&m_shadowPen, &m_lightPen, box);
      frame(&black, &m_facePen, CRect(box.left + 1, box.top + 1, box.right - 1, box.bottom - 1));
      inside.DeflateRect(2, 2);
    } else if (style & UGCT_CHECKBOX3DRAISED) {
      frame(&m_lightPen, &black, box);
      frame(&m_facePen, &m_shadowPen, CRect(box.left + 1, box.top + 1, box.right - 1, box.bottom - 1));
      inside.DeflateRect(2, 2);
    } else if (style & UGCT_CHECKBOXROUND) {
      dc->SelectObject(select_pen);
      // No brush, so the circle's inside keeps the background.
      dc->SelectObject(static_cast<CBrush*>(nullptr));
      dc->Ellipse(box);
    } else {
      dc->SelectObject(select_pen);
      frame(select_pen, select_pen, box);
      inside.DeflateRect(1, 1);
    }
    bool square = !(style & UGCT_CHECKBOXROUND);
    // Square indeterminate boxes and every read-only box get the checker fill.
    if ((square && indeterminate) || cell->GetReadOnly()) dc->FillRect(inside, &m_hatchBrush);
    if (number > 0) {
      CPen* mark = indeterminate ? &m_shadowPen : select_pen;
      dc->SelectObject(mark);
      if (style & UGCT_CHECKBOXCHECKMARK) {
        // Boxes over 9 pixels get a tick three strokes thick.
        const int strokes = b > 9 ? 3 : 1;
        for (int s = 0; s < strokes; ++s) {
          CPoint tick[] = {{box.left + 2, box.bottom - 4 - s}, {box.left + 4, box.bottom - 2 - s}, {box.right + 3, box.top - 1 - s}};
          dc->Polyline(tick, 3);
        }
      } else if (style & UGCT_CHECKBOXROUND) {
        CBrush fill(indeterminate ? m_shadowPen.color() : lit ? RGB(255, 255, 255) : RGB(0, 0, 0));
        dc->SelectObject(&fill);
        dc->SelectStockPen(NULL_PEN);
        dc->Ellipse(CRect(box.left + 2, box.top + 2, box.right - 2, box.bottom - 2));
      } else {
        CRect x(box.left + 1, box.top + 1, box.right - 2, box.bottom - 2);
        // Boxes over 9 pixels draw each diagonal three times, shifted a pixel either way, for a
        // thicker X.
        const int strokes = b > 9 ? 1 : 0;
        for (int s = -strokes; s <= strokes; ++s) {
          dc->MoveTo(x.left + std::max(s, 0), x.top + std::max(-s, 0));
          dc->LineTo(x.right - std::max(-s, 0), x.bottom - std::max(s, 0));
          dc->MoveTo(x.left + std::max(s, 0), x.bottom - 1 - std::max(-s, 0));
          dc->LineTo(x.right - std::max(-s, 0), x.top - 1 + std::max(s, 0));
        }
      }
    }
  }
  dc->RestoreDC(saved);
  // Without the align style the label is drawn b + 6 pixels in, 18 for a 12-pixel box; the
  // caller's rect and m_drawLabel are put back afterwards.
  if (!(style & UGCT_CHECKBOXUSEALIGN)) {
    int keep = rect->left;
    rect->left = rect->left + b + 6;
    BOOL keep_label = m_drawLabel;
    m_drawLabel = TRUE;
    DrawCellText(dc, rect, 0, col, row, cell, selected, current);
    m_drawLabel = keep_label;
    rect->left = keep;
  }
}

void CUGCheckBoxType::MeasureCell(CDC* dc, CSize* size, CUGCell* cell) {
  if (!size || !cell) return;
  long style = cell->GetCellTypeStyle();
  if (!(style & UGCT_CHECKBOXUSEALIGN)) {
    size->cx = 0;
    size->cy = 0;
    if (dc && cell->IsPropertySet(UGCELL_TEXT_SET)) {
      CFont* font = cell->GetFont();
      if (!font && m_ctrl) font = m_ctrl->m_GI->m_defFont;
      CFont* old = font ? dc->SelectObject(font) : nullptr;
      const char* label = cell->GetLabel();
      CRect measure(0, 0, 0, 0);
      UINT format = DT_CALCRECT | DT_NOPREFIX;
      // Single line when no style is set or single-line is asked for.
      if (style == 0 || (style & UGCT_NORMALSINGLELINE)) format |= DT_SINGLELINE;
      if (style & UGCT_NORMALELLIPSIS) format |= DT_END_ELLIPSIS;
      dc->DrawText(label ? label : "", &measure, format);
      size->cx = measure.Width() + 6;
      size->cy = measure.Height();
      if (old) dc->SelectObject(old);
    }
  } else {
    size->cx = 0;
    size->cy = 0;
  }
  // 18 pixels for the box and 2 of height are added in both branches; with the align style only
  // these remain.
  size->cx += 18;
  size->cy += 2;
}

// ---- arrows

void CUGArrowType::DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) {
  DrawCellBorder(dc, rect, rect, cell);
  const int mode = m_ctrl ? m_ctrl->m_GI->m_currentCellMode : 1;
  const bool lit = selected || (current && (mode & 2));
  DrawCellBackground(dc, rect, lit ? cell->GetHighlightBackColor() : cell->GetBackColor(), row, col, cell, current != 0,
                     selected != 0);
  // Cells 3 pixels wide or less get only the background.
  if (rect->Width() <= 3) return;
  // Without an extended style the style counts as 0, which draws one right arrow.
  long style = cell->IsPropertySet(UGCELL_CELLTYPEEX_SET) ? cell->GetCellTypeStyle() : 0;
  // (tip direction, number of arrows)
  int dir = 0, count = 0;
  // The first matching flag wins, in the order right, left, double right, double left.
  if (style == 0 || (style & UGCT_ARROWRIGHT)) dir = 1, count = 1;
  else if (style & UGCT_ARROWLEFT) dir = -1, count = 1;
  else if (style & UGCT_ARROWDRIGHT) dir = 1, count = 2;
  else if (style & UGCT_ARROWDLEFT) dir = -1, count = 2;
  if (!count) return;
  if (dc->IsPrinting()) {
    // On paper: filled black triangles 4s wide and 7s high, s the printer's scale.
    const double s = m_printScale;
    const int w = rect->Width(), h = rect->Height();
    // With s = 2 a single triangle is 8 wide and 14 high, centred; a double pair runs from c - 10
    // to c - 2 and c + 2 to c + 10 about the centre c.
    const int top = rect->top + int((h - 7 * s) / 2), bottom = top + int(7 * s), mid = rect->top + h / 2;
    auto triangle = [&](int from, int to) { // base at one end, tip at the other, as dir says
      int base = dir > 0 ? from : to, tip = dir > 0 ? to : from;
      CPoint shape[] = {{base, top}, {base, bottom}, {tip, mid}};
      dc->FillPolygon(shape, 3, RGB(0, 0, 0));
    };
    if (count == 1) {
      int x0 = rect->left + int((w - 4 * s) / 2);
      triangle(x0, x0 + int(4 * s));
    } else {
      int c = rect->left + w / 2;
      triangle(c - int(5 * s), c - int(s));
      triangle(c + int(s), c + int(5 * s));
    }
    return;
  }
  CPen pen(PS_SOLID, 1, cell->GetTextColor());
  CPen* old = dc->SelectObject(&pen);
  const int cx = rect->left + rect->Width() / 2, cy = rect->top + rect->Height() / 2;
  // A solid triangle of vertical strokes: 7 pixels at the base, 5, 3, then the tip.
  auto arrow = [&](int base) {
    for (int step = 0; step < 4; ++step) {
      int half = 3 - step;
      int x = base + dir * step;
      dc->MoveTo(x, cy - half);
      dc->LineTo(x, cy + half + 1);
    }
  };
  // A single right arrow covers cx - 1 to cx + 2; a double pair has bases at cx - 4 and cx + 2,
  // leaving a 2-pixel gap between them.
  if (count == 1) arrow(cx - dir);
  else {
    arrow(cx - 4 * dir);
    arrow(cx + 2 * dir);
  }
  dc->SelectObject(old);
}

void CUGArrowType::MeasureCell(CDC*, CSize* size, CUGCell* cell) {
  if (!size || !cell) return;
  long style = cell->GetCellTypeStyle();
  // Only an exactly double style gets 14 pixels; every other style, combined flags included, gets
  // 10, and height is left as it was.
  size->cx = (style == UGCT_ARROWDRIGHT || style == UGCT_ARROWDLEFT) ? 14 : 10;
}
