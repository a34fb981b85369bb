/*
 * Each call reaches both tag grids and the Properties pane, skipping any that is absent.
 */
#include "app/open_edits.h"

#include "app/properties_wnd.h"
#include "app/tag_grid.h"

bool commit_open_edits()
{
    // Cells are committed before the pane's row, and the row is committed even when a cell
    // refused.
    const bool cells = commit_open_grid_edits();
    CPropertiesWnd* pane = properties_pane();
    const bool rows = !pane || pane->commit_open_edit();
    return cells && rows;
}

void drop_open_edits()
{
    drop_open_grid_edits();
    if (CPropertiesWnd* pane = properties_pane())
        pane->drop_open_edit();
}

bool open_edit_refused()
{
    for (tag_grid_c* grid : {producer_grid(), consumer_grid()})
        if (grid && grid->holds_refused_text())
            return true;
    CPropertiesWnd* pane = properties_pane();
    return pane && pane->holds_refused_text();
}
