#pragma once
// The shell's modal questions and file choosers. Tests answer them through the
// hooks instead of a real modal window (which would wait for a user). A window that
// went while one was up (or whose close was decided) takes its answer as Cancel
// (No, no file), and a closing window opens none.
#include <functional>
#include <string>
#include <vector>

enum class save_changes_answer { yes, no, cancel };
// A copy onto an existing file: replace it, skip it, or stop the copy; with
// for_the_rest the answer holds for the selection's later files as well.
enum class replace_answer { replace, skip, cancel };
struct replace_choice {
    replace_answer answer = replace_answer::cancel;
    bool for_the_rest = false;
};

struct prompt_hooks {
    std::function<void(const std::string& text)> message;
    std::function<bool(const std::string& question)> yes_no;
    std::function<save_changes_answer(const std::string& question)> save_changes;
    // Any other question with Yes, No and Cancel.
    std::function<save_changes_answer(const std::string& question)> yes_no_cancel;
    // save: a save dialog; ext: the default extension (".txt", ".xml", ".conf").
    std::function<bool(bool save, const std::string& ext, std::string& path)> file;
    // A text dialog by its caption: values in, the typed ones out; false for Cancel.
    std::function<bool(const std::string& caption, std::vector<std::string>& values)> texts;
    // "… already exists. Do you want to replace it?" of a copy; offer_rest:
    // the question offers to answer for the rest of the selection.
    std::function<replace_choice(const std::string& question, bool offer_rest)> replace;
    // Each step of a device action's progress dialog (which is shown all the
    // same); false cancels as the dialog's Cancel button does.
    std::function<bool(const std::string& text)> progress;
};
// Empty hooks (the default) show real dialogs.
prompt_hooks& test_prompts();

void show_message_box(const std::string& text);
bool ask_yes_no_box(const std::string& question);
// "Save changes?" with Yes, No and Cancel.
save_changes_answer ask_save_changes();
// A question with Yes, No and Cancel.
save_changes_answer ask_yes_no_cancel_box(const std::string& question);
// Replace, Skip and Cancel, with a check box for the rest of the selection when offer_rest.
replace_choice ask_replace_box(const std::string& question, bool offer_rest);
// A file dialog; path holds the proposed name and receives the choice. A save
// dialog's choice of an existing file is confirmed by the overwrite question.
bool choose_file(bool save, const std::string& ext, std::string& path);
std::string overwrite_question(const std::string& path);
