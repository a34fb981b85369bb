#pragma once
// The application object: start-up on the window thread, the program
// directory, the document and the shell registered for the model.
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/dialog.h>

class CMainFrame;
class doc_c;

// Builds the window and processes the arguments (none: an empty document; a
// path: that gateway.conf). False when the program is to end at once.
bool start_up(const std::vector<std::string>& args);
// After the main window has gone: the shell leaves the model, the document goes.
void shut_down();

bool application_initialised();
// The program directory joined with name.
std::string program_dir_path(const std::string& name);

// Called while an exception that left an event handler is current (a device
// call that threw, on the window thread or carried back from its worker): the
// action it ended has failed, with an Errors line, and the program goes on.
bool report_failed_action();

// The toolkit's handler of a failed assertion (wxSetAssertHandler's kind): the
// assertion is a fault written to "Errors", never a box whose answer can end the
// process. Any thread; the line is added once the window thread is idle.
void report_toolkit_assertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                              const wxString& message);

// Help > About: an icon, the name and version, a notice line and OK.
class CAboutDlg : public wxDialog {
public:
    explicit CAboutDlg(wxWindow* parent);
};

class CbrimletApp : public wxApp {
public:
    CbrimletApp();
    bool OnInit() override;
    int OnExit() override;
    bool OnExceptionInMainLoop() override;
};
