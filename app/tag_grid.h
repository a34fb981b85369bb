#pragma once
// One tag grid: the tag rows of one configuration node as a table, a column
// per tag property of its module family. Edits go through tag_edit.h.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "grid/ug_addon_cell_types.h"
#include "grid/ug_ctrl.h"
#include "model/shell_services.h"

class tag_c;
class tag_prop_c;
class tree_entry_c;
class wxTextCtrl;
class wxWindow;

// The grids' cell edit: a paste the grid refuses says why on "Errors"
// (a refused typed key says nothing, as a cell has always done).
class tag_cell_edit : public CUGEdit {
public:
    BOOL OnPaste(const std::string& text) override;
    void OnKillFocus(CWnd* next) override;
    // The grid's reason for refusing a character; kept only while a paste runs.
    void refuse_paste(const std::string& why);
    // Runs step, which may put a line on "Errors": the Errors tab coming forward
    // takes the focus, which ends nothing here; an edit still open gets it back.
    void keep_open_during(const std::function<void()>& step);

private:
    bool pasting_ = false;
    bool keeping_open_ = false;
    std::string refusal_;
};

class tag_grid_c : public CUGCtrl {
public:
    explicit tag_grid_c(tree_side side);
    ~tag_grid_c() override;

    // Creates the grid as a child of a toolkit window.
    bool create_in(wxWindow* parent, int id);
    void set_description_window(wxTextCtrl* description) { description_ = description; }
    // Runs after every change the grid made to the configuration.
    std::function<void()> on_edited;

    void clear();
    void show_node(tree_entry_c* node);
    // The node shown goes: its rows and an open edit of them go too, untouched.
    void forget_node();
    // An open edit's text stored as Enter stores it; false while the check refused
    // it (the edit stays open). An edit nobody typed in closes as Escape closes it.
    bool commit_open_edit();
    // An open edit closes without storing its text.
    void drop_open_edit();
    // Whether an open edit holds the text its check refused last, unchanged since.
    bool holds_refused_text();
    tree_entry_c* node() const { return node_; }
    tree_side side() const { return side_; }
    void update_row(tag_prop_c& prop, int row);
    void update_cell(tag_prop_c& prop, int row, int column);
    void show_description(long row);
    void clear_description();

    // Heading click, Find and the keyboard's add and delete, as the keys run them.
    void sort_on(int column);
    void find_text(const std::string& text);
    void add_tags();
    void delete_selected_tags();
    int sort_column() const { return sort_column_; }
    bool sort_ascending() const { return sort_ascending_; }

    void OnSelectionChanged(int startCol, long startRow, int endCol, long endRow, int blockNum) override;
    void OnCellDblClick(int col, long row, CRect* rect, CPoint* point, BOOL processed) override;
    void OnTopHeadingLButton(int col, long row, int updn, CRect* rect, CPoint* point, BOOL processed) override;
    void OnGridKeyDown(UINT* vcKey, BOOL processed) override;
    int OnCellTypeEvent(int id, int col, long row, long msg, long param) override;
    int OnEditBegin(int col, long row, CWnd** edit) override;
    int OnEditKey(int col, long row, CWnd* edit, UINT* vcKey) override;
    int OnEditEnd(int col, long row, CWnd* edit, const std::string& text, BOOL cancelled) override;
    int OnEditNextCell(int oldcol, long oldrow, int* newcol, long* newrow) override;

protected:
    wxWindow* create_native(wxWindow* parent, UINT id, const CRect& rect, long style) override;

private:
    void fill_row(long row);
    // Every row's texts; cleared: the grid holds no cell yet.
    void fill_texts(bool cleared);
    void place_row(long row, bool append);
    // Runs on_edited, and the other grid follows the change to these tags.
    void edited(const std::vector<const tag_c*>& touched);
    // Rows of these tags, the description and the row count as the node now holds them.
    void follow_related_change(const std::vector<const tag_c*>& touched);
    long cell_param(int col, long row);
    // A producer row's address changed: its row and its consumers' rows show it.
    void refresh_consumers_of(long row);
    // A character of a paste into column was refused for the reason given.
    void refuse_paste(CWnd* edit, int col, const std::string& why);
    // The row that now shows the tag of the open edit, or -1.
    long edit_row();
    // Rows moved, came or went: an open edit moves with its tag, or ends when its tag went.
    void follow_open_edit();

    const tree_side side_;
    bool updating_ = false;
    bool sort_ascending_ = true;
    int sort_column_ = 0;
    int sort_arrow_index_ = -1;
    CUGSortArrowType sort_arrow_;
    tree_entry_c* node_ = nullptr;
    wxTextCtrl* description_ = nullptr;
    wxWindow* host_ = nullptr;
    std::string find_text_;
    tag_cell_edit cell_edit_;
    // An edit belongs to the tag it was opened on, not to its row.
    tree_entry_c* edit_node_ = nullptr;
    std::weak_ptr<tag_prop_c> edit_prop_;
    bool edit_refused_ = false;
    bool ending_ = false;
    std::string refused_text_;
};

// The grids of the view, or null while it does not exist.
tag_grid_c* producer_grid();
tag_grid_c* consumer_grid();
tag_grid_c* grid_of(tree_side side);
void set_tag_grid(tree_side side, tag_grid_c* grid);
// Stores the text of a cell edit still open in either grid, as moving the
// focus away does; false while a refused text stays in its edit (its reason on "Errors").
bool commit_open_grid_edits();
void drop_open_grid_edits();
