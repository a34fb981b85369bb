#pragma once
// The application shell as the model sees it. The shell (app/) registers its
// implementation at start-up; with none registered every call does nothing,
// as while the panes do not exist yet. Tests register a recording one.
#include <string>

class shell_services_i {
public:
    virtual ~shell_services_i() = default;

    // "Output" and "Errors" lists of the Auxiliary pane.
    virtual void add_output_line(const std::string& line) = 0;
    virtual void add_error_line(const std::string& line) = 0;

    // A message box with Yes and No; true for Yes.
    virtual bool ask_yes_no(const std::string& question) = 0;
};

// The registered shell, or null.
shell_services_i* shell_services();
// Registers (or, with null, removes) the shell; answers the one it replaces.
shell_services_i* set_shell_services(shell_services_i* shell);
