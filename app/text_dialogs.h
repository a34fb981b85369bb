#pragma once
// The small modal dialogs that ask for one or two texts. The caller's texts
// fill the fields; only OK writes the fields back, so Cancel leaves them.
#include <string>
#include <vector>

enum class text_dialog { find, import_attribute, assign_value, change_password };

// The caption, field labels and whether the fields hide what is typed.
struct text_dialog_layout {
    const char* caption;
    std::vector<const char*> labels;
    bool password;
};
const text_dialog_layout& layout_of(text_dialog kind);

// Runs the dialog with one value per field; true for OK. A window that went while it
// was up takes it as Cancel.
bool run_text_dialog(text_dialog kind, std::vector<std::string>& values);
