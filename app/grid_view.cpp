#include "app/grid_view.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

namespace {
grid_grid_view_c* g_view = nullptr;
// The toolkit keeps window ids below 32767, so the panes count from 1.
constexpr int first_pane_id = 1;
} // namespace

grid_grid_view_c* grid_view() { return g_view; }

grid_grid_view_c::grid_grid_view_c(wxWindow* parent)
    : wxPanel(parent, wxID_ANY), producer_(std::make_unique<tag_grid_c>(tree_side::producer)),
      consumer_(std::make_unique<tag_grid_c>(tree_side::consumer))
{
    const long text_style = wxTE_MULTILINE | wxTE_READONLY;
    producer_->create_in(this, first_pane_id);
    producer_text_ = new wxTextCtrl(this, first_pane_id + 1, wxString(), wxDefaultPosition, wxDefaultSize, text_style);
    consumer_->create_in(this, first_pane_id + 2);
    consumer_text_ = new wxTextCtrl(this, first_pane_id + 3, wxString(), wxDefaultPosition, wxDefaultSize, text_style);
    // Two equal columns and two equal rows, as the view's panes start out.
    auto* sizer = new wxGridSizer(2, 2, 2, 2);
    sizer->Add(producer_->native(), 1, wxEXPAND);
    sizer->Add(producer_text_, 1, wxEXPAND);
    sizer->Add(consumer_->native(), 1, wxEXPAND);
    sizer->Add(consumer_text_, 1, wxEXPAND);
    SetSizer(sizer);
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
