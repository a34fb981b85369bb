#include "app/auxiliary_wnd.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <wx/app.h>
#include <wx/aui/framemanager.h>
#include <wx/clipbrd.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "app/doc.h"
#include "app/files_pane.h"
#include "app/menu_ids.h"
#include "app/prompts.h"
#include "model/module.h"
#include "model/xml/whole_file.h"
#include "platform/utf8_text.h"

namespace {
auxiliary_wnd_c* g_pane = nullptr;
// Where the user last saved a list; the home folder until then. Never the
// configuration's folder by default: the next upload would send the list along.
std::string g_list_folder;

std::string list_folder()
{
    std::error_code error;
    if (!g_list_folder.empty() && std::filesystem::is_directory(g_list_folder, error))
        return g_list_folder;
    return wxGetHomeDir().utf8_string();
}
}

auxiliary_wnd_c* auxiliary_pane()
{
    return g_pane;
}

namespace {
// A burst of lines on the window thread (an import) shows its progress this often.
constexpr auto burst_show_interval = std::chrono::milliseconds(100);
// Room after the widest line, in pixels.
constexpr int column_margin = 8;
// Shapes of lines whose width is kept.
constexpr std::size_t kept_widths = 1024;
} // namespace

COutputList::COutputList(wxWindow* parent, wxWindowID id, const std::string& title)
    : wxListView(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL | wxLC_NO_HEADER),
      title_(title), last_shown_(std::chrono::steady_clock::now())
{
    SetFont(wxFont(wxFontInfo(wxSize(0, 20)).FaceName("Times New Roman").Family(wxFONTFAMILY_ROMAN)));
    InsertColumn(0, wxString());
    Bind(wxEVT_CONTEXT_MENU, &COutputList::on_context_menu, this);
    Bind(wxEVT_MENU, &COutputList::on_command, this);
    Bind(wxEVT_KEY_DOWN, &COutputList::on_key, this);
    Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
        event.Skip();
        if (pending_)
            show_new_lines();
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        fit_column();
    });
    // Lines that came while another tab was in front: a hidden list has no
    // height to scroll in, so the newest line is brought up once the list shows.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown()) {
            pending_ = true;
            wxWakeUpIdle();
        }
    });
}

void COutputList::add_line(const std::string& text)
{
    // Texts that end in a line feed (validation messages) are one line, not two.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    lines_.push_back(with_invalid_utf8_replaced(line));
    ++added_;
    if (lines_.size() > kept_) {
        lines_.pop_front();
        ++dropped_;
    }
    unshown_ = std::min(unshown_ + 1, lines_.size());
    if (!pending_) {
        pending_ = true;
        wxWakeUpIdle();
    } else if (std::chrono::steady_clock::now() - last_shown_ >= burst_show_interval) {
        // The window thread is busy with a long burst: the list shows how far it got.
        show_new_lines();
        Update();
    }
}

void COutputList::show_new_lines()
{
    pending_ = false;
    last_shown_ = std::chrono::steady_clock::now();
    // Dropped lines move every row up: the lines the user selected stay selected.
    constexpr std::size_t note_selected = std::size_t(-1);
    std::vector<std::size_t> selected; // line numbers since the last clear
    if (dropped_ != shown_dropped_ && GetSelectedItemCount() > 0) {
        const long note = shown_dropped_ > 0 ? 1 : 0;
        for (long row = GetFirstSelected(); row != -1; row = GetNextSelected(row))
            selected.push_back(row < note ? note_selected : shown_dropped_ + std::size_t(row - note));
        SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    }
    SetItemCount(long(row_count()));
    for (std::size_t line : selected)
        if (line == note_selected)
            Select(0);
        else if (line >= dropped_)
            Select(long(line - dropped_ + 1));
    shown_dropped_ = dropped_;

    for (std::size_t i = lines_.size() - unshown_; i < lines_.size(); ++i)
        widest_ = std::max(widest_, line_width(lines_[i]));
    if (dropped_ > 0)
        widest_ = std::max(widest_, line_width(drop_note()));
    unshown_ = 0;
    fit_column();
    if (row_count() > 0)
        EnsureVisible(long(row_count()) - 1);
    Refresh();
}

// Measuring text is what a line would cost most. The lines of a burst mostly
// differ in their numbers only (addresses, counts), so a width is measured once
// per shape: the line with each digit made the widest digit, which is never
// narrower than the line itself.
int COutputList::line_width(const std::string& line)
{
    if (widest_digit_ == 0) {
        widest_digit_ = '0';
        for (char digit = '1'; digit <= '9'; ++digit)
            if (GetTextExtent(wxString(digit)).x > GetTextExtent(wxString(widest_digit_)).x)
                widest_digit_ = digit;
    }
    std::string shape = line;
    for (char& c : shape)
        if (c >= '0' && c <= '9')
            c = widest_digit_;
    if (auto known = widths_.find(shape); known != widths_.end())
        return known->second;
    if (widths_.size() >= kept_widths)
        widths_.clear();
    const int width = GetTextExtent(wxString::FromUTF8(shape)).x;
    widths_.emplace(std::move(shape), width);
    return width;
}

void COutputList::fit_column()
{
    const int width = std::max(widest_ + column_margin, GetClientSize().x);
    if (GetColumnCount() > 0 && GetColumnWidth(0) != width)
        SetColumnWidth(0, width);
}

std::string COutputList::drop_note() const
{
    return "(" + std::to_string(dropped_) + (dropped_ == 1 ? " earlier line" : " earlier lines") +
           " dropped; the list keeps the newest " + std::to_string(kept_) + ")";
}

std::string COutputList::row_text(std::size_t row) const
{
    if (dropped_ > 0) {
        if (row == 0)
            return drop_note();
        --row;
    }
    return row < lines_.size() ? lines_[row] : std::string();
}

wxString COutputList::OnGetItemText(long item, long) const
{
    return item < 0 ? wxString() : wxString::FromUTF8(row_text(std::size_t(item)));
}

unsigned COutputList::GetCount() const
{
    return unsigned(row_count());
}

std::vector<std::string> COutputList::lines() const
{
    std::vector<std::string> out;
    out.reserve(row_count());
    for (std::size_t row = 0; row < row_count(); ++row)
        out.push_back(row_text(row));
    return out;
}

void COutputList::clear_lines()
{
    lines_.clear();
    dropped_ = shown_dropped_ = unshown_ = 0;
    widest_ = 0;
    show_new_lines();
}

void COutputList::keep_newest(std::size_t lines)
{
    kept_ = std::max<std::size_t>(lines, 1);
    for (; lines_.size() > kept_; ++dropped_)
        lines_.pop_front();
    unshown_ = std::min(unshown_, lines_.size());
    show_new_lines();
}

bool COutputList::copy_lines()
{
    // The selection refers to the rows the control shows.
    show_new_lines();
    std::string text;
    if (GetSelectedItemCount() == 0)
        for (std::size_t row = 0; row < row_count(); ++row)
            text += row_text(row) + "\n";
    else
        for (long row = GetFirstSelected(); row != -1; row = GetNextSelected(row))
            text += row_text(std::size_t(row)) + "\n";
    wxClipboardLocker lock;
    if (!lock)
        return false;
    return wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
}

bool COutputList::write_lines(const std::string& path) const
{
    // A file the user chose to replace stays whole when the disk is full.
    std::string text;
    for (std::size_t row = 0; row < row_count(); ++row)
        text += row_text(row) + "\r\n";
    return write_whole_file(path, text);
}

namespace {

std::filesystem::path comparable(const std::string& path)
{
    std::error_code error;
    std::filesystem::path full = std::filesystem::weakly_canonical(path, error);
    return error ? std::filesystem::path(path).lexically_normal() : full;
}

// gateway.conf and every module file of the open configuration.
std::set<std::filesystem::path> configuration_files()
{
    std::set<std::filesystem::path> files;
    doc_c* doc = current_document();
    if (!doc || !doc->is_open())
        return files;
    if (!doc->path().empty())
        files.insert(comparable(doc->path()));
    for (const auto& module : doc->producers())
        files.insert(comparable(module->config_file_path()));
    for (const auto& module : doc->consumers())
        files.insert(comparable(module->config_file_path()));
    return files;
}

} // namespace

std::string COutputList::proposed_file() const
{
    const std::string folder = list_folder();
    if (folder.empty())
        return title_ + ".txt";
    const std::set<std::filesystem::path> taken = configuration_files();
    std::string path = folder + "/" + title_ + ".txt";
    for (int n = 2; taken.count(comparable(path)) != 0; ++n)
        path = folder + "/" + title_ + " (" + std::to_string(n) + ").txt";
    return path;
}

void COutputList::save_lines()
{
    std::string path = proposed_file();
    if (!choose_file(true, ".txt", path))
        return;
    if (!write_lines(path)) {
        show_message_box("Can't open file for writing");
        return;
    }
    g_list_folder = std::filesystem::path(path).parent_path().string();
}

void COutputList::on_context_menu(wxContextMenuEvent&)
{
    wxMenu menu;
    menu.Append(menu_item_id(cmd_clear_list), "&Clear");
    menu.Append(menu_item_id(cmd_save_list), "Save");
    PopupMenu(&menu);
    SetFocus();
}

void COutputList::on_command(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case menu_item_id(cmd_clear_list): clear_lines(); break;
    case menu_item_id(cmd_save_list): save_lines(); break;
    case menu_item_id(cmd_copy_list): copy_lines(); break;
    default: event.Skip(); break;
    }
}

void COutputList::on_key(wxKeyEvent& event)
{
    if (event.GetModifiers() == wxMOD_CONTROL && (event.GetKeyCode() == 'C' || event.GetKeyCode() == WXK_INSERT))
        copy_lines();
    else
        event.Skip();
}

auxiliary_wnd_c::auxiliary_wnd_c(wxWindow* parent) : wxPanel(parent, 149)
{
    tabs_ = new wxAuiNotebook(this, 1, wxDefaultPosition, wxDefaultSize, wxAUI_NB_BOTTOM | wxAUI_NB_TAB_MOVE);
    output_ = new COutputList(tabs_, 2, "Output");
    errors_ = new CErrorList(tabs_, 3, "Errors");
    files_ = new files_tree_pane_c(tabs_, 133);
    tabs_->AddPage(errors_, "Errors");
    tabs_->AddPage(output_, "Output");
    tabs_->AddPage(files_, "Files");
    // "Errors" stays the first tab; the window opens on the files just read.
    tabs_->SetSelection(1);
    auto sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tabs_, 1, wxEXPAND);
    SetSizer(sizer);
    g_pane = this;
}

bool auxiliary_wnd_c::errors_in_front()
{
    const int page = tabs_->GetPageIndex(errors_);
    if (page == wxNOT_FOUND || tabs_->GetSelection() != page)
        return false;
    wxAuiManager* manager = wxAuiManager::GetManager(this);
    if (!manager)
        return true;
    const wxAuiPaneInfo& pane = manager->GetPane(this);
    return !pane.IsOk() || pane.IsShown();
}

void auxiliary_wnd_c::show_errors()
{
    // Selecting the tab in front again still takes the keyboard to the tabs
    // and repaints at once: a burst of lines (an import) pays that once, not per line.
    if (errors_in_front())
        return;
    // The tab comes forward, the keyboard stays where the user was: an editor
    // whose text was refused keeps it, for a correction or Escape.
    const wxWeakRef<wxWindow> focus = wxWindow::FindFocus();
    struct focus_kept {
        const wxWeakRef<wxWindow>& focus;
        ~focus_kept()
        {
            if (focus && wxWindow::FindFocus() != focus.get() && !focus->IsBeingDeleted() && focus->IsShownOnScreen())
                focus->SetFocus();
        }
    } keep{focus};
    if (wxAuiManager* manager = wxAuiManager::GetManager(this)) {
        wxAuiPaneInfo& pane = manager->GetPane(this);
        if (pane.IsOk() && !pane.IsShown()) {
            pane.Show();
            manager->Update();
        }
    }
    const int page = tabs_->GetPageIndex(errors_);
    if (page != wxNOT_FOUND)
        tabs_->SetSelection(size_t(page));
}

auxiliary_wnd_c::~auxiliary_wnd_c()
{
    if (g_pane == this)
        g_pane = nullptr;
}
