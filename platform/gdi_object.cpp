/*
 * CFont keeps the LOGFONT it was made from and builds a toolkit font from it. CBitmap owns a
 * toolkit bitmap that is either blank white or read from a file. A failed creation leaves either
 * object unmade.
 */
#include "platform/gdi_object.h"

#include <cstdlib>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/image.h>
#include <wx/log.h>

CFont::CFont() = default;
CFont::~CFont() = default;

BOOL CFont::CreateFontIndirect(const LOGFONT& lf) {
  lf_ = lf;
  // The sign is dropped, so -13 and 13 both give 13 pixels, and 0 gives 13 pixels.
  int px = std::abs(lf.lfHeight);
  if (px == 0) px = 13;
  wxFontInfo info(wxSize(0, px));
  // Weight 0 becomes 400, and other weights are held to 1..1000, so 1200 becomes 1000.
  info.Weight(std::clamp(lf.lfWeight == 0 ? 400 : lf.lfWeight, 1, 1000))
      .Italic(lf.lfItalic != 0)
      .Underlined(lf.lfUnderline != 0)
      .Strikethrough(lf.lfStrikeOut != 0);
  if (!lf.lfFaceName.empty()) info.FaceName(wxString::FromUTF8(lf.lfFaceName));
  else info.Family(wxFONTFAMILY_SWISS);
  font_ = std::make_unique<wxFont>(info);
  // A font the toolkit rejects is dropped and made() answers false, but lf_ still holds the
  // description.
  if (!font_->IsOk()) font_.reset();
  return font_ ? TRUE : FALSE;
}

BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight, int italic, int underline,
                       int strikeout, int charset, int out_precision, int clip_precision, int quality,
                       int pitch_and_family, const std::string& face) {
  // The casts keep each byte argument modulo 256, so 257 becomes 1.
  LOGFONT lf;
  lf.lfHeight = height; lf.lfWidth = width; lf.lfEscapement = escapement; lf.lfOrientation = orientation;
  lf.lfWeight = weight; lf.lfItalic = (unsigned char)italic; lf.lfUnderline = (unsigned char)underline;
  lf.lfStrikeOut = (unsigned char)strikeout; lf.lfCharSet = (unsigned char)charset;
  lf.lfOutPrecision = (unsigned char)out_precision; lf.lfClipPrecision = (unsigned char)clip_precision;
  lf.lfQuality = (unsigned char)quality; lf.lfPitchAndFamily = (unsigned char)pitch_and_family;
  lf.lfFaceName = face;
  return CreateFontIndirect(lf);
}

int CFont::GetLogFont(LOGFONT* lf) const {
  // Answers 0 while no font exists, even though a description was stored.
  if (!lf || !font_) return 0;
  *lf = lf_;
  return 1;
}

CBitmap::CBitmap() = default;
CBitmap::~CBitmap() = default;

BOOL CBitmap::CreateCompatibleBitmap(int width, int height) {
  // Sizes below 1 become 1, so a 0 by -5 request gives a 1 by 1 bitmap.
  bitmap_ = std::make_unique<wxBitmap>(std::max(width, 1), std::max(height, 1), 24);
  if (!bitmap_->IsOk()) { bitmap_.reset(); return FALSE; }
  wxMemoryDC dc(*bitmap_);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  return TRUE;
}

BOOL CBitmap::LoadFile(const std::string& path) {
  wxInitAllImageHandlers();
  wxImage image;
  {
    // Log messages are silenced only inside this block.
    wxLogNull quiet; // a missing or broken file is answered, not shown
    if (!image.LoadFile(wxString::FromUTF8(path))) return FALSE;
  }
  bitmap_ = std::make_unique<wxBitmap>(image);
  if (!bitmap_->IsOk()) { bitmap_.reset(); return FALSE; }
  return TRUE;
}

void CBitmap::DeleteObject() { bitmap_.reset(); }

CSize CBitmap::GetSize() const {
  if (!bitmap_) return {};
  return {bitmap_->GetWidth(), bitmap_->GetHeight()};
}
