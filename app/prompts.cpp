/*
 * Wraps each question and file dialog so that a hook set by the tests answers in place of the real
 * box. Every hooked or dialog path runs inside run_modal, and a false return from it is taken as
 * No, Cancel or no choice. choose_file adds the overwrite question on top of the plain file
 * dialog.
 */
#include "app/prompts.h"

#include <filesystem>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/richmsgdlg.h>

#include "platform/message_box.h"
#include "platform/window_life.h"

prompt_hooks& test_prompts()
{
    static prompt_hooks hooks;
    return hooks;
}

void show_message_box(const std::string& text)
{
    // The hook runs through run_modal like a dialog would, but a message needs no answer, so its
    // result is not checked.
    if (test_prompts().message)
        run_modal([&] { test_prompts().message(text); });
    else
        MessageBox(text, "brimlet", MB_OK);
}

bool ask_yes_no_box(const std::string& question)
{
    bool yes = false;
    if (test_prompts().yes_no)
        return run_modal([&] { yes = test_prompts().yes_no(question); }) && yes;
    return MessageBox(question, "brimlet", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

namespace {

// A question the tests answer: a window that went meanwhile takes the answer as Cancel.
save_changes_answer hooked_answer(const std::function<save_changes_answer(const std::string&)>& hook,
                                  const std::string& question)
{
    save_changes_answer answer = save_changes_answer::cancel;
    return run_modal([&] { answer = hook(question); }) ? answer : save_changes_answer::cancel;
}

save_changes_answer yes_no_cancel_box(const std::string& question)
{
    switch (MessageBox(question, "brimlet", MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES: return save_changes_answer::yes;
    case IDNO: return save_changes_answer::no;
    // Any other result, a closed box among them, counts as Cancel.
    default: return save_changes_answer::cancel;
    }
}

} // namespace

save_changes_answer ask_save_changes()
{
    const std::string question = "Save changes?";
    if (test_prompts().save_changes)
        return hooked_answer(test_prompts().save_changes, question);
    return yes_no_cancel_box(question);
}

save_changes_answer ask_yes_no_cancel_box(const std::string& question)
{
    if (test_prompts().yes_no_cancel)
        return hooked_answer(test_prompts().yes_no_cancel, question);
    return yes_no_cancel_box(question);
}

replace_choice ask_replace_box(const std::string& question, bool offer_rest)
{
    replace_choice choice;
    // A test hook is also run inside run_modal, so a window that went meanwhile gives the default
    // choice as well.
    const bool stayed = run_modal([&] {
        if (test_prompts().replace) {
            choice = test_prompts().replace(question, offer_rest);
            return;
        }
        // The message box's look, with the three answers named and the check box.
        wxRichMessageDialog box(nullptr, wxString::FromUTF8(question), "brimlet",
                                wxYES_NO | wxCANCEL | wxICON_QUESTION | wxCENTRE);
        box.SetYesNoCancelLabels("Replace", "Skip", "Cancel");
        if (offer_rest)
            box.ShowCheckBox("Do the same for the rest of the selection");
        switch (box.ShowModal()) {
        case wxID_YES: choice.answer = replace_answer::replace; break;
        case wxID_NO: choice.answer = replace_answer::skip; break;
        default: choice.answer = replace_answer::cancel; break;
        }
        // The check box only counts when it was offered.
        choice.for_the_rest = offer_rest && box.IsCheckBoxChecked();
    });
    // A default replace_choice is returned when the window went while the question was up.
    return stayed ? choice : replace_choice{};
}

namespace {

bool file_dialog(bool save, const std::string& ext, std::string& path)
{
    // The hook takes the place of the whole dialog and may rewrite path itself.
    if (test_prompts().file)
        return test_prompts().file(save, ext, path);
    wxFileName proposed(wxString::FromUTF8(path));
    // The filter offers the extension, then all files: ".cfg" gives "*.cfg|*.cfg|*|*".
    const wxString wildcard = "*" + wxString::FromUTF8(ext) + "|*" + wxString::FromUTF8(ext) + "|*|*";
    wxFileDialog dialog(nullptr, save ? "Save As" : "Open", proposed.GetPath(), proposed.GetFullName(), wildcard,
                        save ? wxFD_SAVE : wxFD_OPEN);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    wxFileName chosen(dialog.GetPath());
    if (save && chosen.GetExt().empty())
        chosen.SetExt(wxString::FromUTF8(ext.substr(ext.empty() ? 0 : 1)));
    path = chosen.GetFullPath().utf8_string();
    return true;
}

// A window that went while the dialog was up takes no choice.
bool run_file_dialog(bool save, const std::string& ext, std::string& path)
{
    bool chosen = false;
    return run_modal([&] { chosen = file_dialog(save, ext, path); }) && chosen;
}

} // namespace

// Only the file's name, without its folder, goes into the question.
std::string overwrite_question(const std::string& path)
{
    return wxFileName(wxString::FromUTF8(path)).GetFullName().utf8_string() +
           " already exists.\nDo you want to replace it?";
}

bool choose_file(bool save, const std::string& ext, std::string& path)
{
    // An existing file is replaced only after the question; No goes back to the dialog.
    std::string proposed = path;
    // Each pass reopens the dialog on the last chosen path until a path is accepted or the dialog
    // is cancelled.
    for (;;) {
        std::string chosen = proposed;
        if (!run_file_dialog(save, ext, chosen))
            return false;
        std::error_code error;
        // Opening never asks; a path whose existence cannot be checked counts as absent and is
        // taken without the question.
        if (!save || !std::filesystem::exists(chosen, error) || ask_yes_no_box(overwrite_question(chosen))) {
            path = chosen;
            return true;
        }
        proposed = chosen;
    }
}
