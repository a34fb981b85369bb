#include "app/auxiliary_wnd.h"

#include <fstream>

#include <wx/clipbrd.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include "app/doc.h"
#include "app/files_pane.h"
#include "app/menu_ids.h"
#include "app/prompts.h"

namespace {
auxiliary_wnd_c* g_pane = nullptr;
}

auxiliary_wnd_c* auxiliary_pane()
{
    return g_pane;
}

COutputList::COutputList(wxWindow* parent, wxWindowID id)
    : wxListBox(parent, id, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_EXTENDED | wxLB_HSCROLL | wxLB_NEEDED_SB)
{
    SetFont(wxFont(wxFontInfo(wxSize(0, 20)).FaceName("Times New Roman").Family(wxFONTFAMILY_ROMAN)));
    Bind(wxEVT_CONTEXT_MENU, &COutputList::on_context_menu, this);
    Bind(wxEVT_MENU, &COutputList::on_command, this);
    Bind(wxEVT_KEY_DOWN, &COutputList::on_key, this);
}

void COutputList::add_line(const std::string& text)
{
    const int index = Append(wxString::FromUTF8(text));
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

void COutputList::save_lines()
{
    std::string path = current_document_path();
    if (!choose_file(true, ".txt", path))
        return;
    if (!write_lines(path))
        show_message_box("Can't open file for writing");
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
    output_ = new COutputList(tabs_, 2);
    errors_ = new CErrorList(tabs_, 3);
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

auxiliary_wnd_c::~auxiliary_wnd_c()
{
    if (g_pane == this)
        g_pane = nullptr;
}
