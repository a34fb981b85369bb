/*
 * Sizes, places and paints the one-line hint window. SetHintFont measures a line height from the
 * font, and SetHintText stores the text. MoveHintWindow measures the stored text, so the text
 * should be set before it is called. It then aligns a box at the given point by the alignment
 * flags, pushes the box back inside the control's client size and shows it. OnPaint fills the
 * background and centres the text in it.
 */
#include "grid/ug_hint.h"

#include "grid/ug_ctrl.h"
#include "grid/ug_grid_info.h"

CSize CUGHint::text_size(const std::string& text) {
  CBitmapDC dc(1, 1);
  if (m_font) dc.SelectObject(m_font);
  // An empty string is measured as "X", so the height still comes out as one line.
  return dc.GetTextExtent(text.empty() ? "X" : text);
}

int CUGHint::SetHintFont(CFont* font) {
  m_font = font;
  // "Xy" takes in both tall and descending letters, and 3 pixels are added as padding.
  m_lineHeight = text_size("Xy").cy + 3;
  return 0;
}

int CUGHint::SetHintText(const std::string& text, BOOL redraw) {
  m_text = text;
  if (redraw) Invalidate();
  return 0;
}

int CUGHint::MoveHintWindow(int x, int y, int width) {
  CSize size = text_size(m_text);
  // With no font set first, the line height falls back to the height of "X".
  if (m_lineHeight <= 0) m_lineHeight = text_size("X").cy;
  // The box is at least the text width plus 4. An empty text keeps the caller's width.
  width = std::max(width, (m_text.empty() ? 0 : size.cx) + 4);
  int height = m_lineHeight;
  CRect r;
  // For example, UG_HINT_CENTER with x 100 and width 60 gives left 70 and right 130.
  if (m_alignment & UG_HINT_CENTER) r.left = x - width / 2;
  else if (m_alignment & UG_HINT_RIGHT) r.left = x - width;
  else r.left = x;
  r.right = r.left + width;
  if (m_alignment & UG_HINT_VCENTER) r.top = y - height / 2;
  else if (m_alignment & UG_HINT_BOTTOM) r.top = y - height;
  else r.top = y;
  r.bottom = r.top + height;
  // Kept inside the control's client area.
  CSize client = m_ctrl ? m_ctrl->m_clientSize : CSize(1 << 20, 1 << 20);
  // The left and top edges are pushed in before the right and bottom ones, so a box wider than the
  // client ends flush with the right edge.
  if (r.left < 0) r.OffsetRect(-r.left, 0);
  if (r.top < 0) r.OffsetRect(0, -r.top);
  if (r.right > client.cx) r.OffsetRect(client.cx - r.right, 0);
  if (r.bottom > client.cy) r.OffsetRect(0, client.cy - r.bottom);
  m_placed = r;
  ShowWindow(SW_HIDE);
  MoveWindow(r);
  ShowWindow(SW_SHOW);
  UpdateWindow();
  return 0;
}

void CUGHint::OnPaint() {
  CPaintDC dc(this);
  // Nothing is drawn without a control or while the grid's paint mode is off.
  if (!m_ctrl || !m_ctrl->m_GI->m_paintMode) return;
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(client, m_backColor);
  if (m_font) dc.SelectObject(m_font);
  dc.SetTextColor(m_textColor);
  dc.SetBkMode(TRANSPARENT);
  dc.DrawText(m_text, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}
