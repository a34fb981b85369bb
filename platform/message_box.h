#pragma once
// Modal message boxes.
#include <functional>
#include <string>

constexpr unsigned MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4, MB_ICONERROR = 0x10,
                   MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40;
enum message_box_answer { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// IDCANCEL, whatever the buttons, when the window that asks went while the box was up
// (or was going already: no box is shown then).
int MessageBox(const std::string& text, const std::string& caption, unsigned type = MB_OK);
// The system's short warning sound (refused input).
void MessageBeep();

// Answers message boxes in place of the user while set (tests); an empty one restores the dialog.
using message_box_hook = std::function<int(const std::string& text, const std::string& caption, unsigned type)>;
void set_message_box_hook(message_box_hook hook);
