// The program itself, started as a user starts it, under a window manager on
// a display of its own: where its window comes up and what it writes on stderr.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include "support/source_tree.h"
#include "support/window_manager.h"

namespace {

namespace fs = std::filesystem;

// The output of a shell command line, or empty.
std::string output_of(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
            out.append(buffer.data(), n);
        pclose(pipe);
    }
    return out;
}

bool have(const char* tool)
{
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Waits (bounded) for the condition, polling the display.
bool eventually(const std::function<bool()>& condition, int tenths = 100)
{
    for (int i = 0; i < tenths; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

bool ended(pid_t pid)
{
    return waitpid(pid, nullptr, WNOHANG) == pid;
}

struct window_geometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool operator==(const window_geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const window_geometry& g)
{
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

// Where the display shows the window's own area (inside the manager's frame).
window_geometry geometry_of(const std::string& window)
{
    window_geometry g;
    std::istringstream in(output_of("xwininfo -id " + window));
    for (std::string line; std::getline(in, line);) {
        auto value = [&](const char* key, int& out) {
            if (const size_t at = line.find(key); at != std::string::npos)
                out = std::atoi(line.c_str() + at + std::string(key).size());
        };
        value("Absolute upper-left X:", g.x);
        value("Absolute upper-left Y:", g.y);
        value("Width:", g.width);
        value("Height:", g.height);
    }
    return g;
}

bool maximised(const std::string& window)
{
    return output_of("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_MAXIMIZED_VERT") !=
           std::string::npos;
}

// The manager's frame around the window: left, right, top, bottom.
std::array<int, 4> frame_extents(const std::string& window)
{
    std::array<int, 4> e{-1, -1, -1, -1};
    const std::string text = output_of("xprop -id " + window + " _NET_FRAME_EXTENTS");
    const size_t at = text.find('=');
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at + 1, " %d, %d, %d, %d", &e[0], &e[1], &e[2], &e[3]);
    return e;
}

bool screen_shot(const std::string& name)
{
    const char* folder = std::getenv("BRIMLET_SHOTS");
    if (!folder || !*folder)
        return true;
    return std::system(("import -window root '" + std::string(folder) + "/" + name + ".png'").c_str()) == 0;
}

class program_window_test : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"})
            if (!have(tool))
                GTEST_SKIP() << "no " << tool;
        // A display of its own: the window manager started here must neither
        // manage the windows of a user's session or of tests running beside it
        // nor see theirs.
        ASSERT_TRUE(start_display());
        char pattern[] = "/tmp/brimlet-program-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        fs::copy(source_tree() + "/examples/gateway", folder_ / "config", fs::copy_options::recursive);
        manager_ = start_window_manager((folder_ / "manager.err").string());
        ASSERT_GT(manager_, 0) << text_of(folder_ / "manager.err");
    }

    static std::string text_of(const fs::path& file)
    {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void TearDown() override
    {
        close_program();
        for (pid_t* child : {&manager_, &display_}) {
            if (*child > 0) {
                kill(*child, SIGTERM);
                waitpid(*child, nullptr, 0);
            }
        }
        if (had_display_)
            setenv("DISPLAY", outer_display_.c_str(), 1);
        else
            unsetenv("DISPLAY");
        std::error_code ignored;
        if (!folder_.empty())
            fs::remove_all(folder_, ignored);
    }

    // Starts a virtual screen; the tools and the program started later use it.
    bool start_display()
    {
        if (const char* outer = std::getenv("DISPLAY")) {
            had_display_ = true;
            outer_display_ = outer;
        }
        int number[2];
        if (pipe(number) != 0)
            return false;
        // The server writes the number it chose on the pipe's end it inherits.
        display_ = spawn_child({"Xvfb", "-displayfd", std::to_string(number[1]), "-screen", "0", "1280x1024x24",
                          "-nolisten", "tcp"});
        close(number[1]);
        std::string text;
        char c = 0;
        pollfd readable{number[0], POLLIN, 0};
        while (text.find('\n') == std::string::npos && poll(&readable, 1, 20000) == 1 && read(number[0], &c, 1) == 1)
            text += c;
        close(number[0]);
        if (display_ <= 0 || text.find('\n') == std::string::npos)
            return false;
        setenv("DISPLAY", (":" + text.substr(0, text.find('\n'))).c_str(), 1);
        return true;
    }

    void write_profile(const std::string& text)
    {
        const fs::path file = folder_ / "profile" / "Tavrico brimlet" / "brimlet.ini";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    // Starts the program on the example; the id of its window, or empty.
    std::string start_program()
    {
        setenv("XDG_CONFIG_HOME", (folder_ / "profile").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
        program_ = spawn_child({BRIMLET_PROGRAM, (folder_ / "config" / "gateway.conf").string()},
                         (folder_ / "stderr.txt").string());
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_STATE_HOME");
        std::string window;
        eventually([&] {
            std::istringstream ids(output_of("xdotool search --onlyvisible --pid " + std::to_string(program_) +
                                             " --name '^Brimlet '"));
            std::getline(ids, window);
            return !window.empty();
        });
        return window;
    }

    // Closes the window as the user does (the manager's Alt+F4), so that the
    // program writes its profile; bounded.
    void close_program()
    {
        if (program_ <= 0)
            return;
        const std::string ids = output_of("xdotool search --pid " + std::to_string(program_) + " --name '^Brimlet '");
        const std::string window = ids.substr(0, ids.find('\n'));
        int polls = 0;
        // Asked again now and then, in case the key reached the window before the manager gave it the focus.
        auto closed = [&] {
            if (!window.empty() && polls++ % 10 == 0)
                std::system(("xdotool windowactivate " + window + " key alt+F4 2>/dev/null").c_str());
            return ended(program_);
        };
        if (!eventually(closed, 50)) {
            kill(program_, SIGKILL);
            waitpid(program_, nullptr, 0);
        }
        program_ = 0;
    }

    std::string program_stderr() const { return text_of(folder_ / "stderr.txt"); }

    fs::path folder_;
    pid_t display_ = 0;
    bool had_display_ = false;
    std::string outer_display_;
    pid_t manager_ = 0;
    pid_t program_ = 0;
};

const char* const normal_profile = "[Workspace/MainFrame]\nX=60\nY=50\nWidth=900\nHeight=640\nMaximized=";

// Restarted maximised, the window un-maximised by the manager (a double click
// on its title bar) comes back to the size and place it had; restarted not
// maximised, it comes up there.
TEST_F(program_window_test, un_maximising_after_a_maximised_restart_gives_the_normal_rectangle)
{
    for (const bool maximised_before : {true, false}) {
        SCOPED_TRACE(maximised_before ? "maximised restart" : "normal restart");
        write_profile(std::string(normal_profile) + (maximised_before ? "1\n" : "0\n"));
        const std::string window = start_program();
        ASSERT_FALSE(window.empty()) << program_stderr();
        // The profile holds the frame's rectangle; the display shows the area
        // inside the manager's frame, whose borders a maximised window has not.
        auto normal = [&window] {
            const std::array<int, 4> e = frame_extents(window);
            return window_geometry{60 + e[0], 50 + e[2], 900 - e[0] - e[1], 640 - e[2] - e[3]};
        };
        if (maximised_before) {
            ASSERT_TRUE(eventually([&] { return maximised(window); }));
            const window_geometry max = geometry_of(window);
            ASSERT_GT(max.width, 1000) << max;
            // The title bar is the top of the screen.
            ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(max.x + max.width / 2) + " " +
                                   std::to_string(std::max(0, max.y / 2)) + " click --repeat 2 --delay 80 1")
                                      .c_str()),
                      0);
            EXPECT_TRUE(eventually([&] { return !maximised(window); }));
        }
        // Place exact; size within the manager's frame, whose borders the toolkit
        // learns only after the window has changed state.
        window_geometry shown, left;
        auto close_to = [](const window_geometry& a, const window_geometry& b) {
            return a.x == b.x && a.y == b.y && std::abs(a.width - b.width) <= 30 && std::abs(a.height - b.height) <= 30;
        };
        EXPECT_TRUE(eventually([&] { return close_to(shown = geometry_of(window), left = normal()); }, 50))
            << "shown " << shown << ", left " << left;
        EXPECT_TRUE(screen_shot(maximised_before ? "program_unmaximised_after_maximised_restart"
                                                 : "program_normal_restart"));
        close_program();
    }
}

// The window's size once the manager and the program have settled on one:
// the size asked for, or the frame's least.
window_geometry settled_geometry(const std::string& window)
{
    window_geometry last = geometry_of(window), now;
    int same = 0;
    eventually([&] {
        now = geometry_of(window);
        same = now == last ? same + 1 : 0;
        last = now;
        return same >= 3;
    }, 50);
    return now;
}

// Started under a window manager and walked through every node of the
// configuration tree from the keyboard, then made smaller (with both tag grids
// showing rows), the program writes no toolkit warning or critical line.
TEST_F(program_window_test, start_and_selecting_every_node_write_no_toolkit_warning)
{
    const std::string window = start_program();
    ASSERT_FALSE(window.empty()) << program_stderr();
    // The first node of the producer tree, then down through all of both trees
    // and the Properties order switched on the way.
    ASSERT_EQ(std::system(("xdotool mousemove --window " + window + " 60 99 click 1").c_str()), 0);
    ASSERT_EQ(std::system("xdotool key --delay 120 Down Down Down Down Down Down Down Down Down Down Down Down"), 0);
    ASSERT_EQ(std::system(("xdotool mousemove --window " + window + " 60 360 click 1").c_str()), 0);
    ASSERT_EQ(std::system("xdotool key --delay 120 Down Down Down Down"), 0);
    EXPECT_TRUE(screen_shot("program_nodes_selected"));
    // 1x1: the least the frame allows.
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{700, 500}, {600, 400}, {1, 1}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        ASSERT_EQ(std::system(("xdotool windowsize " + window + " " + std::to_string(width) + " " +
                               std::to_string(height))
                                  .c_str()),
                  0);
        const window_geometry shown = settled_geometry(window);
        EXPECT_GT(shown.width, 1) << size;
        EXPECT_TRUE(screen_shot("program_size_" + size));
    }
    close_program();
    const std::string err = program_stderr();
    EXPECT_EQ(err.find("Gtk-CRITICAL"), std::string::npos) << err;
    EXPECT_EQ(err.find("Gtk-WARNING"), std::string::npos) << err;
}

// The window closed by the manager's Alt+F4 with keys typed ahead of the close (Find,
// Open, Delete, help, their answers, File > Exit's keys and a right click), into a tag
// grid or a tree: the program ends, by itself and cleanly, every time.
TEST_F(program_window_test, a_close_with_keys_typed_ahead_ends_the_program_cleanly)
{
    struct typed_ahead {
        const char* focus; // where the keys go: a point of the window clicked first
        const char* keys;
    };
    const typed_ahead rounds[] = {
        {"500 150", "alt+F4 ctrl+f Escape ctrl+o Return Delete Return F1 alt+f x"},
        {"500 150", "alt+F4 ctrl+f Return ctrl+o Escape space Insert"},
        {"60 99", "alt+F4 Delete Return ctrl+n ctrl+s F1 alt+F4"},
    };
    for (const typed_ahead& round : rounds) {
        SCOPED_TRACE(round.keys);
        const std::string window = start_program();
        ASSERT_FALSE(window.empty()) << program_stderr();
        // A module's tags in the producer grid, then the keyboard where the round types.
        ASSERT_EQ(std::system(("xdotool mousemove --window " + window + " 60 99 click 1").c_str()), 0);
        ASSERT_EQ(std::system("xdotool key --delay 120 Down Down Down"), 0);
        ASSERT_EQ(std::system(("xdotool mousemove --window " + window + " " + round.focus + " click 1").c_str()), 0);
        ASSERT_EQ(std::system((std::string("xdotool key --delay 5 ") + round.keys + " click 3").c_str()), 0);
        int status = -1;
        const bool gone = eventually([&] { return waitpid(program_, &status, WNOHANG) == program_; }, 150);
        if (gone)
            program_ = 0;
        ASSERT_TRUE(gone) << program_stderr();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << program_stderr();
        const std::string err = program_stderr();
        EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    }
}

} // namespace
