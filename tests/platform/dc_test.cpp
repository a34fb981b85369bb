// The device context over the toolkit: exact pixels for fills and straight lines,
// clipping that nests, text measuring and the off-screen read-back.
#include <gtest/gtest.h>

#include "platform/dc.h"
#include "platform/gui_session.h"

namespace {
class DcTest : public ::testing::Test {
protected:
  // Every test draws through the toolkit, so SetUp stops the test at once when the GUI session
  // cannot start, rather than letting it fail later on a drawing call.
  void SetUp() override { ASSERT_TRUE(gui_session::start()) << "needs a display (the suite runs under Xvfb)"; }
};

TEST_F(DcTest, FillsAndLinesLandOnExactPixels) {
  // The bitmap starts white, so RGB(255, 255, 255) in the checks below means a pixel nothing
  // touched.
  CBitmapDC dc(40, 30);
  dc.FillSolidRect(CRect(2, 2, 6, 5), RGB(10, 20, 30));
  CPen blue(PS_SOLID, 1, RGB(0, 0, 255)), thick(PS_SOLID, 3, RGB(255, 0, 0));
  dc.SelectObject(&blue);
  dc.MoveTo(0, 10);
  dc.LineTo(20, 10); // the end point is not drawn
  dc.MoveTo(30, 20);
  dc.LineTo(30, 5); // upwards
  dc.SelectObject(&thick);
  dc.MoveTo(0, 25);
  dc.LineTo(10, 25);
  pixel_image img = dc.snapshot();
  EXPECT_EQ(img.at(2, 2), RGB(10, 20, 30));
  EXPECT_EQ(img.at(5, 4), RGB(10, 20, 30));
  // FillSolidRect leaves the right and bottom edges out: CRect(2, 2, 6, 5) covers x 2 to 5 and y 2
  // to 4, so (5, 4) is filled and (6, 4) stays white.
  EXPECT_EQ(img.at(6, 4), RGB(255, 255, 255));
  EXPECT_EQ(img.at(0, 10), RGB(0, 0, 255));
  EXPECT_EQ(img.at(19, 10), RGB(0, 0, 255));
  EXPECT_EQ(img.at(20, 10), RGB(255, 255, 255));
  EXPECT_EQ(img.at(0, 11), RGB(255, 255, 255));
  EXPECT_EQ(img.at(30, 20), RGB(0, 0, 255));
  // The upward line from y 20 to y 5 covers rows 20 down to 6, so (30, 6) is blue and the end
  // point (30, 5) is not.
  EXPECT_EQ(img.at(30, 6), RGB(0, 0, 255));
  EXPECT_EQ(img.at(30, 5), RGB(255, 255, 255));
  // The 3-pixel pen centred on y 25 widens the line to rows 24 through 26, and row 27 stays white.
  for (int y = 24; y <= 26; ++y) EXPECT_EQ(img.at(5, y), RGB(255, 0, 0));
  EXPECT_EQ(img.at(5, 27), RGB(255, 255, 255));
}

TEST_F(DcTest, ClippingNestsAndRestores) {
  CBitmapDC dc(40, 40);
  int saved = dc.SaveDC();
  dc.IntersectClipRect(CRect(0, 0, 20, 20));
  // The two clips intersect to (10, 10)-(20, 20), so the full fill darkens only that square: (15,
  // 15) turns black while (5, 5) and (25, 25) stay white.
  dc.IntersectClipRect(CRect(10, 10, 40, 40));
  dc.FillSolidRect(CRect(0, 0, 40, 40), RGB(0, 0, 0));
  dc.RestoreDC(saved);
  // No value means no clip is in force after restoring, which is why the later fill at (30, 30)
  // lands.
  EXPECT_FALSE(dc.GetClipRect().has_value());
  dc.FillSolidRect(CRect(30, 30, 32, 32), RGB(0, 255, 0));
  pixel_image img = dc.snapshot();
  EXPECT_EQ(img.at(15, 15), RGB(0, 0, 0));
  EXPECT_EQ(img.at(5, 5), RGB(255, 255, 255));
  EXPECT_EQ(img.at(25, 25), RGB(255, 255, 255));
  EXPECT_EQ(img.at(31, 31), RGB(0, 255, 0));
  // Level 5 was never returned by SaveDC here, and RestoreDC reports failure for it.
  EXPECT_FALSE(dc.RestoreDC(5));
}

TEST_F(DcTest, ClippedTextStaysInsideItsRectangle) {
  CBitmapDC dc(120, 30);
  dc.SetTextColor(RGB(0, 0, 0));
  dc.SetBkMode(TRANSPARENT);
  CRect clip(10, 0, 30, 30);
  // Ten W glyphs starting at x 10 run far past x 30, so any missed clipping would leave ink
  // outside the rectangle.
  dc.ExtTextOut(10, 5, ETO_CLIPPED, &clip, "WWWWWWWWWW");
  pixel_image img = dc.snapshot();
  int inside = 0, outside = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 120; ++x)
      if (img.at(x, y) != RGB(255, 255, 255)) (clip.PtInRect({x, y}) ? inside : outside)++;
  // Requiring ink inside shows the text really drew, so the zero count outside is not met by a
  // blank image.
  EXPECT_GT(inside, 20);
  EXPECT_EQ(outside, 0);
}

TEST_F(DcTest, MeasuresAndWrapsText) {
  CBitmapDC dc(10, 10);
  CSize one = dc.GetTextExtent("word");
  EXPECT_GT(one.cx, 0);
  EXPECT_GT(one.cy, 0);
  // A space makes two words wider than twice one word, so each wrapped line holds one word and the
  // text needs several lines.
  CRect r(0, 0, one.cx * 2, 0);
  int h = dc.DrawText("word word word word", &r, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_GE(h, 2 * dc.GetTextHeight());
  EXPECT_LE(r.Width(), one.cx * 2);
  CRect single(0, 0, 5, 0);
  // DT_SINGLELINE stops wrapping even though the 5-pixel width is narrower than one word, so the
  // height is exactly one line.
  EXPECT_EQ(dc.DrawText("word word", &single, DT_CALCRECT | DT_SINGLELINE), dc.GetTextHeight());
}

TEST_F(DcTest, FocusRectangleIsDotted) {
  CBitmapDC dc(20, 20);
  dc.DrawFocusRect(CRect(0, 0, 10, 10));
  pixel_image img = dc.snapshot();
  // The dots alternate from the corner, black at x 0 and 2, white at x 1, and the interior is left
  // untouched.
  EXPECT_EQ(img.at(0, 0), RGB(0, 0, 0));
  EXPECT_EQ(img.at(1, 0), RGB(255, 255, 255));
  EXPECT_EQ(img.at(2, 0), RGB(0, 0, 0));
  EXPECT_EQ(img.at(5, 5), RGB(255, 255, 255));
}

TEST_F(DcTest, PixelImagesRoundTripThroughPng) {
  CBitmapDC dc(8, 6);
  dc.FillSolidRect(CRect(1, 1, 3, 3), RGB(12, 34, 56));
  pixel_image img = dc.snapshot();
  ASSERT_TRUE(img.save_png("dc_round_trip.png"));
  auto back = pixel_image::load_png("dc_round_trip.png");
  ASSERT_TRUE(back.has_value());
  // Exact equality shows the PNG round trip loses no pixel value.
  EXPECT_EQ(back->pixels, img.pixels);
  // A missing file gives an empty optional rather than an exception.
  EXPECT_FALSE(pixel_image::load_png("no_such_file.png").has_value());
}
} // namespace
