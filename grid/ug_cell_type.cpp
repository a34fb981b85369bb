/*
 * Draws and measures cells for the base type, which the control uses for ordinary cells. DrawCell
 * sends printing to DrawPrintedCell. For the screen it first decides whether the cell continues
 * text spilling over from a cell to its left, then draws the border and then the text.
 * DrawCellBorder narrows the rectangle it is given to the area inside the lines it drew, so
 * DrawCellText works inside the border; DrawCellText in turn paints the background and the bitmap
 * before the text. FindOverflowSource and CanOverflow decide the spill-over, using MeasureCell for
 * the text width. Without an attached control, each step falls back to fixed defaults.
 */
#include "grid/ug_cell_type.h"

#include "grid/ug_builtin_cell_types.h"
#include "grid/ug_ctrl.h"
#include "grid/ug_grid.h"
#include "grid/ug_xp_themes.h"

namespace {
// The identifiers are kept in static storage, so the pointers returned by GetTypeGuid stay valid
// for the life of the program.
constexpr unsigned char normal_guid[16] = {0x3b, 0x1e, 0x52, 0x90, 0x6a, 0x44, 0x4c, 0x11,
                                           0x9d, 0x30, 0x7f, 0x02, 0x88, 0x15, 0xa1, 0x01};
constexpr unsigned char check_box_guid[16] = {0x3b, 0x1e, 0x52, 0x90, 0x6a, 0x44, 0x4c, 0x11,
                                              0x9d, 0x30, 0x7f, 0x02, 0x88, 0x15, 0xa1, 0x03};
constexpr unsigned char arrow_guid[16] = {0x3b, 0x1e, 0x52, 0x90, 0x6a, 0x44, 0x4c, 0x11,
                                          0x9d, 0x30, 0x7f, 0x02, 0x88, 0x15, 0xa1, 0x04};

// Widths drawn on each side by the border bits: thin, medium and thick lines per side.
struct side_lines { short thin, medium, thick; };
// Each side's three border bits; the lines helper in DrawCellBorder draws the thickest one that is
// set.
constexpr side_lines left_side{UG_BDR_LTHIN, UG_BDR_LMEDIUM, UG_BDR_LTHICK};
constexpr side_lines top_side{UG_BDR_TTHIN, UG_BDR_TMEDIUM, UG_BDR_TTHICK};
constexpr side_lines right_side{UG_BDR_RTHIN, UG_BDR_RMEDIUM, UG_BDR_RTHICK};
constexpr side_lines bottom_side{UG_BDR_BTHIN, UG_BDR_BMEDIUM, UG_BDR_BTHICK};
} // namespace

const unsigned char* CUGCellType::GetTypeGuid() const { return normal_guid; }
const unsigned char* CUGCheckBoxType::GetTypeGuid() const { return check_box_guid; }
const unsigned char* CUGArrowType::GetTypeGuid() const { return arrow_guid; }

// With no control attached the event goes nowhere and TRUE is returned.
BOOL CUGCellType::NotifyControl(int typeIndex, int col, long row, long msg, long param) {
  return m_ctrl ? m_ctrl->OnCellTypeEvent(typeIndex, col, row, msg, param) : TRUE;
}

// Only a cell with type style 0 that is not joined and has left alignment explicitly set may
// spill; m_canOverLap then decides. A cell whose alignment was set to centre, or never set at all,
// returns FALSE.
BOOL CUGCellType::CanOverflow(const CUGCell* cell) const {
  if (!cell || cell->GetCellTypeStyle() != 0 || cell->IsPropertySet(UGCELL_JOIN_SET)) return FALSE;
  if (!cell->IsPropertySet(UGCELL_ALIGNMENT_SET) || !(cell->GetAlignment() & UG_ALIGNLEFT)) return FALSE;
  return m_canOverLap;
}

// The label replaces the text when the type draws labels for every cell or this cell's style asks
// for it; a null string becomes empty so callers can test empty().
std::string CUGCellType::cell_string(CUGCell* cell) const {
  if (m_drawLabel || (cell->GetCellTypeStyle() & UGCT_NORMALLABELTEXT)) {
    const char* label = cell->GetLabel();
    return label ? label : "";
  }
  const char* text = cell->GetText();
  return text ? text : "";
}

void CUGCellType::DrawCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) {
  // Refreshed from each cell before anything is drawn, so the themed checks in DrawCellBorder and
  // DrawCellBackground follow the cell being drawn.
  m_useVisualStyles = cell->m_useVisualStyle;
  if (dc->IsPrinting()) {
    DrawPrintedCell(dc, rect, col, row, cell, selected, current);
    return;
  }
  CUGGrid* area = m_ctrl ? m_ctrl->m_CUGGrid.get() : nullptr;
  // A cell with text asks for its right neighbour to be repainted too, because its text may run on
  // into it. An empty cell looks for a source on its left whose text reaches into it.
  if (m_ctrl && m_ctrl->m_GI->m_enableCellOverLap && CanOverflow(cell)) {
    if (cell->ShowsText()) {
      if (area) area->AddDrawHint(col + 1, row); // the continuation is repainted with it
    } else {
      int source_col = 0;
      CUGCell source;
      // A nonzero offset is negative: the distance from the source column's left edge back to this
      // cell, used to shift the source's text left.
      int offset = FindOverflowSource(dc, col, row, &source_col, &source);
      if (offset != 0) {
        // The border is drawn from this cell, but the text comes from the source, so the
        // continuation looks like part of one long line.
        DrawCellBorder(dc, rect, rect, cell);
        DrawCellText(dc, rect, offset, col, row, &source, selected, current);
        if (area) area->AddDrawHint(col + 1, row);
        return;
      }
    }
  }
  // The ordinary path: the border narrows rect to its inside, and the text is laid out within it.
  DrawCellBorder(dc, rect, rect, cell);
  DrawCellText(dc, rect, 0, col, row, cell, selected, current);
}

// The offset is 0 for a normal cell and negative for an overflow continuation. While drawing,
// rect->left is moved past any bitmap and is restored at the end, so the caller's rectangle comes
// back unchanged.
void CUGCellType::DrawCellText(CDC* dc, CRect* rect, int offset, int col, long row, CUGCell* cell, int selected, int current) {
  std::string text = cell_string(cell);
  CFont* old_font = nullptr;
  CFont* font = cell->GetFont();
  if (font) old_font = dc->SelectObject(font);
  long style = cell->GetCellTypeStyle();
  COLORREF text_color, back_color;
  // Bit 2 of the current-cell mode makes the current cell use the highlight colours even when it
  // is not selected.
  int mode = m_ctrl ? m_ctrl->m_GI->m_currentCellMode : 1;
  // Disabled wins over selection: fixed grey text on the cell's normal background.
  if (style & UGCT_DISABLED) {
    text_color = RGB(140, 140, 140);
    back_color = cell->GetBackColor();
  } else if (selected || (current && (mode & 2))) {
    text_color = cell->GetHighlightTextColor();
    back_color = cell->GetHighlightBackColor();
  } else {
    text_color = cell->GetTextColor();
    back_color = cell->GetBackColor();
  }
  DrawCellBackground(dc, rect, back_color, row, col, cell, current != 0, selected != 0);
  int keep_left = rect->left;
  // For a continuation the bitmap is drawn at its shifted position, and the offset grows by the
  // bitmap's width so the text follows it, as it would in the source cell.
  if (CBitmap* bitmap = cell->GetBitmap()) {
    if (offset == 0) {
      rect->left += DrawCellBitmap(dc, bitmap, rect, back_color);
    } else {
      CRect at = *rect;
      at.left += offset;
      offset += DrawCellBitmap(dc, bitmap, &at, back_color);
    }
  }
  dc->SetTextColor(text_color);
  dc->SetBkColor(back_color);
  dc->SetBkMode(TRANSPARENT);
  // The margin is the control's setting, or 4 pixels when no control is attached.
  int margin = m_ctrl ? m_ctrl->m_GI->m_margin : 4;
  short align = cell->GetAlignment();
  if (!text.empty()) {
    // Multiline takes precedence over ellipsis when both bits are set.
    if (style & UGCT_NORMALMULTILINE) {
      CRect box = *rect;
      bool centre = align & UG_ALIGNCENTER, right = align & UG_ALIGNRIGHT;
      // The margin is taken off the side the text is aligned to, and off both sides when centred.
      // With margin 4, right alignment moves only the right edge in by 4, and left alignment moves
      // only the left edge.
      if (right || centre) box.right -= margin + offset;
      if (!right || centre) box.left += margin + offset;
      UINT format = DT_WORDBREAK | DT_NOPREFIX | (centre ? DT_CENTER : right ? DT_RIGHT : 0);
      // Word-wrapped text has no fixed height, so a copy of the box is measured with DT_CALCRECT.
      // With a box 40 high and text 16 high, vertical centring moves the top down by 12.
      if (align & (UG_ALIGNVCENTER | UG_ALIGNBOTTOM)) {
        CRect measure = box;
        int height = dc->DrawText(text, &measure, format | DT_CALCRECT);
        box.top = (align & UG_ALIGNVCENTER) ? box.top + (box.Height() - height) / 2 : box.bottom - height;
      }
      dc->DrawText(text, &box, format);
    } else if (style & UGCT_NORMALELLIPSIS) {
      CRect box = *rect;
      // Ellipsis text uses a fixed 3-pixel indent instead of the margin and offset.
      box.left += 3;
      int h = dc->GetTextHeight();
      box.top = (align & UG_ALIGNVCENTER) ? rect->top + (rect->Height() - h) / 2
                : (align & UG_ALIGNBOTTOM) ? rect->bottom - h - 1
                                            : rect->top + 1;
      dc->DrawText(text, &box, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    } else {
      // Measuring costs; only the alignments that need a size ask for it.
      int w = 0, h = 0;
      // Centred and right-aligned text need the width, which also gives the height; vertically
      // placed text with left alignment needs only the height.
      if (align & (UG_ALIGNCENTER | UG_ALIGNRIGHT)) {
        CSize size = dc->GetTextExtent(text);
        w = size.cx;
        h = size.cy;
      } else if (align & (UG_ALIGNVCENTER | UG_ALIGNBOTTOM)) {
        h = dc->GetTextHeight();
      }
      // With the cell's left edge at 10, width 100 and text 40 wide, centring gives x = 10 + 30 =
      // 40. Left alignment adds the margin and the negative overflow offset, so a continuation
      // starts left of the cell and only the part inside the clip shows.
      int x = (align & UG_ALIGNCENTER) ? rect->left + (rect->Width() - w) / 2
              : (align & UG_ALIGNRIGHT) ? rect->right - w - margin
                                        : rect->left + margin + offset;
      int y = (align & UG_ALIGNVCENTER) ? rect->top + (rect->Height() - h) / 2
              : (align & UG_ALIGNBOTTOM) ? rect->bottom - h - 1
                                         : rect->top + 1;
      // Text is clipped to the cell, so the spilled text is cut at each cell's edge and the rest
      // is drawn by the next cell.
      CRect clip = *rect;
      if (offset < 0) clip.left -= 1;
      dc->ExtTextOut(x, y, ETO_CLIPPED, &clip, text);
    }
  }
  // Undoes the bitmap's shift of the left edge and restores the caller's font.
  rect->left = keep_left;
  if (font) dc->SelectObject(old_font);
}

// The themed background is tried only when visual styles are on, a cell is given and a theme is
// active. If drawing it fails, the solid fill follows.
void CUGCellType::DrawCellBackground(CDC* dc, CRect* rect, COLORREF color, long, int, CUGCell* cell, BOOL current,
                                     BOOL selected) {
  // With visual styles switched on, the cell's own visual-style code picks the themed look.
  if (m_useVisualStyles && cell && UGXPThemes::IsThemed() &&
      UGXPThemes::DrawBackground(m_ctrl, dc, cell->GetVisualStyleKind(), UGXPThemes::GetState(selected, current), *rect)) {
    // Both paths leave transparent background mode, so the text drawn next does not paint its own
    // background over the fill.
    dc->SetBkMode(TRANSPARENT);
    return;
  }
  dc->FillSolidRect(*rect, color);
  dc->SetBkMode(TRANSPARENT);
}

// outRect receives the area inside the drawn lines. Callers pass the same rectangle for both, so
// the cell's rectangle shrinks to its interior.
void CUGCellType::DrawCellBorder(CDC* dc, CRect* rect, CRect* outRect, CUGCell* cell) {
  CRect r = *rect;
  // With visual styles the themed edge, on all four sides, is the whole border.
  if (m_useVisualStyles && cell && UGXPThemes::IsThemed() &&
      UGXPThemes::DrawEdge(m_ctrl, dc, cell->GetVisualStyleKind(), UGXP_NORMAL, r, UINT(cell->GetBorder()), 15, outRect))
    return;
  short border = cell ? cell->GetBorder() : 0;
  bool grid_lines = m_ctrl && m_ctrl->m_GI->m_doGridLines;
  // With no border bits and no grid lines nothing is drawn, and the interior is the whole
  // rectangle.
  if (border == 0 && !grid_lines) {
    if (outRect) *outRect = r;
    return;
  }
  CPen* grid_pen = m_ctrl ? &m_ctrl->m_GI->m_gridLinePen : nullptr;
  // The pen is the cell's border pen if it has one, else the control's grid-line pen, else the
  // local black pen below.
  CPen* pen = (cell && cell->GetBorderPen()) ? cell->GetBorderPen() : grid_pen;
  // A 3D border replaces grid lines for this cell.
  if (border & (UG_BDR_RECESSED | UG_BDR_RAISED)) grid_lines = false;
  CPen fallback(PS_SOLID, 1, RGB(0, 0, 0));
  if (!pen) pen = &fallback;
  // SaveDC/RestoreDC undo the pen selections made by the drawing below.
  int saved = dc->SaveDC();
  int inset_left = 0, inset_top = 0, inset_right = 0, inset_bottom = 0;
  // Lines of 1, 2 or 3 pixels on each side, inward from the edge.
  auto vertical = [&](int x, CPen* p) { dc->SelectObject(p); dc->MoveTo(x, r.top); dc->LineTo(x, r.bottom); };
  auto horizontal = [&](int y, CPen* p) { dc->SelectObject(p); dc->MoveTo(r.left, y); dc->LineTo(r.right, y); };
  // Draws width lines side by side, moving inward from the edge, and records width as that side's
  // inset. A thick left border on a rectangle starting at 0 draws x = 0, 1 and 2 and gives an
  // inset of 3.
  auto lines = [&](const side_lines& side, int* inset, auto draw_at) {
    int width = (border & side.thick) ? 3 : (border & side.medium) ? 2 : (border & side.thin) ? 1 : 0;
    for (int i = 0; i < width; ++i) draw_at(i, pen);
    if (width) *inset = width;
  };
  lines(left_side, &inset_left, [&](int i, CPen* p) { vertical(r.left + i, p); });
  lines(top_side, &inset_top, [&](int i, CPen* p) { horizontal(r.top + i, p); });
  lines(right_side, &inset_right, [&](int i, CPen* p) { vertical(r.right - 1 - i, p); });
  lines(bottom_side, &inset_bottom, [&](int i, CPen* p) { horizontal(r.bottom - 1 - i, p); });
  // Grid lines go only on the right and bottom edges, so neighbouring cells share one line. A side
  // that already has a border line keeps it.
  if (grid_lines && grid_pen) {
    if (!inset_right) { vertical(r.right - 1, grid_pen); inset_right = 1; }
    if (!inset_bottom) { horizontal(r.bottom - 1, grid_pen); inset_bottom = 1; }
  }
  // The 3D frame is depth pixels deep, with the depth taken from the control, or 1 without a
  // control. Raised puts the light pen on the top and left and the dark pen on the bottom and
  // right; recessed swaps them. With both bits set, raised is used.
  if (border & (UG_BDR_RECESSED | UG_BDR_RAISED)) {
    int depth = m_ctrl ? m_ctrl->m_GI->m_threeDHeight : 1;
    CPen light(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT)), dark(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    CPen* shadow = m_ctrl ? &m_ctrl->m_threeDDarkPen : &dark;
    CPen* highlight = m_ctrl ? &m_ctrl->m_threeDLightPen : &light;
    bool raised = (border & UG_BDR_RAISED) != 0; // the later style decides
    CPen* first = raised ? highlight : shadow;
    CPen* second = raised ? shadow : highlight;
    for (int i = 0; i < depth; ++i) {
      dc->SelectObject(first);
      dc->MoveTo(r.left + i, r.bottom - i - 1);
      dc->LineTo(r.left + i, r.top + i);
      dc->LineTo(r.right - i - 1, r.top + i);
      dc->SelectObject(second);
      dc->MoveTo(r.right - i - 1, r.top + i);
      dc->LineTo(r.right - i - 1, r.bottom - i - 1);
      dc->LineTo(r.left + i, r.bottom - i - 1);
    }
    // The 3D depth replaces any line insets on all four sides.
    inset_left = inset_top = inset_right = inset_bottom = depth;
  }
  dc->RestoreDC(saved);
  // The interior handed back for the text; with a 2-pixel 3D depth a 100×20 cell leaves 96×16.
  if (outRect) *outRect = CRect(r.left + inset_left, r.top + inset_top, r.right - inset_right, r.bottom - inset_bottom);
}

// Returns the width the bitmap took, including a 2-pixel margin on each side, or 0 when nothing
// was drawn.
int CUGCellType::DrawCellBitmap(CDC* dc, CBitmap* bitmap, CRect* rect, COLORREF backColor) {
  if (!bitmap || !rect) return 0;
  const int m = 2;
  CSize size = bitmap->GetSize();
  int height = rect->Height();
  // A cell 4 pixels high or less has no room once the margins are taken off.
  if (size.cy <= 0 || height <= 4) return 0;
  // A bitmap taller than the room is scaled to the cell height minus 4, with the width scaled by
  // an integer percentage. In a cell 20 high, a 32×32 bitmap gives a ratio of 50 and is drawn
  // 16×16, and the call returns 20.
  int ratio = ((height - 4) * 100) / size.cy;
  int drawn_w = size.cx * ratio / 100, drawn_h = height - 4;
  // A bitmap that fits within the margins is drawn at its own size. A 10×10 bitmap in a 20-high
  // cell is centred vertically, starting 5 pixels down.
  bool own_size = size.cy <= height - 2 * m;
  if (own_size) {
    drawn_w = size.cx;
    drawn_h = size.cy;
  }
  // The width is capped at the cell width less both margins; a cell narrower than 5 pixels draws
  // nothing.
  drawn_w = std::min(drawn_w, rect->Width() - 2 * m);
  if (drawn_w <= 0) return 0;
  CRect strip(rect->left, rect->top, rect->left + drawn_w + 2 * m, rect->bottom);
  dc->SetBkColor(backColor);
  // Passing no cell always gives a solid fill behind the bitmap, never a themed one.
  DrawCellBackground(dc, &strip, backColor, -1, -1, nullptr, FALSE, FALSE);
  // A scaled bitmap is drawn at the top margin rather than centred.
  if (!own_size) {
    dc->DrawBitmap(*bitmap, rect->left + m, rect->top + m, drawn_w, drawn_h);
    return drawn_w + 2 * m;
  }
  // At its own size a bitmap wider than the room is cut at the right, not squeezed.
  int y = rect->top + (height - drawn_h) / 2;
  int saved = dc->SaveDC();
  dc->IntersectClipRect(CRect(rect->left + m, y, rect->left + m + drawn_w, y + drawn_h));
  dc->DrawBitmap(*bitmap, rect->left + m, y, size.cx, size.cy);
  dc->RestoreDC(saved);
  return drawn_w + 2 * m;
}

// Returns minus the pixel distance from the source column's left edge to this column's left edge,
// or 0 when no text reaches this cell. On success it fills the source cell and column.
int CUGCellType::FindOverflowSource(CDC* dc, int col, long row, int* sourceCol, CUGCell* sourceCell) {
  if (!m_ctrl || !m_ctrl->m_GI->m_enableCellOverLap || !sourceCell) return 0;
  // The search walks grid columns: after a column move the cell to the left on screen
  // is no longer the data source's neighbour, so the source's own search would miss it.
  int c = col - 1;
  // Finds the nearest column to the left whose raw cell has text. The empty cells passed over are
  // the ones the text may cover.
  for (; c >= 0; --c) {
    CUGCell raw;
    // GetCell returns 0 on success; a cell that cannot be read is treated as empty.
    if (m_ctrl->GetCell(c, row, &raw) == 0 && raw.ShowsText()) break;
  }
  // If no cell on the left has text, there is nothing to continue.
  if (c < 0) return 0;
  m_ctrl->GetEffectiveCell(c, row, sourceCell);
  CUGCellType* type = m_ctrl->GetCellType(sourceCell->GetCellType());
  CSize size(m_ctrl->GetColWidth(c), m_ctrl->GetRowHeight(row));
  type->MeasureCell(dc, &size, sourceCell);
  // The source must be wider than its own column and allowed to overflow. If the first cell with
  // text cannot spill, the search does not look further left.
  if (size.cx <= m_ctrl->GetColWidth(c) || !type->CanOverflow(sourceCell)) return 0;
  // Adds up the column widths from the source up to this column. With the source 50 wide, the next
  // column 60 wide and text 130 wide, column source+2 gets -110. With a further column 40 wide,
  // column source+3 gets 0, because 150 is more than 130.
  int sum = 0;
  for (int k = c; k < col; ++k) {
    sum += m_ctrl->GetColWidth(k);
    if (sum > size.cx) return 0; // the text ends before this column
  }
  if (sourceCol) *sourceCol = c;
  // Overflow drawing happens only on screen, so the type's print scale is set back to 1.
  m_printScale = 1.0;
  return -sum;
}

// On entry size is the room available; its height is also used to scale the bitmap. On exit size
// is the size the content wants.
void CUGCellType::MeasureCell(CDC* dc, CSize* size, CUGCell* cell) {
  if (!dc || !size || !cell) return;
  CFont* font = cell->GetFont();
  // The cell's own font, else the control's default font for the current sheet.
  if (!font && m_ctrl) font = m_ctrl->m_GI->m_defFont;
  CFont* old = font ? dc->SelectObject(font) : nullptr;
  int bitmap_width = 0;
  if (CBitmap* bitmap = cell->GetBitmap()) {
    CSize b = bitmap->GetSize();
    // A bitmap is counted at the width it would have when scaled to the given height: a 32×16
    // bitmap in a 20-high cell counts 40.
    bitmap_width = b.cy > 0 ? b.cx * size->cy / b.cy : 0;
  }
  int text_w = 0, text_h = 0;
  // The best size is that of the text, lines broken only where the text breaks them.
  const char* text = cell->GetText();
  // Only the text is measured, not the label. Text 80×16 with no bitmap gives 86×18: 6 pixels are
  // added across and 2 down. Empty text gives 6×2 plus any bitmap.
  if (text && *text) {
    long style = cell->GetCellTypeStyle();
    UINT format = DT_CALCRECT | DT_NOPREFIX;
    // A cell with no style bits measures as a single line.
    if (style == 0 || (style & UGCT_NORMALSINGLELINE)) format |= DT_SINGLELINE;
    if (style & UGCT_NORMALELLIPSIS) format |= DT_END_ELLIPSIS;
    CRect r(0, 0, size->cx, size->cy);
    dc->DrawText(text, &r, format);
    text_w = r.Width();
    text_h = r.Height();
  }
  *size = CSize(text_w + bitmap_width + 6, text_h + 2);
  if (font) dc->SelectObject(old);
}

// Printing takes the plain path, with no overflow handling.
void CUGCellType::DrawPrintedCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell, int selected, int current) {
  DrawCellBorder(dc, rect, rect, cell);
  DrawCellText(dc, rect, 0, col, row, cell, selected, current);
}

// Printed cells are never shown selected or current; DrawCell sends them on to DrawPrintedCell
// because the device is printing.
void CUGCellType::PrintCell(CDC* dc, CRect* rect, int col, long row, CUGCell* cell) {
  DrawCell(dc, rect, col, row, cell, 0, 0);
}
