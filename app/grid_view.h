#pragma once
// The document's view: the producer and consumer tag grids on the left, each
// with the read-only description of its selected tag on its right.
#include <memory>

#include <wx/panel.h>

#include "app/tag_grid.h"

class wxTextCtrl;

class grid_grid_view_c : public wxPanel {
public:
    explicit grid_grid_view_c(wxWindow* parent);
    ~grid_grid_view_c() override;

    tag_grid_c& grid(tree_side side) { return side == tree_side::producer ? *producer_ : *consumer_; }
    wxTextCtrl& description(tree_side side)
    {
        return side == tree_side::producer ? *producer_text_ : *consumer_text_;
    }

private:
    // Grids first: they go before the toolkit windows they live in.
    std::unique_ptr<tag_grid_c> producer_;
    std::unique_ptr<tag_grid_c> consumer_;
    wxTextCtrl* producer_text_;
    wxTextCtrl* consumer_text_;
};

grid_grid_view_c* grid_view();
