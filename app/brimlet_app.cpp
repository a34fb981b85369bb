#include "app/brimlet_app.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/doc.h"
#include "app/main_frame.h"
#include "app/profile.h"
#include "app/wx_shell.h"
#include "model/log.h"

namespace {

// The document calls the shell as it closes its configuration: the shell is made
// before it and goes after it.
struct application_state {
    std::unique_ptr<wx_shell_c> shell;
    shell_services_i* previous_shell = nullptr;
    std::unique_ptr<doc_c> document;
    bool initialised = false;
    std::string program_dir;

    // The document first, then the shell leaves the model and goes.
    void release()
    {
        initialised = false;
        document.reset();
        if (shell && shell_services() == shell.get())
            set_shell_services(previous_shell);
        shell.reset();
        previous_shell = nullptr;
    }
};

// Never destroyed: when the process ends by exit() the parts the document's close
// calls (the shell's panes, the model's own tables) go in an order of their own, so
// the document is closed by shut_down only, and neither it nor the shell goes early.
application_state& state()
{
    static auto* s = new application_state;
    return *s;
}

std::string executable_dir()
{
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : exe.parent_path().string();
}

} // namespace

bool application_initialised()
{
    return state().initialised;
}

std::string program_dir_path(const std::string& name)
{
    if (state().program_dir.empty())
        state().program_dir = executable_dir();
    return state().program_dir + "/" + name;
}

bool start_up(const std::vector<std::string>& args)
{
    application_state& s = state();
    if (wxTheApp) {
        wxTheApp->SetAppName("brimlet");
        wxTheApp->SetVendorName("Tavrico brimlet");
    }
    s.program_dir = executable_dir();
    // A start without the shut-down of the one before lets that one go in order first.
    s.release();
    s.shell = std::make_unique<wx_shell_c>();
    s.previous_shell = set_shell_services(s.shell.get());
    s.document = std::make_unique<doc_c>();

    auto* frame = new CMainFrame(*s.document);
    if (args.empty()) {
        std::string ignored;
        s.document->new_document(false, ignored);
        frame->update_title();
    } else if (!frame->open_path(args.front())) {
        frame->Destroy();
        return false;
    }
    frame->Show();
    frame->Update();
    s.initialised = true;
    // Made after the window's own tables, this runs before they go at an exit(): from
    // then on the model's parts that go (the fixed nodes among them) call no shell.
    static const bool leave_at_exit = std::atexit([] {
        application_state& at_exit = state();
        if (at_exit.shell && shell_services() == at_exit.shell.get())
            set_shell_services(at_exit.previous_shell);
    }) == 0;
    (void)leave_at_exit;
    return true;
}

void shut_down()
{
    state().release();
    // The profile is written now, while the toolkit still runs.
    close_profile();
}

CAboutDlg::CAboutDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, "About brimlet")
{
    // An icon the toolkit's theme always has, so the box never shows a missing image.
    auto* icon = new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX));
    auto* texts = new wxBoxSizer(wxVERTICAL);
    texts->Add(new wxStaticText(this, wxID_ANY, "brimlet, Version 1.0"), 0, wxBOTTOM, 8);
    texts->Add(new wxStaticText(this, wxID_ANY, "Copyright (C) Tavrico"), 0);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(icon, 0, wxALL, 12);
    row->Add(texts, 1, wxTOP | wxRIGHT | wxBOTTOM, 12);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(row, 1, wxEXPAND);
    column->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 12);
    SetSizerAndFit(column);
    CentreOnParent();
}

bool report_failed_action()
{
    try {
        throw;
    } catch (const std::exception& e) {
        log_error("The action failed: %s", e.what());
    } catch (...) {
        log_error("The action failed: unknown exception");
    }
    return true;
}

void report_toolkit_assertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                              const wxString& message)
{
    const std::string text = "Toolkit assertion failed in " + function.utf8_string() + " (" +
                             wxFileName(file).GetFullName().utf8_string() + ":" + std::to_string(line) +
                             "): " + (message.empty() ? condition : message).utf8_string();
    // Asserted in the middle of a toolkit call: the list is not changed under it.
    if (wxTheApp)
        wxTheApp->CallAfter([text] { log_error_text(text); });
    else
        log_error_text(text);
}

CbrimletApp::CbrimletApp()
{
    SetAppName("brimlet");
    SetVendorName("Tavrico brimlet");
    wxSetAssertHandler(report_toolkit_assertion);
}

bool CbrimletApp::OnInit()
{
    // The program has no switches of its own: the one argument is a path.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i].utf8_string());
    return start_up(args);
}

bool CbrimletApp::OnExceptionInMainLoop()
{
    return report_failed_action();
}

int CbrimletApp::OnExit()
{
    shut_down();
    wxApp::OnExit();
    return 0;
}
