#pragma once
// The grid's own scroll bars: a track with a thumb that shows the view's position.
#include "grid/ug_section.h"

class CUGScrollBar : public CUGSection {
public:
  explicit CUGScrollBar(bool vertical) : m_vertical(vertical) {}
  void Draw(CDC* dc) override;

private:
  bool m_vertical;
};

class CUGVScroll : public CUGScrollBar {
public:
  CUGVScroll() : CUGScrollBar(true) {}
};

class CUGHScroll : public CUGScrollBar {
public:
  CUGHScroll() : CUGScrollBar(false) {}
};
