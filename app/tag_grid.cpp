#include "app/tag_grid.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>
#include <wx/textctrl.h>
#include <wx/window.h>

#include "app/tag_edit.h"
#include "app/text_dialogs.h"
#include "grid/ug_builtin_cell_types.h"
#include "grid/ug_drop_list_type.h"
#include "grid/ug_grid.h"
#include "grid/ug_grid_info.h"
#include "grid/ugcell.h"
#include "model/log.h"
#include "model/shown_part.h"
#include "model/tag.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"

namespace {

tag_grid_c* g_grids[2] = {nullptr, nullptr};
// Whether the last key-down seen by either grid was Ctrl (Ctrl, then F finds).
bool g_last_key_ctrl = false;

constexpr int default_col_width = 160;
constexpr int default_row_height = 25;

} // namespace

tag_grid_c* producer_grid() { return g_grids[0]; }
tag_grid_c* consumer_grid() { return g_grids[1]; }
tag_grid_c* grid_of(tree_side side) { return g_grids[side == tree_side::producer ? 0 : 1]; }
void set_tag_grid(tree_side side, tag_grid_c* grid) { g_grids[side == tree_side::producer ? 0 : 1] = grid; }

bool commit_open_grid_edits()
{
    bool all = true;
    for (tag_grid_c* grid : g_grids)
        if (grid && !grid->commit_open_edit())
            all = false;
    return all;
}

void drop_open_grid_edits()
{
    for (tag_grid_c* grid : g_grids)
        if (grid)
            grid->drop_open_edit();
}

BOOL tag_cell_edit::OnPaste(const std::string& text)
{
    refusal_.clear();
    pasting_ = true;
    const BOOL taken = CUGEdit::OnPaste(text);
    pasting_ = false;
    if (refusal_.empty())
        return taken;
    // Reported once the paste is over (a paste from the edit's menu ends with the
    // menu giving the focus back). The Errors tab coming forward takes the focus:
    // the edit stays open and gets it back, the user goes on in it.
    auto report = [this, line = std::exchange(refusal_, std::string())] {
        keep_open_during([&] { log_error_text(line); });
    };
    if (wxWindow* window = native())
        window->CallAfter(report);
    else
        report();
    return taken;
}

void tag_cell_edit::OnKillFocus(CWnd* next)
{
    if (!keeping_open_)
        CUGEdit::OnKillFocus(next);
}

void tag_cell_edit::keep_open_during(const std::function<void()>& step)
{
    keeping_open_ = true;
    step();
    keeping_open_ = false;
    if (m_ctrl && m_ctrl->m_editInProgress && m_ctrl->m_editCtrl == this && !HasFocus())
        SetFocus();
}

void tag_cell_edit::refuse_paste(const std::string& why)
{
    // The first refused character ends the paste: its reason is the one to give.
    if (pasting_ && refusal_.empty())
        refusal_ = why;
}

tag_grid_c::tag_grid_c(tree_side side) : side_(side)
{
    sort_arrow_index_ = AddCellType(&sort_arrow_);
    cell_edit_.m_ctrl = this;
}

tag_grid_c::~tag_grid_c()
{
    // The grid's own edit takes over again before this one's window goes.
    HideEdit();
    SetNewEditClass(nullptr);
    cell_edit_.DestroyWindow();
}

wxWindow* tag_grid_c::create_native(wxWindow* parent, UINT id, const CRect& rect, long style)
{
    return CUGCtrl::create_native(parent ? parent : host_, id, rect, style);
}

bool tag_grid_c::create_in(wxWindow* parent, int id)
{
    host_ = parent;
    if (!CreateGrid(WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 100), nullptr, static_cast<UINT>(id)))
        return false;
    // Made as the grid's own edit is; the cells are edited in it.
    if (cell_edit_.Create(WS_CHILD | ES_MULTILINE | ES_AUTOVSCROLL, CRect(), this, 125))
        SetNewEditClass(&cell_edit_);
    SetCurrentCellStyle(2);
    SetRowSelectMode(FALSE);
    SetMultiSelect(TRUE);
    return true;
}

void tag_grid_c::clear()
{
    updating_ = true;
    RestoreState(TRUE);
    SetDefaultColWidth(default_col_width);
    SetDefaultRowHeight(default_row_height);
    SetColCount(0);
    SetRowCount(0);
    // The cells go too, or a smaller node would inherit the last one's texts.
    if (CUGDataSource* source = m_GI->m_defDataSource)
        source->Empty();
    updating_ = false;
}

void tag_grid_c::forget_node()
{
    drop_open_edit();
    node_ = nullptr;
    edit_node_ = nullptr;
    edit_prop_.reset();
    clear();
    clear_description();
    RedrawAll();
}

bool tag_grid_c::commit_open_edit()
{
    auto* edit = m_editInProgress ? dynamic_cast<CEdit*>(m_editCtrl) : nullptr;
    if (!edit)
        return true;
    const char* shown = m_editCell.GetText();
    if (edit->GetWindowText() == (shown ? shown : "")) {
        drop_open_edit();
        return true;
    }
    // The text refused last, unchanged: refused again, without a second line.
    if (holds_refused_text())
        return false;
    bool committed = false;
    cell_edit_.keep_open_during([&] { committed = CommitEdit() != 0 && !m_editInProgress; });
    return committed;
}

void tag_grid_c::drop_open_edit()
{
    edit_refused_ = false;
    if (!m_editInProgress)
        return;
    HideEdit();
    RedrawCell(m_editCol, m_editRow);
}

bool tag_grid_c::holds_refused_text()
{
    auto* edit = m_editInProgress && edit_refused_ ? dynamic_cast<CEdit*>(m_editCtrl) : nullptr;
    return edit && edit->GetWindowText() == refused_text_;
}

long tag_grid_c::edit_row()
{
    const std::shared_ptr<tag_prop_c> prop = edit_prop_.lock();
    tag_prop_bunch_c* bunch = node_ && node_ == edit_node_ ? node_->bunch() : nullptr;
    if (!prop || !bunch)
        return -1;
    const long rows = std::min<long>(bunch->tag_count(), GetRowCount());
    // The edit's own row first: it is there unless rows moved.
    if (m_editRow >= 0 && m_editRow < rows && bunch->at_row(static_cast<int>(m_editRow)) == prop)
        return m_editRow;
    for (long row = 0; row < rows; ++row)
        if (bunch->at_row(static_cast<int>(row)) == prop)
            return row;
    return -1;
}

void tag_grid_c::follow_open_edit()
{
    if (!m_editInProgress)
        return;
    const long row = edit_row();
    if (row < 0) {
        // Its tag is gone from the rows shown: the text has nowhere to go.
        drop_open_edit();
        return;
    }
    if (row == m_editRow)
        return;
    m_editRow = row;
    GotoCell(m_editCol, row);
    CRect rect;
    if (m_editCtrl && GetCellRect(m_editCol, row, &rect) == 0) {
        rect.right -= 1;
        rect.bottom -= 1;
        CUGCell cell;
        GetEffectiveCell(m_editCol, row, &cell);
        GetCellType(cell.IsPropertySet(UGCELL_CELLTYPE_SET) ? cell.GetCellType() : -1)->AdjustEditRect(&rect);
        m_editCtrl->MoveWindow(rect);
    }
}

void tag_grid_c::fill_row(long row)
{
    tag_prop_bunch_c* bunch = node_ ? node_->bunch() : nullptr;
    tag_prop_c* prop = bunch ? bunch->at_row(static_cast<int>(row)).get() : nullptr;
    if (!prop)
        return;
    for (int column = 0; column < bunch->column_count(); ++column)
        SetTextOf(column, row, shown_part(bunch->cell_text(*prop, column)));
}

void tag_grid_c::fill_texts(bool cleared)
{
    tag_prop_bunch_c* bunch = node_->bunch();
    // Cells hold only their texts (kinds live on the column defaults), so one
    // cell carries each text in without reading the old one first. A bounded
    // part of each: the cell measures its text on every paint.
    CUGCell cell;
    bunch->first();
    long row = 0;
    for (tag_prop_c* prop = bunch->current(); prop; bunch->next(), prop = bunch->current(), ++row)
        for (int column = 0; column < bunch->column_count(); ++column) {
            // An empty text is no cell at all: set, it would differ from the
            // others by its flags and be kept as a whole cell object, one per
            // row when a column is empty throughout.
            std::string text = shown_part(bunch->cell_text(*prop, column));
            if (text.empty()) {
                if (!cleared)
                    DeleteCell(column, row);
                continue;
            }
            cell.SetText(text);
            SetCell(column, row, &cell);
        }
}

void tag_grid_c::show_node(tree_entry_c* node)
{
    SetDefaultColWidth(default_col_width);
    SetDefaultRowHeight(default_row_height);
    node_ = node;
    clear();
    updating_ = true;
    tag_prop_bunch_c* bunch = node_ ? node_->bunch() : nullptr;
    if (!bunch) {
        follow_open_edit();
        return;
    }
    const long rows = bunch->tag_count();
    SetColCount(bunch->column_count(), FALSE);
    updating_ = false;
    SetRowCount(rows, FALSE);
    // Column kinds go on the column defaults: every row of a column shares them.
    for (int column = 0; column < bunch->column_count(); ++column) {
        SetTextOf(column, -1, bunch->columns[static_cast<std::size_t>(column)].name);
        CUGCell cell;
        GetColDefault(column, &cell);
        const tag_column_kind kind = bunch->columns[static_cast<std::size_t>(column)].kind;
        cell.SetReadOnly(kind == column_read_only);
        if (kind == column_integer)
            cell.SetParam(tag_cell_integer);
        if (kind == column_choice) {
            cell.SetCellType(UGCT_DROPLIST);
            cell.SetParam(tag_cell_choice);
        }
        SetColDefault(column, &cell);
    }
    fill_texts(true);
    follow_open_edit();
    RedrawAll();
}

void tag_grid_c::edited(const std::vector<const tag_c*>& touched)
{
    if (on_edited)
        on_edited();
    // The other grid shows the same tags from the other side.
    tag_grid_c* other = grid_of(side_ == tree_side::producer ? tree_side::consumer : tree_side::producer);
    if (other && other != this)
        other->follow_related_change(touched);
}

void tag_grid_c::follow_related_change(const std::vector<const tag_c*>& touched)
{
    tag_prop_bunch_c* bunch = node_ ? node_->bunch() : nullptr;
    if (!bunch)
        return;
    if (bunch->tag_count() != GetRowCount()) {
        // Rows came or went here too (a placeholder's): shown again where it stood.
        const int col = std::max(GetCurrentCol(), 0);
        const long row = GetCurrentRow();
        const long top = GetTopRow();
        show_node(node_);
        const long rows = GetRowCount();
        if (rows > 0) {
            SetTopRow(std::min(top, rows - 1));
            GotoCell(col, std::clamp(row, 0L, rows - 1));
        }
    } else if (!touched.empty()) {
        // The rows of the touched tags: their producer and consumers columns.
        // Looked up, not searched: an add or a delete may touch every row.
        const std::unordered_set<const tag_c*> wanted(touched.begin(), touched.end());
        for (long row = 0; row < GetRowCount(); ++row)
            if (const tag_c* tag = bunch->tag_at_row(static_cast<int>(row)); tag && wanted.count(tag))
                fill_row(row);
    }
    follow_open_edit();
    show_description(GetCurrentRow());
    RedrawAll();
}

void tag_grid_c::update_row(tag_prop_c& prop, int row)
{
    for (int column = 0; column < prop.property_count(); ++column)
        SetTextOf(column, row, shown_part(prop.value_text(column)));
}

void tag_grid_c::update_cell(tag_prop_c& prop, int row, int column)
{
    tag_prop_bunch_c* bunch = node_ ? node_->bunch() : nullptr;
    SetTextOf(column, row, shown_part(bunch ? bunch->cell_text(prop, column) : prop.value_text(column)));
}

void tag_grid_c::show_description(long row)
{
    if (!description_)
        return;
    tag_prop_bunch_c* bunch = node_ ? node_->bunch() : nullptr;
    // Asked of the bunch: a view of the tag map (all tags) has no rows of its own.
    tag_c* tag = bunch && row >= 0 ? bunch->tag_at_row(static_cast<int>(row)) : nullptr;
    description_->ChangeValue(wxString::FromUTF8(tag ? tag->describe() : std::string()));
}

void tag_grid_c::clear_description()
{
    if (description_)
        description_->ChangeValue(wxString());
}

void tag_grid_c::OnSelectionChanged(int, long startRow, int, long, int)
{
    if (!description_)
        return;
    if (updating_)
        clear_description();
    else
        show_description(startRow);
}

void tag_grid_c::OnCellDblClick(int, long, CRect*, CPoint*, BOOL)
{
    StartEdit();
}

void tag_grid_c::OnTopHeadingLButton(int col, long, int updn, CRect*, CPoint*, BOOL)
{
    if (updn)
        sort_on(col);
}

void tag_grid_c::sort_on(int column)
{
    if (!node_ || !node_->can_sort_by(column))
        return;
    const bool ascending = column == sort_column_ ? !sort_ascending_ : true;
    // The arrow shows the order the rows are really in: a column the model
    // cannot sort leaves arrow and rows where they were.
    if (!node_->sort_tags(column, ascending))
        return;
    SetCellTypeOf(sort_column_, -1, 0);
    sort_column_ = column;
    sort_ascending_ = ascending;
    SetCellTypeOf(sort_column_, -1, sort_arrow_index_);
    SetCellTypeStyleOf(sort_column_, -1, sort_ascending_ ? UGCT_SORTARROWDOWN : UGCT_SORTARROWUP);
    if (node_->bunch())
        fill_texts(false);
    // An open edit goes with its tag to the tag's new row.
    follow_open_edit();
    show_description(GetCurrentRow());
    RedrawAll();
}

void tag_grid_c::find_text(const std::string& text)
{
    if (!node_)
        return;
    const int row = node_->find_tag_row(text);
    // Past every key the search ends as for no match.
    if (row < 0 || row >= GetRowCount())
        return;
    GotoCell(GetCurrentCol(), row);
    show_description(row);
    RedrawAll();
    if (m_CUGGrid)
        m_CUGGrid->SetFocus();
}

void tag_grid_c::OnGridKeyDown(UINT* vcKey, BOOL)
{
    const UINT key = *vcKey;
    const bool after_ctrl = g_last_key_ctrl;
    g_last_key_ctrl = key == VK_CONTROL;
    if (key == VK_TAB) {
        const int last = GetColCount() - 1;
        const int col = GetCurrentCol();
        if (IsKeyPressed(VK_SHIFT))
            GotoCell(col <= 0 ? last : col - 1, GetCurrentRow());
        else
            GotoCell(col >= last ? 0 : col + 1, GetCurrentRow());
        *vcKey = 0;
        return;
    }
    if (m_editInProgress)
        return;
    if (key == 'F' && (after_ctrl || IsKeyPressed(VK_CONTROL))) {
        // The grid keeps the text last confirmed: Find opens with it.
        std::vector<std::string> values{find_text_};
        if (run_text_dialog(text_dialog::find, values) && node_) {
            find_text_ = values[0];
            find_text(find_text_);
        }
    } else if (key == VK_INSERT || key == VK_F4) {
        add_tags();
    } else if (key == VK_SPACE) {
        StartEdit();
    } else if (key == VK_DELETE) {
        delete_selected_tags();
    }
}

void tag_grid_c::refresh_consumers_of(long row)
{
    fill_row(row);
    tag_grid_c* consumers = consumer_grid();
    tag_prop_c* prop = node_->bunch()->at_row(static_cast<int>(row)).get();
    if (side_ != tree_side::producer || !consumers || !consumers->node_ || !prop || !prop->tag())
        return;
    // One pass over the rows shown, not a search of them per consumer: a tag
    // may have as many consumers as the node has rows.
    tag_prop_bunch_c* shown = consumers->node_->bunch();
    const tag_c* tag = prop->tag();
    for (long consumer_row = 0; shown && consumer_row < consumers->GetRowCount(); ++consumer_row)
        if (shown->tag_at_row(static_cast<int>(consumer_row)) == tag)
            consumers->fill_row(consumer_row);
    consumers->RedrawAll();
}

void tag_grid_c::place_row(long row, bool append)
{
    if (append ? AppendRow() != 0 : InsertRow(row) != 0)
        log_error_text(append ? "AppendRow failed" : "InsertRow failed");
    fill_row(row);
    follow_open_edit();
}

void tag_grid_c::add_tags()
{
    if (!node_ || !node_->bunch())
        return;
    const long rows = GetRowCount();
    long at = GetCurrentRow() + 1;
    bool append = rows == 0 || GetCurrentRow() >= rows - 1 || GetCurrentRow() < 0;
    if (append)
        at = rows;
    if (node_->is_producer()) {
        std::shared_ptr<tag_prop_c> added = node_->add_new_tag(static_cast<int>(at));
        if (!added)
            return;
        place_row(at, append);
        edited({added->tag()});
        GotoCell(GetCurrentCol() < 0 ? 0 : GetCurrentCol(), at);
        show_description(at);
        RedrawAll();
        return;
    }
    tag_grid_c* producers = producer_grid();
    if (!producers) {
        log_error_text("Producer grid is NULL");
        return;
    }
    if (!node_->has_editable_tags() || !producers->node() || !producers->node()->bunch())
        return;
    std::set<long> picked;
    int col = 0;
    long row = 0;
    for (int more = producers->EnumFirstSelected(&col, &row); more == 0;
         more = producers->EnumNextSelected(&col, &row))
        picked.insert(row);
    long last = -1;
    std::vector<const tag_c*> touched;
    for (long producer_row : picked) {
        tag_prop_c* source = producers->node()->bunch()->at_row(static_cast<int>(producer_row)).get();
        if (!source || !source->tag())
            break;
        const std::string name = producers->node()->bunch()->cell_text(*source, 1);
        if (!node_->add_named_tag(source->tag()->address(), static_cast<int>(at), name))
            break;
        place_row(at, append);
        touched.push_back(source->tag());
        last = at++;
    }
    if (last < 0)
        return;
    edited(touched);
    if (GotoCell(1, last) != 0)
        log_error("GotoCell fail col 1 row %ld", last);
    show_description(last);
    RedrawAll();
}

void tag_grid_c::delete_selected_tags()
{
    if (!node_ || !node_->has_editable_tags() || !shell().ask_yes_no("Delete selected tags?"))
        return;
    long top = -1, bottom = -1;
    int col = 0;
    long row_at = 0;
    for (int more = EnumFirstSelected(&col, &row_at); more == 0; more = EnumNextSelected(&col, &row_at)) {
        top = top < 0 ? row_at : std::min(top, row_at);
        bottom = std::max(bottom, row_at);
    }
    if (top < 0)
        return;
    // Used rows stay and are reported; the rows after them move up past them.
    // The whole block leaves the grid at once: one layout, however many rows.
    // The tags are noted first: the other grid's rows of them change. They are
    // only compared afterwards, never read.
    std::vector<const tag_c*> touched;
    for (long row = top; row <= bottom && row < GetRowCount(); ++row)
        touched.push_back(node_->bunch()->tag_at_row(static_cast<int>(row)));
    const std::vector<long> gone = delete_tag_rows(*node_, top, bottom);
    if (!gone.empty()) {
        DeleteRows(gone);
        follow_open_edit();
        edited(touched);
    }
    GotoCell(GetCurrentCol() < 0 ? 0 : GetCurrentCol(), top);
    show_description(top);
    RedrawAll();
}

long tag_grid_c::cell_param(int col, long row)
{
    // Kinds are set on the column defaults, so the cell is read with them.
    CUGCell cell;
    return GetEffectiveCell(col, row, &cell) == 0 ? cell.GetParam() : 0;
}

int tag_grid_c::OnCellTypeEvent(int, int col, long row, long msg, long param)
{
    if (msg == UGCT_DROPLISTSTART) {
        if (cell_param(col, row) != tag_cell_choice)
            return TRUE;
        tag_prop_bunch_c* bunch = node_ ? node_->bunch() : nullptr;
        if (!bunch || col < 0 || col >= static_cast<int>(bunch->columns.size()) ||
            bunch->columns[static_cast<std::size_t>(col)].kind != column_choice)
            return FALSE;
        auto* list = reinterpret_cast<std::vector<std::string>*>(param);
        *list = bunch->columns[static_cast<std::size_t>(col)].choices;
        RedrawCell(col, row);
        return TRUE;
    }
    if (msg == UGCT_DROPLISTSELECT) {
        const auto* text = reinterpret_cast<const std::string*>(param);
        if (!node_ || !text || !pick_tag_choice(*node_, col, row, *text))
            return FALSE;
        show_description(row);
        edited({node_->bunch() ? node_->bunch()->tag_at_row(static_cast<int>(row)) : nullptr});
        return TRUE;
    }
    return TRUE;
}

int tag_grid_c::OnEditBegin(int col, long row, CWnd**)
{
    if (GetCellTypeOf(col, row) == GetCellType(UGCT_DROPLIST))
        return FALSE;
    tag_prop_bunch_c* bunch = node_ ? node_->bunch() : nullptr;
    edit_node_ = node_;
    edit_prop_ = bunch && row >= 0 && row < bunch->tag_count() ? bunch->at_row(static_cast<int>(row))
                                                               : std::shared_ptr<tag_prop_c>();
    edit_refused_ = false;
    // A cut value is never edited here: the edit would hold only the part shown.
    if (const std::shared_ptr<tag_prop_c> prop = edit_prop_.lock(); prop && col >= 0 && col < bunch->column_count())
        if (const std::string value = bunch->cell_text(*prop, col); shown_cut(value)) {
            log_error_text("tag " + shown_part(prop->value_text(1)) + ": " +
                           too_long_to_edit(bunch->columns[static_cast<std::size_t>(col)].name, value.size()));
            return FALSE;
        }
    return TRUE;
}

void tag_grid_c::refuse_paste(CWnd* edit, int col, const std::string& why)
{
    if (edit != &cell_edit_)
        return;
    tag_prop_bunch_c* bunch = node_ ? node_->bunch() : nullptr;
    std::string what = "text";
    if (bunch && col >= 0 && col < static_cast<int>(bunch->columns.size()) &&
        !bunch->columns[static_cast<std::size_t>(col)].name.empty())
        what = bunch->columns[static_cast<std::size_t>(col)].name;
    cell_edit_.refuse_paste("The pasted " + what + " " + why + "; nothing was pasted");
}

int tag_grid_c::OnEditKey(int col, long row, CWnd* edit, UINT* vcKey)
{
    // A paste holding a line break or a tab goes in not at all.
    if (!tag_key_accepted(*vcKey)) {
        refuse_paste(edit, col, "holds a line break or a tab, which a cell cannot show");
        return FALSE;
    }
    if (cell_param(col, row) != tag_cell_integer)
        return TRUE;
    std::string text;
    if (auto* window = edit ? edit->native() : nullptr)
        if (auto* entry = dynamic_cast<wxTextCtrl*>(window))
            text = entry->GetValue().utf8_string();
    if (tag_integer_key_accepted(text, *vcKey))
        return TRUE;
    refuse_paste(edit, col, "is not a number");
    return FALSE;
}

int tag_grid_c::OnEditEnd(int col, long row, CWnd*, const std::string& text, BOOL cancelled)
{
    if (cancelled) {
        edit_refused_ = false;
        return TRUE;
    }
    if (!node_ || !node_->bunch())
        return FALSE;
    // The text refused last, unchanged (the focus left, a heading was clicked):
    // refused again, its reason already on "Errors". An end under way is not done
    // yet: its refusal's line moves the focus, and a tree taking it back asks for
    // the end again.
    if ((edit_refused_ && text == refused_text_) || ending_)
        return FALSE;
    ending_ = true;
    const struct end_done {
        bool& ending;
        ~end_done() { ending = false; }
    } done{ending_};
    // The text goes to the tag the edit was opened on, wherever its row is now.
    if (edit_row() != row) {
        log_error_text("The typed text's tag is no longer on this row; nothing was changed");
        return FALSE;
    }
    // A consumer's new address leaves its old tag: the rows of both change.
    const tag_c* before = node_->bunch()->tag_at_row(static_cast<int>(row));
    if (!end_tag_edit(*node_, col, row, text)) {
        edit_refused_ = true;
        refused_text_ = text;
        return FALSE;
    }
    edit_refused_ = false;
    if (col == 2)
        refresh_consumers_of(row);
    show_description(row);
    edited({before, node_->bunch()->tag_at_row(static_cast<int>(row))});
    // The control stores the edit's own text after this answer; then the cell takes
    // what the file holds ("0101" is kept as 101).
    if (wxWindow* window = native())
        window->CallAfter([this, col, row, node = node_] {
            tag_prop_bunch_c* bunch = node_ == node && node_ ? node_->bunch() : nullptr;
            tag_prop_c* prop = bunch && row < GetRowCount() ? bunch->at_row(static_cast<int>(row)).get() : nullptr;
            if (!prop)
                return;
            update_cell(*prop, static_cast<int>(row), col);
            RedrawCell(col, row);
        });
    return TRUE;
}

int tag_grid_c::OnEditNextCell(int, long, int* newcol, long* newrow)
{
    if (QuickGetText(*newcol, *newrow) == "<Type here>")
        SetTextOf(*newcol, *newrow, "");
    return TRUE;
}
