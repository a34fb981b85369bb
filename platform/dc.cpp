/*
 * Emulates a GDI-style device context on top of a toolkit wxDC. CDC keeps its own font, pen,
 * brush, colours, background mode, clip rectangle and pen position, and passes them to the wxDC
 * only when something is drawn; SaveDC and RestoreDC stack copies of that state. Straight lines
 * and rectangle outlines are drawn as filled pixel runs, and DrawText does its own line layout.
 * CClientDC, CPaintDC and CBitmapDC each own the wxDC they attach, and a CBitmapDC can read its
 * pixels back as a pixel_image, which also loads and saves PNG files.
 */
#include "platform/dc.h"

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/settings.h>

#include "platform/wnd.h"

namespace {
wxColour to_wx(COLORREF c) { return wxColour((unsigned char)GetRValue(c), (unsigned char)GetGValue(c), (unsigned char)GetBValue(c)); }

// The PNG handler is added on the first save or load and found on later calls.
void ensure_png_handler() {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
}

// Splits a text into the lines DrawText shows: at line breaks, and at blanks when wrapping.
std::vector<std::string> layout_lines(const wxDC& dc, const std::string& text, int width, bool wrap, bool single) {
  std::vector<std::string> lines;
  // Single-line mode turns every CR and LF into a blank, so "a\r\nb" becomes the one line "a  b".
  if (single) {
    std::string one = text;
    for (char& ch : one)
      if (ch == '\n' || ch == '\r') ch = ' ';
    lines.push_back(one);
    return lines;
  }
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // A CR before the LF is dropped, so CRLF text splits into the same lines as LF text.
    if (!para.empty() && para.back() == '\r') para.pop_back();
    if (!wrap) {
      lines.push_back(para);
    } else {
      std::string line;
      size_t pos = 0;
      bool any = false;
      // Words split at each single blank, and a word wider than the width still gets a line of its
      // own, unbroken. An empty paragraph runs the loop once and yields one empty line. Example:
      // if "aa bb" fits but "aa bb cc" does not, "aa bb cc" gives "aa bb" and "cc".
      while (pos <= para.size()) {
        size_t blank = para.find(' ', pos);
        std::string word = para.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
        std::string candidate = line.empty() ? word : line + " " + word;
        if (!line.empty() && dc.GetTextExtent(wxString::FromUTF8(candidate)).x > width) {
          lines.push_back(line);
          line = word;
        } else {
          line = candidate;
        }
        any = true;
        if (blank == std::string::npos) break;
        pos = blank + 1;
      }
      if (any) lines.push_back(line);
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}
} // namespace

bool pixel_image::save_png(const std::string& path) const {
  ensure_png_handler();
  // The image has no alpha, three bytes per pixel, so pixels must hold width times height entries.
  wxImage image(width, height, false);
  unsigned char* data = image.GetData();
  for (size_t i = 0; i < pixels.size(); ++i) {
    data[i * 3] = (unsigned char)GetRValue(pixels[i]);
    data[i * 3 + 1] = (unsigned char)GetGValue(pixels[i]);
    data[i * 3 + 2] = (unsigned char)GetBValue(pixels[i]);
  }
  // Silences the toolkit's error logging, so a failure shows only in the result.
  wxLogNull quiet;
  return image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}

pixel_image pixel_image::from_image(const wxImage& image) {
  pixel_image out;
  out.width = image.GetWidth();
  out.height = image.GetHeight();
  out.pixels.resize(size_t(out.width) * size_t(out.height));
  const unsigned char* data = image.GetData();
  // The image is read as three bytes per pixel; any alpha channel is not read.
  for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = RGB(data[i * 3], data[i * 3 + 1], data[i * 3 + 2]);
  return out;
}

std::optional<pixel_image> pixel_image::load_png(const std::string& path) {
  ensure_png_handler();
  wxImage image;
  {
    wxLogNull quiet;
    if (!image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) return std::nullopt;
  }
  return pixel_image::from_image(image);
}

CDC::CDC() = default;
CDC::~CDC() = default;

void CDC::attach(wxDC* dc) {
  dc_ = dc;
  // The system GUI font is captured here and used whenever no font, or a font without a native
  // object, is selected.
  default_font_ = std::make_unique<wxFont>(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  apply_font();
}

void CDC::apply_font() {
  if (!dc_) return;
  if (font_ && font_->native()) dc_->SetFont(*font_->native());
  else dc_->SetFont(*default_font_);
}

void CDC::apply_clip() {
  if (!dc_) return;
  dc_->DestroyClippingRegion();
  // Negative sizes are clamped to zero, so an inverted clip rectangle clips everything away.
  if (clip_) dc_->SetClippingRegion(clip_->left, clip_->top, std::max(clip_->Width(), 0), std::max(clip_->Height(), 0));
}

CFont* CDC::SelectObject(CFont* font) {
  CFont* old = font_;
  font_ = font;
  if (old != font) apply_font();
  return old;
}

// Pens and brushes are only remembered here; each shape method hands them to the wxDC when it
// draws.
CPen* CDC::SelectObject(CPen* pen) {
  CPen* old = pen_;
  pen_ = pen;
  return old;
}

CBrush* CDC::SelectObject(CBrush* brush) {
  CBrush* old = brush_;
  brush_ = brush;
  return old;
}

CPen* CDC::SelectStockPen(int id) {
  static CPen black(PS_SOLID, 1, RGB(0, 0, 0));
  static CPen white(PS_SOLID, 1, RGB(255, 255, 255));
  static CPen none(PS_NULL, 1, 0);
  // Any id other than WHITE_PEN or NULL_PEN gives the black pen; the pens are static, so the
  // pointer answered as the previous pen stays valid.
  return SelectObject(id == WHITE_PEN ? &white : id == NULL_PEN ? &none : &black);
}

COLORREF CDC::SetTextColor(COLORREF c) { COLORREF old = text_color_; text_color_ = c; return old; }
COLORREF CDC::SetBkColor(COLORREF c) { COLORREF old = bk_color_; bk_color_ = c; return old; }
int CDC::SetBkMode(int mode) { int old = bk_mode_; bk_mode_ = mode; return old; }

void CDC::fill(int l, int t, int r, int b, COLORREF c) {
  // Empty or inverted rectangles draw nothing. fill replaces the wxDC's pen and brush, which is
  // why every drawing method sets them again before drawing.
  if (!dc_ || r <= l || b <= t) return;
  dc_->SetPen(*wxTRANSPARENT_PEN);
  dc_->SetBrush(wxBrush(to_wx(c)));
  dc_->DrawRectangle(l, t, r - l, b - t);
}

void CDC::FillSolidRect(const CRect& r, COLORREF c) {
  fill(r.left, r.top, r.right, r.bottom, c);
  bk_color_ = c; // as the platform call does
}

void CDC::FillRect(const CRect& r, const CBrush* brush) {
  if (!brush) return;
  fill(r.left, r.top, r.right, r.bottom, brush->color());
  // Example: with origin (0, 0) and left 0, row 0 gets the second colour at x = 0, 2, 4 and row 1
  // at x = 1, 3, so the pattern follows device pixels, not the rectangle.
  if (!brush->checkered() || !dc_) return;
  // The second colour on every other pixel, counted from the device origin as a pattern brush is.
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left + ((r.left + y + origin_.x + origin_.y) & 1); x < r.right; x += 2)
      fill(x, y, x + 1, y + 1, brush->second_color());
}

BOOL CDC::Ellipse(const CRect& r) {
  if (!dc_ || r.IsRectEmpty()) return FALSE;
  // No pen or a PS_NULL pen draws no outline; a pen width below 1 is drawn 1 pixel wide.
  bool outline = pen_ && pen_->style() != PS_NULL;
  dc_->SetPen(outline ? wxPen(to_wx(pen_->color()), std::max(pen_->width(), 1)) : *wxTRANSPARENT_PEN);
  dc_->SetBrush(brush_ ? wxBrush(to_wx(brush_->color())) : *wxTRANSPARENT_BRUSH);
  dc_->DrawEllipse(r.left, r.top, r.Width(), r.Height());
  return TRUE;
}

BOOL CDC::Polyline(const CPoint* points, int count) {
  // Goes through MoveTo and LineTo, so the current position ends at the last point.
  if (!points || count < 2) return FALSE;
  MoveTo(points[0].x, points[0].y);
  for (int i = 1; i < count; ++i) LineTo(points[i].x, points[i].y);
  return TRUE;
}

BOOL CDC::FillPolygon(const CPoint* points, int count, COLORREF color) {
  if (!dc_ || !points || count < 3) return FALSE;
  std::vector<wxPoint> corners;
  for (int i = 0; i < count; ++i) corners.emplace_back(points[i].x, points[i].y);
  dc_->SetPen(*wxTRANSPARENT_PEN);
  dc_->SetBrush(wxBrush(to_wx(color)));
  dc_->DrawPolygon(int(corners.size()), corners.data());
  return TRUE;
}

CPoint CDC::MoveTo(int x, int y) {
  CPoint old = pos_;
  pos_ = {x, y};
  return old;
}

BOOL CDC::LineTo(int x, int y) {
  CPoint from = pos_;
  // The position moves even when there is no wxDC or the pen is PS_NULL.
  pos_ = {x, y};
  if (!dc_) return FALSE;
  CPen fallback(PS_SOLID, 1, RGB(0, 0, 0));
  const CPen& pen = pen_ ? *pen_ : fallback;
  if (pen.style() == PS_NULL) return TRUE;
  int w = std::max(pen.width(), 1);
  // Straight lines are filled pixel runs, the end point excluded, so they land on
  // exact pixels whatever the toolkit's anti-aliasing.
  if (from.y == y) {
    int l = std::min(from.x, x), r = std::max(from.x, x);
    // The run ends before the end point in either direction: from x 2 to 5 fills 2 to 4, from 5 to
    // 2 fills 3 to 5.
    if (x < from.x) { l = x + 1; r = from.x + 1; }
    // Thickness is centred on the line: width 3 covers y-1 to y+1, width 2 covers y and y+1.
    fill(l, y - (w - 1) / 2, r, y - (w - 1) / 2 + w, pen.color());
  } else if (from.x == x) {
    int t = std::min(from.y, y), b = std::max(from.y, y);
    if (y < from.y) { t = y + 1; b = from.y + 1; }
    fill(x - (w - 1) / 2, t, x - (w - 1) / 2 + w, b, pen.color());
  } else {
    // Slanted lines go to the toolkit, so their end point and anti-aliasing follow its rules, not
    // the pixel runs above.
    dc_->SetPen(wxPen(to_wx(pen.color()), w));
    dc_->DrawLine(from.x, from.y, x, y);
  }
  return TRUE;
}

BOOL CDC::Rectangle(const CRect& r) {
  if (!dc_) return FALSE;
  // Without a selected pen no outline is drawn here, whereas LineTo falls back to a black pen.
  if (brush_) fill(r.left, r.top, r.right, r.bottom, brush_->color());
  if (pen_ && pen_->style() != PS_NULL) {
    CPoint keep = pos_;
    // The outline runs along right-1 and bottom-1, inside the rectangle; since each LineTo leaves
    // out its end point, the four edges together cover each corner exactly once.
    MoveTo(r.left, r.top); LineTo(r.right - 1, r.top); LineTo(r.right - 1, r.bottom - 1);
    LineTo(r.left, r.bottom - 1); LineTo(r.left, r.top);
    // The current position is restored, so drawing a rectangle does not move it.
    pos_ = keep;
  }
  return TRUE;
}

void CDC::DrawFocusRect(const CRect& r) {
  // A dotted outline: every other pixel of the rectangle's edge.
  if (r.IsRectEmpty()) return;
  COLORREF c = RGB(0, 0, 0);
  for (int x = r.left; x < r.right; x += 2) {
    fill(x, r.top, x + 1, r.top + 1, c);
    fill(x, r.bottom - 1, x + 1, r.bottom, c);
  }
  // The side edges start at top+2 and end before bottom-1, keeping the every-other-pixel rhythm
  // and leaving the corners to the top and bottom edges.
  for (int y = r.top + 2; y < r.bottom - 1; y += 2) {
    fill(r.left, y, r.left + 1, y + 1, c);
    fill(r.right - 1, y, r.right, y + 1, c);
  }
}

CSize CDC::GetTextExtent(const std::string& text) const {
  if (!dc_) return {};
  wxSize s = dc_->GetTextExtent(wxString::FromUTF8(text));
  return {s.x, s.y};
}

int CDC::GetTextHeight() const { return dc_ ? dc_->GetCharHeight() : 0; }

BOOL CDC::TextOut(int x, int y, const std::string& text) { return ExtTextOut(x, y, 0, nullptr, text); }

BOOL CDC::ExtTextOut(int x, int y, UINT options, const CRect* rect, const std::string& text) {
  if (!dc_) return FALSE;
  std::optional<CRect> keep = clip_;
  // ETO_OPAQUE fills the rectangle whatever the background mode is.
  if (rect && (options & ETO_OPAQUE)) fill(rect->left, rect->top, rect->right, rect->bottom, bk_color_);
  if (rect && (options & ETO_CLIPPED)) IntersectClipRect(*rect);
  dc_->SetTextForeground(to_wx(text_color_));
  if (bk_mode_ == OPAQUE) {
    dc_->SetBackgroundMode(wxBRUSHSTYLE_SOLID);
    dc_->SetTextBackground(to_wx(bk_color_));
  } else {
    dc_->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  }
  dc_->DrawText(wxString::FromUTF8(text), x, y);
  // The caller's clip is restored after ETO_CLIPPED narrowed it for this one draw.
  if (rect && (options & ETO_CLIPPED)) { clip_ = keep; apply_clip(); }
  return TRUE;
}

int CDC::DrawText(const std::string& text, CRect* rect, UINT format) {
  if (!dc_ || !rect) return 0;
  bool single = format & DT_SINGLELINE;
  // Lines wrap at the rectangle's width, and only with DT_WORDBREAK.
  std::vector<std::string> lines = layout_lines(*dc_, text, rect->Width(), (format & DT_WORDBREAK) != 0, single);
  int line_height = dc_->GetCharHeight();
  if (format & DT_END_ELLIPSIS)
    for (auto& line : lines)
      line = wxControl::Ellipsize(wxString::FromUTF8(line), *dc_, wxELLIPSIZE_END, std::max(rect->Width(), 0)).utf8_string();
  int height = line_height * int(lines.size());
  // Only measures: nothing is drawn. Example: two 14-pixel lines, widest 80 pixels: right becomes
  // left+80, bottom becomes top+28, and 28 is answered.
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (auto& line : lines) widest = std::max(widest, dc_->GetTextExtent(wxString::FromUTF8(line)).x);
    rect->right = rect->left + widest;
    rect->bottom = rect->top + height;
    return height;
  }
  int y = rect->top;
  // Vertical alignment applies only with DT_SINGLELINE. Example: rectangle height 30, line height
  // 14: y is top+8.
  if (single && (format & DT_VCENTER)) y = rect->top + (rect->Height() - line_height) / 2;
  else if (single && (format & DT_BOTTOM)) y = rect->bottom - line_height;
  std::optional<CRect> keep = clip_;
  // Text is clipped to the rectangle while drawing, and the caller's clip comes back afterwards.
  IntersectClipRect(*rect);
  for (auto& line : lines) {
    int w = dc_->GetTextExtent(wxString::FromUTF8(line)).x;
    int x = rect->left;
    if (format & DT_CENTER) x = rect->left + (rect->Width() - w) / 2;
    else if (format & DT_RIGHT) x = rect->right - w;
    ExtTextOut(x, y, 0, nullptr, line);
    y += line_height;
  }
  clip_ = keep;
  apply_clip();
  return height;
}

BOOL CDC::DrawBitmap(const CBitmap& bitmap, int x, int y, int width, int height) {
  if (!dc_ || !bitmap.native() || width <= 0 || height <= 0) return FALSE;
  const wxBitmap& bmp = *bitmap.native();
  // A bitmap of the exact size is drawn directly; any other size is scaled through an image first.
  if (bmp.GetWidth() == width && bmp.GetHeight() == height) {
    dc_->DrawBitmap(bmp, x, y, false);
  } else {
    wxImage image = bmp.ConvertToImage().Scale(width, height, wxIMAGE_QUALITY_NORMAL);
    dc_->DrawBitmap(wxBitmap(image), x, y, false);
  }
  return TRUE;
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* source, int sx, int sy, unsigned long) {
  if (!dc_ || !source || !source->dc_) return FALSE;
  // The raster operation is ignored; the source is always copied.
  return dc_->Blit(x, y, width, height, source->dc_, sx, sy) ? TRUE : FALSE;
}

int CDC::GetDeviceCaps(int index) const {
  if (!dc_) return 0;
  switch (index) {
    case HORZRES: return dc_->GetSize().x;
    case VERTRES: return dc_->GetSize().y;
    case HORZSIZE: return dc_->GetSizeMM().x;
    case VERTSIZE: return dc_->GetSizeMM().y;
    default: return 0;
  }
}

void CDC::SetMappingScale(double x, double y) {
  if (dc_) dc_->SetUserScale(x, y);
}

void CDC::GetMappingScale(double* x, double* y) const {
  double sx = 1, sy = 1;
  if (dc_) dc_->GetUserScale(&sx, &sy);
  if (x) *x = sx;
  if (y) *y = sy;
}

CPoint CDC::SetViewportOrg(int x, int y) {
  CPoint old = origin_;
  origin_ = {x, y};
  if (dc_) {
    dc_->SetDeviceOrigin(x, y);
    // The clip is set again after the device origin moves; origin_ also fixes the parity of
    // FillRect's checker pattern.
    apply_clip();
  }
  return old;
}

int CDC::SaveDC() {
  saved_.push_back({font_, pen_, brush_, text_color_, bk_color_, bk_mode_, clip_, pos_});
  return int(saved_.size());
}

BOOL CDC::RestoreDC(int saved) {
  // A negative number counts back from the latest save: with three saves, -1 means 3. Restoring
  // save n discards it and every later one.
  if (saved < 0) saved = int(saved_.size()) + 1 + saved;
  if (saved < 1 || saved > int(saved_.size())) return FALSE;
  state s = saved_[size_t(saved - 1)];
  saved_.resize(size_t(saved - 1));
  bool font_changed = s.font != font_;
  font_ = s.font; pen_ = s.pen; brush_ = s.brush; text_color_ = s.text; bk_color_ = s.bk; bk_mode_ = s.mode;
  pos_ = s.pos;
  if (font_changed) apply_font();
  // The clip is handed to the wxDC again only when it differs.
  if (clip_ != s.clip) { clip_ = s.clip; apply_clip(); }
  return TRUE;
}

int CDC::IntersectClipRect(const CRect& r) {
  CRect next = r;
  if (clip_) next.IntersectRect(*clip_, r);
  clip_ = next;
  apply_clip();
  // Answers 1 when the intersection is empty and 2 otherwise; with no clip yet, the rectangle
  // itself becomes the clip.
  return clip_->IsRectEmpty() ? 1 : 2;
}

int CDC::SelectClipRect(const CRect* r) {
  if (r) clip_ = *r; else clip_.reset();
  apply_clip();
  return 2;
}

CClientDC::CClientDC(CWnd* wnd) {
  owned_ = std::make_unique<wxClientDC>(wnd->native());
  attach(owned_.get());
}
CClientDC::~CClientDC() = default;

CPaintDC::CPaintDC(CWnd* wnd) {
  owned_ = std::make_unique<wxPaintDC>(wnd->native());
  wxRect box = wnd->native()->GetUpdateRegion().GetBox();
  m_rcPaint = CRect(box.x, box.y, box.x + box.width, box.y + box.height);
  attach(owned_.get());
}
CPaintDC::~CPaintDC() = default;

// Sizes below 1 become 1, so the bitmap always exists.
CBitmapDC::CBitmapDC(int width, int height) : width_(std::max(width, 1)), height_(std::max(height, 1)) {
  bitmap_.CreateCompatibleBitmap(width_, height_);
  memory_ = std::make_unique<wxMemoryDC>(*bitmap_.native());
  attach(memory_.get());
}

// The bitmap is deselected before the memory DC goes.
CBitmapDC::~CBitmapDC() { memory_->SelectObject(wxNullBitmap); }

pixel_image CBitmapDC::snapshot() {
  // The bitmap is deselected while its pixels are converted, then selected again; selecting it
  // starts a fresh toolkit context, which reapply fills with this CDC's font and clip.
  memory_->SelectObject(wxNullBitmap);
  wxImage image = bitmap_.native()->ConvertToImage();
  memory_->SelectObject(*bitmap_.native());
  reapply(); // selecting the bitmap again starts a fresh toolkit context
  return pixel_image::from_image(image);
}
