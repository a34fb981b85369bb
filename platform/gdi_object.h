#pragma once
// Drawing objects: pens, brushes, fonts and bitmaps. Pens and brushes are plain
// descriptions; fonts and bitmaps keep their toolkit object once made.
#include <memory>
#include <string>

#include "platform/win_types.h"

class wxFont;
class wxBitmap;

enum pen_style { PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_NULL = 5 };

class CGdiObject {
public:
  virtual ~CGdiObject() = default;
};

class CPen : public CGdiObject {
public:
  CPen() = default;
  CPen(int style, int width, COLORREF color) : style_(style), width_(width), color_(color), made_(true) {}
  BOOL CreatePen(int style, int width, COLORREF color) {
    style_ = style; width_ = width; color_ = color; made_ = true;
    return TRUE;
  }
  void DeleteObject() { made_ = false; }
  int style() const { return style_; }
  int width() const { return width_; }
  COLORREF color() const { return color_; }
  bool made() const { return made_; }

private:
  int style_ = PS_SOLID;
  int width_ = 1;
  COLORREF color_ = 0;
  bool made_ = false;
};

class CBrush : public CGdiObject {
public:
  CBrush() = default;
  explicit CBrush(COLORREF color) : color_(color) {}
  BOOL CreateSolidBrush(COLORREF color) { color_ = color; checkered_ = false; return TRUE; }
  // A pattern of alternating pixels in two colours (the first at even x + y).
  BOOL CreateCheckerBrush(COLORREF first, COLORREF second) {
    color_ = first;
    second_ = second;
    checkered_ = true;
    return TRUE;
  }
  COLORREF color() const { return color_; }
  COLORREF second_color() const { return second_; }
  bool checkered() const { return checkered_; }

private:
  COLORREF color_ = 0;
  COLORREF second_ = 0;
  bool checkered_ = false;
};

// The description of a font, as the grid's font registry compares them.
struct LOGFONT {
  int lfHeight = 0; // negative: character height in pixels; positive: cell height
  int lfWidth = 0;
  int lfEscapement = 0;
  int lfOrientation = 0;
  int lfWeight = 400;
  unsigned char lfItalic = 0;
  unsigned char lfUnderline = 0;
  unsigned char lfStrikeOut = 0;
  unsigned char lfCharSet = 0;
  unsigned char lfOutPrecision = 0;
  unsigned char lfClipPrecision = 0;
  unsigned char lfQuality = 0;
  unsigned char lfPitchAndFamily = 0;
  std::string lfFaceName; // at most 31 characters
  bool operator==(const LOGFONT&) const = default;
};

class CFont : public CGdiObject {
public:
  CFont();
  ~CFont() override;
  CFont(const CFont&) = delete;
  CFont& operator=(const CFont&) = delete;
  BOOL CreateFontIndirect(const LOGFONT& lf);
  BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, int italic, int underline,
                  int strikeout, int charset, int out_precision, int clip_precision, int quality,
                  int pitch_and_family, const std::string& face);
  int GetLogFont(LOGFONT* lf) const;
  bool made() const { return font_ != nullptr; }
  const wxFont* native() const { return font_.get(); }

private:
  LOGFONT lf_;
  std::unique_ptr<wxFont> font_;
};

class CBitmap : public CGdiObject {
public:
  CBitmap();
  ~CBitmap() override;
  CBitmap(const CBitmap&) = delete;
  CBitmap& operator=(const CBitmap&) = delete;
  // A bitmap of the screen's depth, filled white.
  BOOL CreateCompatibleBitmap(int width, int height);
  // Reads a BMP (or any image format the toolkit knows) file.
  BOOL LoadFile(const std::string& path);
  void DeleteObject();
  CSize GetSize() const;
  bool made() const { return bitmap_ != nullptr; }
  wxBitmap* native() const { return bitmap_.get(); }

private:
  std::unique_ptr<wxBitmap> bitmap_;
};
