/*
 * Test helpers that inspect a drawn pixel_image. ink_in scans a rectangle for pixels whose
 * colour_distance from a background exceeds a threshold, and returns their bounding box and count.
 * darkest_in returns the pixel with the lowest channel sum.
 */
#pragma once
// Small helpers that look at drawn pixels.
#include <algorithm>
#include <cstdlib>

#include "platform/dc.h"

struct ink_box {
  // The start values put left and top above any real coordinate and right and bottom below one, so
  // the first inked pixel sets all four. Count stays 0 when nothing is found, which empty()
  // reports.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
  bool empty() const { return count == 0; }
  int centre_x() const { return (left + right) / 2; }
  int centre_y() const { return (top + bottom) / 2; }
};

// Sum of the absolute channel differences, from 0 to 765; black against white gives 255 + 255 +
// 255 = 765.
inline int colour_distance(COLORREF a, COLORREF b) {
  return std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
         std::abs(GetBValue(a) - GetBValue(b));
}

// The bounding box of the pixels inside a rectangle that differ clearly from the background.
inline ink_box ink_in(const pixel_image& img, const CRect& r, COLORREF background, int threshold = 120) {
  ink_box box;
  // Both loops clamp the rectangle to the image, so a rectangle partly off the image scans only
  // the overlap.
  for (int y = std::max(r.top, 0); y < std::min(r.bottom, img.height); ++y)
    for (int x = std::max(r.left, 0); x < std::min(r.right, img.width); ++x)
      if (colour_distance(img.at(x, y), background) > threshold) {
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
        ++box.count;
      }
  return box;
}

// The darkest pixel of a rectangle.
inline COLORREF darkest_in(const pixel_image& img, const CRect& r) {
  COLORREF best = RGB(255, 255, 255);
  int best_sum = 3 * 255;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      COLORREF c = img.at(x, y);
      int sum = GetRValue(c) + GetGValue(c) + GetBValue(c);
      if (sum < best_sum) { best_sum = sum; best = c; }
    }
  return best;
}
