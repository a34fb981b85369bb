/*
 * CScrollBar keeps min, max, page and position itself and pushes them to a wxScrollBar in apply();
 * wx_scroll_bridge turns each toolkit scroll event into a scroll code passed to OnScrollCode. The
 * toolkit counts positions from 0, so apply subtracts min_ and the handler adds it back, setting
 * pos_ before calling OnScrollCode so GetScrollPos already answers the new position.
 */
#include "platform/scroll_bar.h"

#include <wx/scrolbar.h>

#include "platform/window_bridge.h"

class wx_scroll_bridge : public wxScrollBar, public window_bridge {
public:
  wx_scroll_bridge(CScrollBar* owner, wxWindow* parent, UINT id, const CRect& r, long style)
      : wxScrollBar(parent, wxWindowID(id == 0 ? wxID_ANY : int(id)), wxPoint(r.left, r.top),
                    wxSize(std::max(r.Width(), 0), std::max(r.Height(), 0)), style),
        window_bridge(owner, true), bar_(owner) {
    bind(this);
    struct code { wxEventTypeTag<wxScrollEvent> type; UINT sb; };
    // Thumb release is reported as SB_THUMBPOSITION and the end of a scroll as SB_ENDSCROLL.
    const code codes[] = {
        {wxEVT_SCROLL_LINEUP, SB_LINEUP},       {wxEVT_SCROLL_LINEDOWN, SB_LINEDOWN}, {wxEVT_SCROLL_PAGEUP, SB_PAGEUP},
        {wxEVT_SCROLL_PAGEDOWN, SB_PAGEDOWN},   {wxEVT_SCROLL_TOP, SB_TOP},           {wxEVT_SCROLL_BOTTOM, SB_BOTTOM},
        {wxEVT_SCROLL_THUMBTRACK, SB_THUMBTRACK}, {wxEVT_SCROLL_THUMBRELEASE, SB_THUMBPOSITION},
        {wxEVT_SCROLL_CHANGED, SB_ENDSCROLL},
    };
    for (const code& c : codes) {
      UINT sb = c.sb;
      Bind(c.type, [this, sb](wxScrollEvent& e) {
        if (!bar_) return;
        bar_->pos_ = e.GetPosition() + bar_->min_;
        bar_->OnScrollCode(sb, bar_->pos_);
      });
    }
  }
  ~wx_scroll_bridge() override {
    bar_ = nullptr;
    release();
  }

private:
  CScrollBar* bar_;
};

wxWindow* CScrollBar::create_native(wxWindow* parent, UINT id, const CRect& rect, long) {
  // The orientation comes from the owner's SBS_VERT style bit; the style argument is not used.
  auto* bar = new wx_scroll_bridge(this, parent, id, rect, (GetStyle() & SBS_VERT) ? wxSB_VERTICAL : wxSB_HORIZONTAL);
  return bar;
}

void CScrollBar::apply() {
  auto* bar = dynamic_cast<wxScrollBar*>(native());
  if (!bar) return;
  // The toolkit counts from 0 with the page inside the range.
  int range = std::max(max_ - min_ + 1, 1);
  bar->SetScrollbar(pos_ - min_, std::max(page_, 1), range, std::max(page_, 1));
}

void CScrollBar::SetScrollInfo(int min, int max, int page, int pos) {
  min_ = min;
  max_ = std::max(max, min);
  page_ = std::max(page, 0);
  // The position is held to min..max-page+1 so the last page ends at max: min 0, max 99, page 10
  // allows 0..90; a page larger than the range pins it at min.
  pos_ = std::clamp(pos, min_, std::max(min_, max_ - std::max(page_, 1) + 1));
  apply();
}

void CScrollBar::SetScrollPos(int pos) {
  pos_ = std::clamp(pos, min_, std::max(min_, max_ - std::max(page_, 1) + 1));
  apply();
}
