#include "app/auxiliary_wnd.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <wx/aui/framemanager.h>
#include <wx/clipbrd.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "app/doc.h"
#include "app/files_pane.h"
#include "app/menu_ids.h"
#include "app/prompts.h"
#include "model/module.h"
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

COutputList::COutputList(wxWindow* parent, wxWindowID id, const std::string& title)
    : wxListBox(parent, id, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_EXTENDED | wxLB_HSCROLL | wxLB_NEEDED_SB),
      title_(title)
{
    SetFont(wxFont(wxFontInfo(wxSize(0, 20)).FaceName("Times New Roman").Family(wxFONTFAMILY_ROMAN)));
    Bind(wxEVT_CONTEXT_MENU, &COutputList::on_context_menu, this);
    Bind(wxEVT_MENU, &COutputList::on_command, this);
    Bind(wxEVT_KEY_DOWN, &COutputList::on_key, this);
    // Lines that came while another tab was in front: the toolkit does not scroll a
    // hidden list, so the newest line is brought up once the list shows.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown())
            CallAfter([this] {
                if (GetCount() > 0)
                    SetFirstItem(int(GetCount()) - 1);
            });
    });
}

void COutputList::add_line(const std::string& text)
{
    // Texts that end in a line feed (validation messages) are one line, not two.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    const int index = Append(wxString::FromUTF8(with_invalid_utf8_replaced(line)));
    SetFirstItem(index);
}

std::vector<std::string> COutputList::lines() const
{
    std::vector<std::string> out;
    for (unsigned i = 0; i < GetCount(); ++i)
        out.push_back(GetString(i).utf8_string());
    return out;
}

bool COutputList::copy_lines()
{
    wxArrayInt selected;
    GetSelections(selected);
    std::string text;
    for (unsigned i = 0; i < GetCount(); ++i)
        if (selected.empty() || selected.Index(int(i)) != wxNOT_FOUND)
            text += GetString(i).utf8_string() + "\n";
    wxClipboardLocker lock;
    if (!lock)
        return false;
    return wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
}

bool COutputList::write_lines(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    for (const std::string& line : lines())
        out << line << "\r\n";
    out.flush();
    return bool(out);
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

void auxiliary_wnd_c::show_errors()
{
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
