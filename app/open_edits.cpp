#include "app/open_edits.h"

#include "app/properties_wnd.h"
#include "app/tag_grid.h"

bool commit_open_edits()
{
    const bool cells = commit_open_grid_edits();
    if (CPropertiesWnd* pane = properties_pane())
        pane->commit_open_edit();
    return cells;
}

void drop_open_edits()
{
    drop_open_grid_edits();
    if (CPropertiesWnd* pane = properties_pane())
        pane->drop_open_edit();
}
