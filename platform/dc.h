#pragma once
// Device contexts: drawing on a window, or into an off-screen bitmap whose pixels
// can be read back (tests check the grid's drawing without a screen).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi_object.h"
#include "platform/win_types.h"

class wxDC;
class wxMemoryDC;
class wxImage;
class CWnd;

enum bk_mode { TRANSPARENT = 1, OPAQUE = 2 };
enum stock_object { BLACK_PEN = 7, WHITE_PEN = 6, NULL_PEN = 8, WHITE_BRUSH = 0, BLACK_BRUSH = 4, NULL_BRUSH = 5 };

// Text layout flags of DrawText.
constexpr UINT DT_TOP = 0x0, DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_BOTTOM = 0x8,
               DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800,
               DT_END_ELLIPSIS = 0x8000;
constexpr UINT ETO_OPAQUE = 0x2, ETO_CLIPPED = 0x4;
enum device_caps { HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8, VERTRES = 10 };
constexpr unsigned long SRCCOPY = 0x00CC0020;

// Pixels read back from a drawing or a screenshot, one COLORREF per pixel.
struct pixel_image {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;
  COLORREF at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  bool save_png(const std::string& path) const;
  static std::optional<pixel_image> load_png(const std::string& path);
  static pixel_image from_image(const wxImage& image);
};

class CDC {
public:
  CDC();
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  // Objects are selected by pointer; the previous one is answered, as callers restore it.
  CFont* SelectObject(CFont* font);
  CPen* SelectObject(CPen* pen);
  CBrush* SelectObject(CBrush* brush);
  CPen* SelectStockPen(int id);
  CFont* GetCurrentFont() const { return font_; }

  COLORREF SetTextColor(COLORREF c);
  COLORREF GetTextColor() const { return text_color_; }
  COLORREF SetBkColor(COLORREF c);
  COLORREF GetBkColor() const { return bk_color_; }
  int SetBkMode(int mode);
  int GetBkMode() const { return bk_mode_; }

  void FillSolidRect(const CRect& r, COLORREF c);
  void FillRect(const CRect& r, const CBrush* brush);
  CPoint MoveTo(int x, int y);
  BOOL LineTo(int x, int y);
  // A rectangle outlined with the current pen and filled with the current brush.
  BOOL Rectangle(const CRect& r);
  void DrawFocusRect(const CRect& r);
  // An ellipse inscribed in the rectangle, outlined with the current pen and filled with the current brush.
  BOOL Ellipse(const CRect& r);
  // Straight lines through the points with the current pen; the current position ends at the last.
  BOOL Polyline(const CPoint* points, int count);
  // A filled polygon in one colour, without an outline.
  BOOL FillPolygon(const CPoint* points, int count, COLORREF color);

  CSize GetTextExtent(const std::string& text) const;
  int GetTextHeight() const; // the line height of the current font
  BOOL TextOut(int x, int y, const std::string& text);
  BOOL ExtTextOut(int x, int y, UINT options, const CRect* rect, const std::string& text);
  // Multi-line, aligned, word-wrapped or ellipsised text; with DT_CALCRECT only measures
  // (the rectangle's right and bottom are set). Answers the height of the text.
  int DrawText(const std::string& text, CRect* rect, UINT format);

  // Stretches or copies a bitmap (whole source) into the destination rectangle.
  BOOL DrawBitmap(const CBitmap& bitmap, int x, int y, int width, int height);
  BOOL BitBlt(int x, int y, int width, int height, CDC* source, int sx, int sy, unsigned long rop = SRCCOPY);

  int SaveDC();
  BOOL RestoreDC(int saved);
  int IntersectClipRect(const CRect& r);
  int SelectClipRect(const CRect* r); // null removes the clipping
  std::optional<CRect> GetClipRect() const { return clip_; }

  // Moves the drawing origin (device coordinates of the logical point 0, 0).
  CPoint SetViewportOrg(int x, int y);
  bool IsPrinting() const { return printing_; }
  // The device's size in pixels (HORZRES, VERTRES) and in millimetres (HORZSIZE, VERTSIZE).
  int GetDeviceCaps(int index) const;
  // Logical units become this many device units (a printer's mapping).
  void SetMappingScale(double x, double y);
  void GetMappingScale(double* x, double* y) const;
  wxDC* native() const { return dc_; }

protected:
  void attach(wxDC* dc);
  void reapply() { apply_font(); apply_clip(); }
  bool printing_ = false;

private:
  struct state {
    CFont* font; CPen* pen; CBrush* brush; COLORREF text, bk; int mode; std::optional<CRect> clip; CPoint pos;
  };
  void apply_clip();
  void apply_font();
  void fill(int l, int t, int r, int b, COLORREF c);

  wxDC* dc_ = nullptr;
  CFont* font_ = nullptr;
  CPen* pen_ = nullptr;
  CBrush* brush_ = nullptr;
  COLORREF text_color_ = RGB(0, 0, 0);
  COLORREF bk_color_ = RGB(255, 255, 255);
  int bk_mode_ = OPAQUE;
  std::optional<CRect> clip_;
  CPoint pos_;
  CPoint origin_;
  std::vector<state> saved_;
  std::unique_ptr<wxFont> default_font_;
};

// Drawing on a window outside of a paint (the window must exist).
class CClientDC : public CDC {
public:
  explicit CClientDC(CWnd* wnd);
  ~CClientDC() override;

private:
  std::unique_ptr<wxDC> owned_;
};

// Drawing in a window's paint handler; only valid inside CWnd::OnPaint.
class CPaintDC : public CDC {
public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC() override;
  CRect m_rcPaint; // bounding box of the region to paint

private:
  std::unique_ptr<wxDC> owned_;
};

// An off-screen drawing surface of a fixed size (white at first).
class CBitmapDC : public CDC {
public:
  CBitmapDC(int width, int height);
  ~CBitmapDC() override;
  int width() const { return width_; }
  int height() const { return height_; }
  pixel_image snapshot();
  CBitmap& bitmap() { return bitmap_; }

private:
  int width_, height_;
  CBitmap bitmap_;
  std::unique_ptr<wxMemoryDC> memory_;
};
