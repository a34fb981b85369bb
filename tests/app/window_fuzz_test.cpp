// The main window fuzzed as a parser is: on a copy of the full example, a seeded
// stream of random user actions (clicks on the trees, the tag grids and their
// headings, the Properties rows and tools, the Auxiliary tabs and the menus; keys,
// typed and pasted texts; the window closed, also with keys, clicks and answers typed
// ahead of the close), every question and box answered at random. A toolkit assertion
// (the toolkit's own, or GTK's critical line), a sanitizer report or the end of the
// process fails the run with the seed and the actions that replay it.
//
//   BRIMLET_WINDOW_FUZZ_SEED=7[,8...]  those seeds instead of the fixed ones
//   BRIMLET_WINDOW_FUZZ_SECONDS=1800   new seeds (from the clock) until the time is up
//   BRIMLET_WINDOW_FUZZ_ACTIONS=500    actions a seed
//   BRIMLET_WINDOW_FUZZ_REPLAY=FILE    the actions of a report (its .actions file) as written
//   BRIMLET_WINDOW_FUZZ_VERBOSE=1      each action and its time on stderr as it runs
//
// Nothing reaches the network: the device commands are never chosen, the
// CONNECTION node is never clicked, and no key goes to the Files tab (whose
// lists delete files in any folder).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <wx/aui/auibook.h>
#include <wx/evtloop.h>
#include <wx/propgrid/propgrid.h>
#include <wx/uiaction.h>

#include "app/files_pane.h"
#include "grid/ug_heading.h"
#include "model/prop_row.h"
#include "platform/clipboard.h"
#include "platform/message_box.h"
#include "window_fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WINDOW_FUZZ_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define WINDOW_FUZZ_SANITIZED 1
#endif
#ifdef WINDOW_FUZZ_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// Seeds that ran clean when they were chosen, and two (5, 23) that ended the program
// before its fixes; each runs default_actions actions.
const unsigned long fixed_seeds[] = {1, 2, 3, 5, 23};
constexpr int default_actions = 80;
// An action that runs longer than this froze the window.
constexpr int frozen_seconds = 120;

// ---- what the report needs when the process ends: kept where a signal handler reaches it

std::string g_head;      // "seed N" and how to replay it
std::string g_actions;   // the actions of the seed so far, one a line
int g_actions_file = -1; // the same lines, written as they come
std::atomic<bool> g_reported{false};
std::atomic<long> g_action_started{0}; // seconds on the steady clock; 0 between actions
std::atomic<int> g_assertions{0};
std::string g_first_assertion;

void write_all(int fd, const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0)
            return;
        at += size_t(n);
    }
}

void report_the_end(const char* why)
{
    if (g_reported.exchange(true))
        return;
    write_all(2, std::string("\n==== window fuzz: ") + why + " in " + g_head + "\n---- its actions so far\n" +
                     g_actions + "---- end of the actions\n");
}

// The process ends by exit() while a seed runs: that is an end of the window too.
std::atomic<bool> g_running{false};
void on_exit()
{
    if (!g_running)
        return;
    report_the_end("the process exited");
    _exit(1);
}

void on_death()
{
    report_the_end("the process ended (a sanitizer report above)");
}

void on_signal(int signal)
{
    report_the_end(signal == SIGABRT ? "the process aborted" : "the process ended by a signal");
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Where the first assertion of a seed came from, on stderr.
void print_stack()
{
#ifdef WINDOW_FUZZ_SANITIZED
    __sanitizer_print_stack_trace();
#else
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
#endif
}

void count_assertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                     const wxString& message)
{
    if (g_assertions++ > 0)
        return;
    g_first_assertion = function.utf8_string() + " (" + file.utf8_string() + ":" + std::to_string(line) +
                        "): " + condition.utf8_string() + " " + message.utf8_string();
    std::fprintf(stderr, "window fuzz: toolkit assertion %s\n", g_first_assertion.c_str());
    print_stack();
}

// The toolkit's own checks below it (GTK's "assertion ... failed" criticals) count too.
void count_critical(const std::string& line)
{
    if (g_assertions++ == 0) {
        g_first_assertion = line;
        print_stack();
    }
}

long now_seconds()
{
    return long(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
                    .count());
}

// ---- texts of action lines: words, and quoted texts with C escapes

std::string quote(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        if (line[i] == '#')
            break;
        std::string word;
        if (line[i] != '"') {
            while (i < line.size() && line[i] != ' ')
                word += line[i++];
            words.push_back(word);
            continue;
        }
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] != '\\' || i + 1 >= line.size()) {
                word += line[i];
                continue;
            }
            const char c = line[++i];
            if (c == 'n')
                word += '\n';
            else if (c == 't')
                word += '\t';
            else if (c == 'x' && i + 2 < line.size()) {
                word += char(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else
                word += c;
        }
        ++i;
        words.push_back(word);
    }
    return words;
}

// ---- what the actions choose from

const char* const keys[] = {"Tab", "shift+Tab", "Return", "Escape", "Up", "Down", "Left", "Right", "Home", "End",
                            "Page_Up", "Page_Down", "Delete", "BackSpace", "space", "F2", "ctrl+a", "ctrl+c",
                            "ctrl+v", "ctrl+x", "ctrl+z", "ctrl+s", "ctrl+f", "ctrl+n", "ctrl+o", "Insert", "minus",
                            "plus", "asterisk", "KP_Subtract", "KP_Add", "KP_Multiply", "shift+Down", "ctrl+Home"};

bool key_code(const std::string& name, int& code, int& modifiers)
{
    std::string key = name;
    modifiers = 0;
    for (const auto& [prefix, modifier] :
         {std::pair<std::string, int>{"shift+", wxMOD_SHIFT}, {"ctrl+", wxMOD_CONTROL}, {"alt+", wxMOD_ALT}})
        if (key.rfind(prefix, 0) == 0) {
            modifiers |= modifier;
            key = key.substr(prefix.size());
        }
    static const std::map<std::string, int> codes = {
        {"Tab", WXK_TAB}, {"Return", WXK_RETURN}, {"Escape", WXK_ESCAPE}, {"Up", WXK_UP}, {"Down", WXK_DOWN},
        {"Left", WXK_LEFT}, {"Right", WXK_RIGHT}, {"Home", WXK_HOME}, {"End", WXK_END}, {"Page_Up", WXK_PAGEUP},
        {"Page_Down", WXK_PAGEDOWN}, {"Delete", WXK_DELETE}, {"BackSpace", WXK_BACK}, {"space", WXK_SPACE},
        {"F1", WXK_F1}, {"F2", WXK_F2}, {"F4", WXK_F4}, {"Insert", WXK_INSERT}, {"minus", '-'}, {"plus", '+'}, {"asterisk", '*'},
        {"KP_Subtract", WXK_NUMPAD_SUBTRACT}, {"KP_Add", WXK_NUMPAD_ADD}, {"KP_Multiply", WXK_NUMPAD_MULTIPLY}};
    if (const auto it = codes.find(key); it != codes.end()) {
        code = it->second;
        return true;
    }
    if (key.size() == 1) {
        code = std::toupper(static_cast<unsigned char>(key[0]));
        return true;
    }
    return false;
}

// What a user types ahead while the window closes: keys that open dialogs and answers
// to them, accelerators, and a right click where the pointer stands.
const char* const typed_ahead[] = {"ctrl+f", "ctrl+o", "ctrl+n", "ctrl+s", "Delete", "F1", "Return", "Escape",
                                   "Insert", "space", "alt+F4", "right-click"};
// How the window is closed: the window manager's close (Alt+F4, the title bar) or File > Exit.
const char* const close_ways[] = {"close", "exit"};

// Texts typed (printable ones) or pasted.
const char* const texts[] = {"abc", "12", "0", "-", "-1", "7", "65535", "2147483648", "99999999999999999999", "1.5",
                             "$116", "a b", "x", "10.0.0.1=0", "10.0.0.1=99999999999999999999", "<tag/>", "%s%n",
                             "&amp;", "", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
const char* const pasted_only[] = {"two\nlines", "tab\there", "\xc3\xa9t\xc3\xa9", "\x01", "50"};

// Main-menu commands that stay on this PC (the device's ones are left out), the
// document's first.
const std::pair<int, const char*> menu_commands[] = {
    {cmd_file_new, "File > New"}, {cmd_file_open, "File > Open"}, {cmd_file_save, "File > Save"},
    {cmd_close_config, "File > Close config"}, {cmd_recent_file, "File > recent 1"},
    {cmd_recent_file + 1, "File > recent 2"}, {cmd_app_exit, "File > Exit"}, {cmd_app_about, "Help > About"},
    {cmd_status_bar, "View > Status Bar"}, {cmd_pane_modules, "View > Modules"},
    {cmd_pane_auxiliary, "View > Auxiliary"}, {cmd_pane_properties, "View > Properties"}, {205, "View > look 205"},
    {216, "View > look 216"}};
constexpr int document_commands = 7;

// Tree commands that reach a device: never chosen from a node's menu.
bool reaches_a_device(int command)
{
    return command == 32812 || command == 32813 || command == 32815;
}

// Files a file dialog is answered with, in the configuration's folder; "-" cancels.
const char* const file_answers[] = {"gateway.conf", "hmi.xml", "formulas.txt", "fuzz_export.txt", "missing/none.conf",
                                    "-"};

class window_fuzz_test : public window_test {
protected:
    void SetUp() override
    {
        window_test::SetUp();
        if (IsSkipped())
            return;
        previous_assert_handler_ = wxSetAssertHandler(count_assertion);
        watch_toolkit_criticals();
        toolkit_critical_sink() = count_critical;
        assert_handler_set_ = true;
        prompt_hooks& hooks = test_prompts();
        hooks.message = [](const std::string&) {};
        hooks.yes_no = [this](const std::string& q) { return answer("yes_no", {"yes", "no"}, q) == "yes"; };
        const auto three = [this](const char* kind, const std::string& q) {
            const std::string a = answer(kind, {"yes", "no", "cancel"}, q);
            return a == "yes" ? save_changes_answer::yes : a == "no" ? save_changes_answer::no : save_changes_answer::cancel;
        };
        hooks.save_changes = [three](const std::string& q) { return three("save", q); };
        hooks.yes_no_cancel = [three](const std::string& q) { return three("yes_no_cancel", q); };
        hooks.replace = [this](const std::string& q, bool offer_rest) {
            const std::string a = answer("replace", {"replace", "skip", "cancel"}, q);
            replace_choice choice;
            choice.answer = a == "replace" ? replace_answer::replace : a == "skip" ? replace_answer::skip
                                                                                     : replace_answer::cancel;
            choice.for_the_rest = offer_rest && answer("for_the_rest", {"yes", "no"}, q) == "yes";
            return choice;
        };
        hooks.file = [this](bool save, const std::string& ext, std::string& path) {
            const std::string a = answer("file", {std::begin(file_answers), std::end(file_answers)},
                                         std::string(save ? "save " : "open ") + ext);
            if (a == "-")
                return false;
            path = (std::filesystem::path(folder()) / a).string();
            return true;
        };
        hooks.texts = [this](const std::string& caption, std::vector<std::string>& values) {
            if (answer("texts", {"ok", "cancel"}, caption) == "cancel")
                return false;
            for (std::string& value : values)
                value = answer("text", {std::begin(texts), std::end(texts)}, caption);
            return true;
        };
        hooks.progress = [](const std::string&) { return true; };
        set_message_box_hook([this](const std::string& text, const std::string&, unsigned type) {
            switch (type & 0xf) {
            case MB_OKCANCEL: return answer("box", {"ok", "cancel"}, text) == "ok" ? IDOK : IDCANCEL;
            case MB_YESNOCANCEL: {
                const std::string a = answer("box", {"yes", "no", "cancel"}, text);
                return a == "yes" ? IDYES : a == "no" ? IDNO : IDCANCEL;
            }
            case MB_YESNO: return answer("box", {"yes", "no"}, text) == "yes" ? IDYES : IDNO;
            default: return IDOK;
            }
        });
        module_tree_ctrl::popup_hook() = [this](int, const std::vector<int>& commands) { choose_from_menu(commands); };
        // A dialog of its own (About) is answered while it is up.
        dialogs_ = std::make_unique<wxTimer>();
        dialogs_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { answer_dialogs(); });
        dialogs_->Start(50);
#ifdef WINDOW_FUZZ_SANITIZED
        __sanitizer_set_death_callback(on_death);
#endif
#ifdef WINDOW_FUZZ_SANITIZED
        // The sanitizers report a fault's own signals themselves, then call on_death.
        const int signals[] = {SIGABRT, SIGTRAP};
#else
        const int signals[] = {SIGABRT, SIGTRAP, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
#endif
        for (int signal : signals)
            previous_signals_.emplace_back(signal, std::signal(signal, on_signal));
        static const bool exit_watched = std::atexit(on_exit) == 0;
        EXPECT_TRUE(exit_watched);
        watchdog_ = std::thread([this] {
            while (!stopping_) {
                const long started = g_action_started;
                if (started && now_seconds() - started > frozen_seconds) {
                    report_the_end("an action froze the window");
                    _exit(3);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }

    void TearDown() override
    {
        stopping_ = true;
        if (watchdog_.joinable())
            watchdog_.join();
        window_test::TearDown();
        dialogs_.reset();
        module_tree_ctrl::popup_hook() = {};
        set_message_box_hook({});
        toolkit_critical_sink() = {};
        for (const auto& [signal, handler] : previous_signals_)
            std::signal(signal, handler);
#ifdef WINDOW_FUZZ_SANITIZED
        __sanitizer_set_death_callback(nullptr);
#endif
        if (assert_handler_set_)
            wxSetAssertHandler(previous_assert_handler_);
    }

    // ---- one seed (or one replay): a fresh copy of the example, the window on it

    std::string folder() const { return folder_.file("run"); }

    // The actions of a seed, or of a replay's lines; a failure message, or empty.
    std::string run(unsigned long seed, int actions, const std::vector<std::string>* replay = nullptr)
    {
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        for (const auto& entry : std::filesystem::directory_iterator(source_dir() + "/examples/full"))
            std::filesystem::copy_file(entry.path(), std::filesystem::path(folder()) / entry.path().filename());
        std::filesystem::remove_all(folder_.file("profile-run"));
        set_profile_folder(folder_.file("profile-run"));
        random_.seed(seed);
        replaying_ = replay != nullptr;
        pending_answers_.clear();
        g_actions.clear();
        g_assertions = 0;
        g_first_assertion.clear();
        const std::string file = replay ? replay_file_ : actions_path(seed);
        const std::string replay_command = replay ? "BRIMLET_WINDOW_FUZZ_REPLAY=" + file
                                                  : "BRIMLET_WINDOW_FUZZ_SEED=" + std::to_string(seed) +
                                                        " BRIMLET_WINDOW_FUZZ_ACTIONS=" + std::to_string(actions);
        g_head = (replay ? std::string("a replay") : "seed " + std::to_string(seed)) + " (replay: " + replay_command +
                 " scripts/own-display " + program_invocation_name + "; the actions are in " + file + ")";
        if (!replay) {
            g_actions_file = ::open(actions_path(seed).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        std::string failure;
        g_running = true;
        if (!start({conf()}))
            failure = "the window did not start on the example";
        for (int done = 0; failure.empty(); ++done) {
            std::string line;
            if (replay) {
                if (size_t(done) >= replay->size())
                    break;
                line = (*replay)[done];
                if (line.rfind("  ", 0) == 0 || line.empty())
                    continue;
                // The answers written under an action are given in that order.
                for (size_t next = done + 1; next < replay->size() && (*replay)[next].rfind("  answer ", 0) == 0; ++next)
                    pending_answers_.push_back((*replay)[next].substr(9));
            } else {
                if (done >= actions)
                    break;
                for (int tries = 0; line.empty() && tries < 20; ++tries)
                    line = next_action();
                if (line.empty())
                    line = "key Tab";
            }
            note(line);
            g_action_started = now_seconds();
            const auto began = std::chrono::steady_clock::now();
            perform(line);
            g_action_started = 0;
            if (verbose_)
                std::fprintf(stderr, "%6.0f ms  %s\n",
                             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count(),
                             line.c_str());
            if (g_assertions > 0)
                failure = "a toolkit assertion: " + g_first_assertion;
            else if (!main_frame()) {
                // Closed by the user (Exit, the close): started again, as a user would.
                gui_session::wait_for_closed_windows();
                shut_down();
                if (!start({conf()}) && !start({}))
                    failure = "the window did not start again";
            }
        }
        stop();
        g_running = false;
        if (g_actions_file >= 0) {
            ::close(g_actions_file);
            g_actions_file = -1;
        }
        if (failure.empty() && g_assertions > 0)
            failure = "a toolkit assertion while the window closed: " + g_first_assertion;
        if (failure.empty()) {
            if (!replay)
                std::remove(actions_path(seed).c_str());
            return {};
        }
        return "window fuzz: " + failure + "\nin " + g_head + "\n---- its actions\n" + g_actions +
               "---- end of the actions";
    }

    static std::string actions_path(unsigned long seed)
    {
        return (std::filesystem::temp_directory_path() /
                ("brimlet-window-fuzz-seed" + std::to_string(seed) + "-" + std::to_string(getpid()) + ".actions"))
            .string();
    }
    std::string conf() const { return folder() + "/gateway.conf"; }

    // A line of the report: in memory and in the seed's file at once.
    static void note(const std::string& line)
    {
        g_actions += line + "\n";
        if (g_actions_file >= 0)
            write_all(g_actions_file, line + "\n");
    }

    int pick(int n) { return n <= 1 ? 0 : int(std::uniform_int_distribution<int>(0, n - 1)(random_)); }

    // A random answer of the options (a replay's next one), noted under its action.
    std::string answer(const std::string& kind, const std::vector<std::string>& options, const std::string& question)
    {
        std::string chosen = options.back();
        if (replaying_) {
            if (!pending_answers_.empty()) {
                const std::vector<std::string> words = words_of(pending_answers_.front());
                pending_answers_.pop_front();
                if (words.size() >= 2 && words[0] == kind)
                    chosen = words[1];
            }
        } else {
            chosen = options[size_t(pick(int(options.size())))];
        }
        std::string shown = question.substr(0, 60);
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        note("  answer " + kind + " " + quote(chosen) + "  # " + shown);
        return chosen;
    }

    void choose_from_menu(const std::vector<int>& commands)
    {
        std::vector<std::string> options;
        for (int command : commands)
            if (!reaches_a_device(command))
                options.push_back(std::to_string(command));
        options.push_back("none");
        const std::string chosen = answer("menu", options, "node menu");
        if (chosen == "none" || !main_frame())
            return;
        // As the chosen item of the pop-up arrives: at the tree that opened it.
        module_tree_ctrl* opener = nullptr;
        for (tree_side side : {tree_side::producer, tree_side::consumer})
            if (wxWindow::FindFocus() == &tree(side))
                opener = &tree(side);
        if (!opener)
            opener = &tree(tree_side::producer);
        wxCommandEvent item(wxEVT_MENU, menu_item_id(std::stoi(chosen)));
        item.SetEventObject(opener);
        opener->GetEventHandler()->ProcessEvent(item);
    }

    void answer_dialogs()
    {
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxDialog*>(top); dialog && dialog->IsModal()) {
                const std::string a = answer("dialog", {"ok", "cancel"}, dialog->GetTitle().utf8_string());
                dialog->EndModal(a == "ok" ? wxID_OK : wxID_CANCEL);
                return;
            }
    }

    // ---- the window's events after an input: taken until the queue stays quiet a moment

    static void settle()
    {
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        for (int round = 0, quiet = 0; round < 100 && quiet < 2 && wxTheApp; ++round) {
            wxTheApp->ProcessPendingEvents();
            while (wxTheApp->Pending())
                wxTheApp->Dispatch();
            wxTheApp->ProcessIdle();
            quiet = loop && loop->DispatchTimeout(5) == 1 ? 0 : quiet + 1;
        }
    }

    // ---- choosing an action from what the window shows now

    static std::vector<std::vector<std::string>> tree_paths(wxTreeCtrl& tree)
    {
        std::vector<std::vector<std::string>> paths;
        std::vector<std::string> path;
        std::function<void(const wxTreeItemId&)> walk = [&](const wxTreeItemId& parent) {
            wxTreeItemIdValue cookie;
            for (wxTreeItemId child = tree.GetFirstChild(parent, cookie); child.IsOk();
                 child = tree.GetNextChild(parent, cookie)) {
                path.push_back(tree.GetItemText(child).utf8_string());
                if (path.front() != "CONNECTION") {
                    paths.push_back(path);
                    walk(child);
                }
                path.pop_back();
            }
        };
        if (tree.GetRootItem().IsOk())
            walk(tree.GetRootItem());
        return paths;
    }

    static wxTreeItemId item_at(wxTreeCtrl& tree, const std::vector<std::string>& path)
    {
        wxTreeItemId at = tree.GetRootItem();
        for (const std::string& text : path) {
            if (!at.IsOk())
                return {};
            wxTreeItemIdValue cookie;
            wxTreeItemId found;
            for (wxTreeItemId child = tree.GetFirstChild(at, cookie); child.IsOk(); child = tree.GetNextChild(at, cookie))
                if (tree.GetItemText(child).utf8_string() == text) {
                    found = child;
                    break;
                }
            at = found;
        }
        return at;
    }

    static const char* side_name(tree_side side) { return side == tree_side::producer ? "producer" : "consumer"; }

    std::vector<std::string> property_names()
    {
        std::vector<std::string> names;
        for (wxPropertyGridIterator it = frame().properties().grid().GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd(); ++it) {
            const prop_row* row = static_cast<const prop_row*>((*it)->GetClientData());
            if (!row || row->kind != prop_row_kind::button)
                names.push_back((*it)->GetName().utf8_string());
        }
        return names;
    }

    std::string any_text(bool typed)
    {
        if (!typed && pick(3) == 0)
            return pasted_only[pick(int(std::size(pasted_only)))];
        return texts[pick(int(std::size(texts)))];
    }

    // A random action on what the window shows now, as its line; empty when the
    // kind chosen has nothing to act on.
    std::string next_action()
    {
        enum kind { tree_click, grid_click, heading, row_click, row_edit, cell_edit, tab, menu_item, key, typed,
                    pasted, close, close_typing_ahead };
        // Weights: the trees, edits and the document commands come most often,
        // as the sequences that end a window go through them.
        const std::pair<kind, int> weights[] = {{tree_click, 20}, {grid_click, 8}, {heading, 6}, {row_click, 7},
                                                {row_edit, 10},   {cell_edit, 8},  {tab, 4},     {menu_item, 11},
                                                {key, 16},        {typed, 5},      {pasted, 3},  {close, 2},
                                                {close_typing_ahead, 2}};
        int total = 0;
        for (const auto& [k, weight] : weights)
            total += weight;
        int at = pick(total);
        kind chosen = key;
        for (const auto& [k, weight] : weights) {
            if (at < weight) {
                chosen = k;
                break;
            }
            at -= weight;
        }
        const tree_side side = pick(3) == 0 ? tree_side::consumer : tree_side::producer;
        const std::string s = side_name(side);
        const char* const clicks[] = {"click", "click", "click", "right-click", "double-click"};
        const std::string click = clicks[pick(int(std::size(clicks)))];
        const std::string left_click = click == "right-click" ? "click" : click;
        tag_grid_c& g = grid(side);
        switch (chosen) {
        case tree_click: {
            const auto paths = tree_paths(tree(side));
            if (paths.empty())
                return {};
            std::string line = click + " " + s + " tree";
            for (const std::string& text : paths[size_t(pick(int(paths.size())))])
                line += " " + quote(text);
            return line;
        }
        case grid_click:
        case cell_edit: {
            if (g.GetRowCount() <= 0 || g.GetColCount() <= 0)
                return {};
            const std::string cell = std::to_string(pick(g.GetColCount())) + " " +
                                     std::to_string(pick(int(std::min(g.GetRowCount(), 2000L))));
            if (chosen == grid_click)
                return left_click + " " + s + " grid cell " + cell;
            return "edit " + s + " grid cell " + cell + " " + quote(any_text(pick(2))) + (pick(4) ? " enter" : "");
        }
        case heading:
            if (g.GetColCount() <= 0)
                return {};
            return "click " + s + " heading " + std::to_string(pick(g.GetColCount()));
        case row_click:
        case row_edit: {
            const std::vector<std::string> names = property_names();
            if (names.empty())
                return {};
            const std::string name = quote(names[size_t(pick(int(names.size())))]);
            if (chosen == row_click)
                return left_click + " Properties " + (pick(3) == 0 ? "label " : "value ") + name;
            return "edit Properties " + name + " " + quote(any_text(pick(2))) + (pick(4) ? " enter" : "");
        }
        case tab:
            if (pick(3) == 0)
                return std::string("Properties tool ") + (pick(2) ? "sort" : "expand");
            return "click tab " + std::to_string(pick(int(frame().auxiliary().tabs().GetPageCount())));
        case menu_item: {
            // The document's commands twice as often as the view's.
            const int n = int(std::size(menu_commands));
            const int index = pick(2) ? pick(document_commands) : pick(n);
            return "menu " + std::to_string(menu_commands[index].first) + "  # " + menu_commands[index].second;
        }
        case key: return std::string("key ") + keys[pick(int(std::size(keys)))];
        case typed: return "type " + quote(any_text(true));
        case pasted: return "paste " + quote(any_text(false));
        case close: return "close window";
        case close_typing_ahead: {
            std::string line = std::string("close ") + close_ways[pick(int(std::size(close_ways)))] + " ahead";
            for (int n = 1 + pick(4); n > 0; --n)
                line += std::string(" ") + typed_ahead[pick(int(std::size(typed_ahead)))];
            return line;
        }
        }
        return {};
    }

    // ---- performing an action line as the user's input

    bool pointer(wxWindow& window, const wxPoint& client, const std::string& how)
    {
        if (!window.IsShownOnScreen())
            return false;
        wxUIActionSimulator sim;
        if (!sim.MouseMove(window.ClientToScreen(client)))
            return false;
        settle();
        bool ok = true;
        if (how == "click")
            ok = sim.MouseClick();
        else if (how == "right-click")
            ok = sim.MouseClick(wxMOUSE_BTN_RIGHT);
        else
            ok = sim.MouseDblClick();
        settle();
        return ok;
    }

    bool keyboard_in_files_tab()
    {
        wxWindow& files = static_cast<wxWindow&>(frame().auxiliary().files());
        for (wxWindow* at = wxWindow::FindFocus(); at; at = at->GetParent())
            if (at == &files)
                return true;
        return false;
    }

    // Typed where the keyboard can type it, else pasted; then Enter when asked.
    void enter_text(const std::string& text, bool enter)
    {
        wxUIActionSimulator sim;
        const bool typeable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
        if (typeable)
            sim.Text(text.c_str());
        else if (clipboard_set_text(text))
            sim.Char('V', wxMOD_CONTROL);
        if (enter)
            sim.Char(WXK_RETURN);
        settle();
    }

    void perform(const std::string& line)
    {
        const std::vector<std::string> w = words_of(line);
        if (w.empty() || !main_frame())
            return;
        const auto side_of = [](const std::string& name) {
            return name == "consumer" ? tree_side::consumer : tree_side::producer;
        };
        wxUIActionSimulator sim;
        if (w[0] == "edit" && (w.size() == 4 || w.size() == 5) && w[1] == "Properties") {
            // The row's value clicked, its text replaced, and Enter (or not).
            perform("click Properties value " + quote(w[2]));
            if (!main_frame() || keyboard_in_files_tab())
                return;
            sim.Char('A', wxMOD_CONTROL);
            enter_text(w[3], w.size() == 5);
        } else if (w[0] == "edit" && (w.size() == 7 || w.size() == 8) && w[2] == "grid") {
            perform("double-click " + w[1] + " grid cell " + w[4] + " " + w[5]);
            if (!main_frame() || keyboard_in_files_tab())
                return;
            sim.Char('A', wxMOD_CONTROL);
            enter_text(w[6], w.size() == 8);
        } else if (w.size() >= 3 && w[2] == "tree") {
            module_tree_ctrl& t = tree(side_of(w[1]));
            const wxTreeItemId id = item_at(t, {w.begin() + 3, w.end()});
            if (!id.IsOk())
                return;
            t.EnsureVisible(id);
            settle();
            wxRect rect;
            if (main_frame() && t.GetBoundingRect(id, rect, true))
                pointer(t, rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2), w[0]);
        } else if (w.size() == 6 && w[2] == "grid") {
            tag_grid_c& g = grid(side_of(w[1]));
            const int col = std::stoi(w[4]);
            const long row = std::stol(w[5]);
            if (col >= g.GetColCount() || row >= g.GetRowCount())
                return;
            g.SetTopRow(row);
            g.SetLeftCol(col);
            settle();
            CRect rect;
            if (main_frame() && g.GetCellRect(col, row, &rect) == 0)
                pointer(*g.m_CUGGrid->native(), wxPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2), w[0]);
        } else if (w.size() == 4 && w[2] == "heading") {
            tag_grid_c& g = grid(side_of(w[1]));
            const int col = std::stoi(w[3]);
            if (col >= g.GetColCount())
                return;
            g.SetLeftCol(col);
            settle();
            CRect rect;
            if (main_frame() && g.GetCellRect(col, -1, &rect) == 0)
                pointer(*g.m_CUGTopHdg->native(), wxPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2), w[0]);
        } else if (w.size() == 4 && w[1] == "Properties") {
            wxPropertyGrid& rows = frame().properties().grid();
            wxPGProperty* row = rows.GetPropertyByName(wxString::FromUTF8(w[3]));
            if (!row)
                return;
            rows.EnsureVisible(row);
            settle();
            if (!main_frame() || rows.GetPropertyByName(wxString::FromUTF8(w[3])) != row)
                return;
            const wxRect rect = rows.GetPropertyRect(row, row);
            const int x = w[2] == "label" ? 20 : rows.GetSplitterPosition() + 20;
            pointer(rows, rows.CalcScrolledPosition(rect.GetPosition()) + wxPoint(x, rect.height / 2), w[0]);
        } else if (w.size() == 3 && w[0] == "Properties" && w[1] == "tool") {
            wxCommandEvent tool(wxEVT_TOOL, w[2] == "sort" ? cmd_sort_alphabetic : cmd_expand_all);
            frame().properties().GetEventHandler()->ProcessEvent(tool);
            settle();
        } else if (w.size() == 3 && w[1] == "tab") {
            wxAuiNotebook& tabs = frame().auxiliary().tabs();
            const size_t index = std::stoul(w[2]);
            wxAuiTabCtrl* bar = nullptr;
            int at = -1;
            if (index >= tabs.GetPageCount() || !tabs.FindTab(tabs.GetPage(index), &bar, &at) || !bar ||
                at < 0 || size_t(at) >= bar->GetPageCount())
                return;
            const wxRect rect = bar->GetPage(size_t(at)).rect;
            pointer(*bar, rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2), "click");
        } else if (w.size() >= 2 && w[0] == "menu") {
            wxCommandEvent item(wxEVT_MENU, menu_item_id(std::stoi(w[1])));
            item.SetEventObject(&frame());
            frame().GetEventHandler()->ProcessEvent(item);
            settle();
        } else if (w.size() == 2 && w[0] == "key") {
            int code = 0, modifiers = 0;
            if (keyboard_in_files_tab() || !key_code(w[1], code, modifiers))
                return;
            sim.Char(code, modifiers);
            settle();
        } else if (w.size() == 2 && w[0] == "type") {
            if (keyboard_in_files_tab())
                return;
            sim.Text(w[1].c_str());
            settle();
        } else if (w.size() == 2 && w[0] == "paste") {
            if (keyboard_in_files_tab() || !clipboard_set_text(w[1]))
                return;
            sim.Char('V', wxMOD_CONTROL);
            settle();
        } else if (w.size() >= 3 && w[0] == "close" && w[2] == "ahead") {
            // The close, and at once the keys and clicks the user typed ahead of it: the
            // display delivers them while the frame still stands, before any idle time.
            // The window manager's close is the frame's Close (there is none on the test display).
            if (w[1] == "exit") {
                wxCommandEvent item(wxEVT_MENU, menu_item_id(cmd_app_exit));
                item.SetEventObject(&frame());
                frame().GetEventHandler()->ProcessEvent(item);
            } else {
                frame().Close();
            }
            for (size_t i = 3; i < w.size(); ++i) {
                // A close refused (Cancel to "Save changes?") leaves the keyboard where it
                // was: never in the Files tab.
                if (main_frame() && keyboard_in_files_tab())
                    continue;
                int code = 0, modifiers = 0;
                if (w[i] == "right-click")
                    sim.MouseClick(wxMOUSE_BTN_RIGHT);
                else if (key_code(w[i], code, modifiers))
                    sim.Char(code, modifiers);
            }
            settle();
        } else if (w.size() == 2 && w[0] == "close" && w[1] == "window") {
            // As the window manager's close does: questions may keep it.
            frame().Close();
            settle();
        } else {
            ADD_FAILURE() << "not an action: " << line;
        }
    }

    std::mt19937_64 random_;
    // Each action and its time on stderr as it runs.
    const bool verbose_ = std::getenv("BRIMLET_WINDOW_FUZZ_VERBOSE") != nullptr;
    bool replaying_ = false;
    std::string replay_file_;
    std::deque<std::string> pending_answers_;
    std::unique_ptr<wxTimer> dialogs_;
    wxAssertHandler_t previous_assert_handler_ = nullptr;
    bool assert_handler_set_ = false;
    std::vector<std::pair<int, void (*)(int)>> previous_signals_;
    std::thread watchdog_;
    std::atomic<bool> stopping_{false};
};

// Action lists that random input once found to end the program, cut to what shows it.
const std::vector<std::string> found_replays[] = {
    // A choice row's list open in Properties as the close lets the configuration go.
    {R"(click producer tree "GATEWAY")", R"(edit Properties "g1.r1" "99999999999999999999" enter)",
     R"(click Properties value "g1.r1")", "close exit ahead Delete Escape"},
    {R"(click producer tree "GATEWAY")", R"(type "2147483648")",
     R"(edit Properties "g1.r1" "99999999999999999999" enter)", "key space", R"(paste "abc")",
     R"(click Properties value "g1.r1")", "close exit ahead"},
};

unsigned long env_number(const char* name, unsigned long otherwise)
{
    const char* text = std::getenv(name);
    return text && *text ? std::stoul(text) : otherwise;
}

TEST_F(window_fuzz_test, the_action_lists_it_found_run_clean)
{
    for (const std::vector<std::string>& lines : found_replays) {
        const std::string failure = run(0, int(lines.size()), &lines);
        EXPECT_TRUE(failure.empty()) << failure;
    }
}

TEST_F(window_fuzz_test, random_user_actions_never_end_the_program_nor_assert)
{
    const int actions = int(env_number("BRIMLET_WINDOW_FUZZ_ACTIONS", default_actions));
    if (const char* replay = std::getenv("BRIMLET_WINDOW_FUZZ_REPLAY"); replay && *replay) {
        std::ifstream in(replay);
        ASSERT_TRUE(in) << replay;
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        replay_file_ = replay;
        const std::string failure = run(0, actions, &lines);
        EXPECT_TRUE(failure.empty()) << failure;
        return;
    }
    std::vector<unsigned long> seeds(std::begin(fixed_seeds), std::end(fixed_seeds));
    if (const char* chosen = std::getenv("BRIMLET_WINDOW_FUZZ_SEED"); chosen && *chosen) {
        seeds.clear();
        std::stringstream list(chosen);
        for (std::string seed; std::getline(list, seed, ',');)
            seeds.push_back(std::stoul(seed));
    }
    const unsigned long seconds = env_number("BRIMLET_WINDOW_FUZZ_SECONDS", 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // New seeds: from the clock, so that each long run tries others.
    unsigned long fresh = seconds ? static_cast<unsigned long>(std::time(nullptr)) : 0;
    for (size_t i = 0; seconds ? std::chrono::steady_clock::now() < until : i < seeds.size(); ++i) {
        const unsigned long seed = seconds ? fresh++ : seeds[i];
        const auto started = std::chrono::steady_clock::now();
        const std::string failure = run(seed, actions);
        EXPECT_TRUE(failure.empty()) << failure;
        std::printf("window fuzz: seed %lu, %d actions, %.1f s%s\n", seed, actions,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                    failure.empty() ? "" : " FAILED");
        std::fflush(stdout);
        if (!failure.empty() && seconds)
            break;
    }
}

} // namespace
