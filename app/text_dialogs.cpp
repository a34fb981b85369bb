/*
 * Runs the small modal text dialogs. layout_of gives a kind's caption, labels and password flag,
 * and ask_texts shows one field per label, or hands the texts to a test hook, and returns what was
 * typed. texts_taken checks each typed text, and run_text_dialog chains these inside run_modal.
 */
#include "app/text_dialogs.h"

#include <optional>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/prompts.h"
#include "model/log.h"
#include "model/xml/simp_xpath.h"
#include "platform/window_life.h"

namespace {

// A field's text, typed or pasted, is checked as every one-line text of the
// window is: a refused one ends the dialog as a Cancel would, with its line.
bool texts_taken(const text_dialog_layout& layout, const std::vector<std::string>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::string label = i < layout.labels.size() ? layout.labels[i] : "";
        // Trailing colons and spaces are trimmed so the label reads in the message: "New (> 6
        // symb):" gives "The typed New (> 6 symb)", and Find's empty label gives "The typed text".
        while (!label.empty() && (label.back() == ':' || label.back() == ' '))
            label.pop_back();
        const std::string refusal =
            one_line_text_refusal(std::string("The typed ") + (label.empty() ? "text" : label), values[i]);
        if (!refusal.empty()) {
            // The first refused text is logged and ends the check; later fields are not checked.
            log_error_text(refusal);
            return false;
        }
    }
    return true;
}

} // namespace

const text_dialog_layout& layout_of(text_dialog kind)
{
    // Indexed by the enum value, so the rows must stay in the order of text_dialog: find,
    // import_attribute, assign_value, change_password.
    static const text_dialog_layout layouts[] = {
        {"Find", {""}, false},
        {"Attribute import", {"From:", "To:"}, false},
        {"Assign value to attribute.", {"Attr:", "Assign Value:"}, false},
        {"Change SFTP password", {"Previous :", "New (> 6 symb):"}, true},
    };
    return layouts[static_cast<int>(kind)];
}

namespace {

// The texts typed, or nullopt for Cancel.
std::optional<std::vector<std::string>> ask_texts(const text_dialog_layout& layout, const std::vector<std::string>& values)
{
    // A test hook, when set, gets the caption and a copy of the values in place of the window;
    // false counts as Cancel, and its answer is cut or padded to one text per field.
    if (test_prompts().texts) {
        std::vector<std::string> answer = values;
        if (!test_prompts().texts(layout.caption, answer))
            return std::nullopt;
        answer.resize(values.size());
        return answer;
    }
    wxDialog dialog(nullptr, wxID_ANY, wxString::FromUTF8(layout.caption));
    // Two columns, label then field, one row per label.
    auto* fields = new wxFlexGridSizer(2, 4, 8);
    std::vector<wxTextCtrl*> edits;
    const long style = wxTE_PROCESS_ENTER | (layout.password ? wxTE_PASSWORD : 0);
    for (std::size_t i = 0; i < layout.labels.size(); ++i) {
        fields->Add(new wxStaticText(&dialog, wxID_ANY, wxString::FromUTF8(layout.labels[i])), 0,
                    wxALIGN_CENTER_VERTICAL);
        auto* edit = new wxTextCtrl(&dialog, 1000 + static_cast<int>(i), wxString::FromUTF8(values[i]),
                                    wxDefaultPosition, wxSize(200, -1), style);
        // Enter in any field ends the dialog as OK does.
        edit->Bind(wxEVT_TEXT_ENTER, [&dialog](wxCommandEvent&) { dialog.EndModal(wxID_OK); });
        fields->Add(edit, 1, wxEXPAND);
        edits.push_back(edit);
    }
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(fields, 1, wxEXPAND | wxALL, 10);
    sizer->Add(dialog.CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
    dialog.SetSizerAndFit(sizer);
    // front needs at least one field; each layout has one or two.
    edits.front()->SetFocus();
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    std::vector<std::string> typed(edits.size());
    for (std::size_t i = 0; i < edits.size(); ++i)
        typed[i] = edits[i]->GetValue().utf8_string();
    return typed;
}

} // namespace

bool run_text_dialog(text_dialog kind, std::vector<std::string>& values)
{
    const text_dialog_layout& layout = layout_of(kind);
    // Done before ask_texts indexes values by label: extra values are dropped and missing ones
    // start empty, and this resizing stays even on Cancel.
    values.resize(layout.labels.size());
    std::optional<std::vector<std::string>> typed;
    // The window that opened the dialog went while it was up: the dialog counts as cancelled.
    if (!run_modal([&] { typed = ask_texts(layout, values); }) || !typed || !texts_taken(layout, *typed))
        return false;
    // Reached only on OK with every text taken.
    values = *typed;
    return true;
}
