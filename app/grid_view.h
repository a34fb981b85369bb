#pragma once
// The document's view: the producer and consumer tag grids on the left, each
// with the read-only description of its selected tag on its right. Both
// divisions are splitter bars the user drags; their places are kept in the profile.
#include <memory>

#include <wx/panel.h>

#include "app/tag_grid.h"

class wxSplitterEvent;
class wxSplitterWindow;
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
    // The bar between producer and consumer row, and a row's bar between grid and description.
    wxSplitterWindow& rows() { return *rows_; }
    wxSplitterWindow& columns(tree_side side) { return *columns_[side == tree_side::producer ? 0 : 1]; }
    // The height of the upper row and the width of the grids.
    int row_height() const;
    int column_width() const;

private:
    void place_bar(wxSplitterWindow& splitter, const wxSize& size);
    void on_bar_moved(wxSplitterEvent& event);

    // Grids first: they go before the toolkit windows they live in.
    std::unique_ptr<tag_grid_c> producer_;
    std::unique_ptr<tag_grid_c> consumer_;
    wxSplitterWindow* rows_;
    wxSplitterWindow* columns_[2];
    wxTextCtrl* producer_text_;
    wxTextCtrl* consumer_text_;
    // Where the bars stand, as shares of the view's height and width.
    double row_share_ = 0.5;
    double column_share_ = 0.5;
};

grid_grid_view_c* grid_view();
