#include "app/grid_view.h"

#include <algorithm>

#include <wx/config.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/textctrl.h>

#include "app/profile.h"

namespace {
grid_grid_view_c* g_view = nullptr;
// The toolkit keeps window ids below 32767, so the panes count from 1.
constexpr int first_pane_id = 1;
constexpr int min_pane = 25;
// Where the bars were left, in the profile's "Workspace" section.
const char* const row_key = "Workspace/GridRowHeight";
const char* const column_key = "Workspace/GridColumnWidth";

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
    // The bars go to their places once the view has its size.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        place_bars(event.GetSize());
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

void grid_grid_view_c::place_bars(const wxSize& size)
{
    if (bars_placed_ || size.x <= 2 * min_pane || size.y <= 2 * min_pane)
        return;
    bars_placed_ = true;
    // Half and half at first; afterwards where the user left them.
    wxConfigBase& config = profile();
    const int row = int(config.ReadLong(row_key, size.y / 2));
    const int column = int(config.ReadLong(column_key, size.x / 2));
    rows_->SetSashPosition(std::max(row, min_pane));
    for (wxSplitterWindow* splitter : columns_)
        splitter->SetSashPosition(std::max(column, min_pane));
}

void grid_grid_view_c::on_bar_moved(wxSplitterEvent& event)
{
    event.Skip();
    const int position = event.GetSashPosition();
    if (event.GetEventObject() == rows_) {
        profile().Write(row_key, long(position));
        return;
    }
    // One column bar for both rows, as the grids stand one above the other.
    for (wxSplitterWindow* splitter : columns_)
        if (splitter != event.GetEventObject() && splitter->GetSashPosition() != position)
            splitter->SetSashPosition(position);
    profile().Write(column_key, long(position));
}
