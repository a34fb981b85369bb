#include "app/grid_view.h"

#include <algorithm>
#include <cmath>

#include <wx/config.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/textctrl.h>

#include "app/profile.h"

namespace {
grid_grid_view_c* g_view = nullptr;
// The toolkit keeps window ids below 32767, so the panes count from 1.
constexpr int first_pane_id = 1;
// A grid or description narrower or lower than this would give the toolkit's
// scroll bars less than their least length (a bar's length and the other bar
// across it), which it reports on stderr.
constexpr int min_pane = 64;
// Where the bars were left, as shares of the view, in the profile's "Workspace"
// section: a share fits any later size of the window, a pixel place does not.
const char* const row_key = "Workspace/GridRowShare";
const char* const column_key = "Workspace/GridColumnShare";
// No pane comes back narrower than this (a third of the view when that is less).
constexpr int min_shown = 120;

int bar_position(double share, int size)
{
    const int least = std::max(min_pane, std::min(min_shown, size / 3));
    return std::clamp(int(std::lround(share * size)), least, std::max(least, size - least));
}

double read_share(const char* key)
{
    const double share = profile().ReadDouble(key, 0.5);
    return share > 0 && share < 1 ? share : 0.5;
}

wxSplitterWindow* new_splitter(wxWindow* parent)
{
    auto* splitter = new wxSplitterWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxSP_LIVE_UPDATE | wxSP_3DSASH | wxSP_NO_XP_THEME);
    splitter->SetMinimumPaneSize(min_pane);
    // The upper row and the grids keep their size when the view grows or shrinks.
    splitter->SetSashGravity(0.0);
    return splitter;
}
} // namespace

grid_grid_view_c* grid_view() { return g_view; }

grid_grid_view_c::grid_grid_view_c(wxWindow* parent)
    : wxPanel(parent, wxID_ANY), producer_(std::make_unique<tag_grid_c>(tree_side::producer)),
      consumer_(std::make_unique<tag_grid_c>(tree_side::consumer))
{
    const long text_style = wxTE_MULTILINE | wxTE_READONLY;
    rows_ = new_splitter(this);
    columns_[0] = new_splitter(rows_);
    columns_[1] = new_splitter(rows_);
    producer_->create_in(columns_[0], first_pane_id);
    producer_text_ = new wxTextCtrl(columns_[0], first_pane_id + 1, wxString(), wxDefaultPosition, wxDefaultSize, text_style);
    consumer_->create_in(columns_[1], first_pane_id + 2);
    consumer_text_ = new wxTextCtrl(columns_[1], first_pane_id + 3, wxString(), wxDefaultPosition, wxDefaultSize, text_style);
    columns_[0]->SplitVertically(producer_->native(), producer_text_);
    columns_[1]->SplitVertically(consumer_->native(), consumer_text_);
    rows_->SplitHorizontally(columns_[0], columns_[1]);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(rows_, 1, wxEXPAND);
    SetSizer(sizer);
    // Both panes of each bar at their least size.
    const int least = 2 * min_pane + rows_->GetSashSize();
    SetMinSize(wxSize(least, least));
    row_share_ = read_share(row_key);
    column_share_ = read_share(column_key);
    // The bars keep their shares whatever size the view takes.
    for (wxSplitterWindow* splitter : {rows_, columns_[0], columns_[1]})
        splitter->Bind(wxEVT_SIZE, [this, splitter](wxSizeEvent& event) {
            place_bar(*splitter, event.GetSize());
            event.Skip();
        });
    for (wxSplitterWindow* splitter : {rows_, columns_[0], columns_[1]})
        splitter->Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, &grid_grid_view_c::on_bar_moved, this);
    producer_->set_description_window(producer_text_);
    consumer_->set_description_window(consumer_text_);
    set_tag_grid(tree_side::producer, producer_.get());
    set_tag_grid(tree_side::consumer, consumer_.get());
    g_view = this;
}

grid_grid_view_c::~grid_grid_view_c()
{
    set_tag_grid(tree_side::producer, nullptr);
    set_tag_grid(tree_side::consumer, nullptr);
    if (g_view == this)
        g_view = nullptr;
    producer_.reset();
    consumer_.reset();
}

int grid_grid_view_c::row_height() const { return rows_->GetSashPosition(); }
int grid_grid_view_c::column_width() const { return columns_[0]->GetSashPosition(); }

void grid_grid_view_c::place_bar(wxSplitterWindow& splitter, const wxSize& size)
{
    // Half and half at first; afterwards the shares the user left.
    const bool row = &splitter == rows_;
    const int length = row ? size.y : size.x;
    if (length <= 2 * min_pane)
        return;
    const int position = bar_position(row ? row_share_ : column_share_, length);
    if (splitter.GetSashPosition() != position)
        splitter.SetSashPosition(position);
}

void grid_grid_view_c::on_bar_moved(wxSplitterEvent& event)
{
    event.Skip();
    auto* splitter = static_cast<wxSplitterWindow*>(event.GetEventObject());
    const bool row = splitter == rows_;
    const int position = event.GetSashPosition();
    const wxSize size = splitter->GetClientSize();
    const int length = row ? size.y : size.x;
    // A view too small to show both panes says nothing about where the user wants the bar.
    if (length <= 2 * min_shown || position <= 0)
        return;
    const double share = double(position) / length;
    if (row) {
        row_share_ = share;
        profile().Write(row_key, share);
        return;
    }
    column_share_ = share;
    // One column bar for both rows, as the grids stand one above the other.
    for (wxSplitterWindow* other : columns_)
        if (other != splitter && other->GetSashPosition() != position)
            other->SetSashPosition(position);
    profile().Write(column_key, share);
}
