/*
 * Keeps one profile file object, opened on first use under a folder chosen per call, and flushes
 * and forgets it on close.
 */
#include "app/profile.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <wx/fileconf.h>

namespace {

std::string g_folder;
std::unique_ptr<wxFileConfig> g_profile;

std::string config_home()
{
    // A folder set by the tests wins over the environment.
    if (!g_folder.empty())
        return g_folder;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return xdg;
    const char* home = std::getenv("HOME");
    // Without HOME the folder falls back to one under the current directory.
    return std::string(home ? home : ".") + "/.config";
}

} // namespace

void set_profile_folder(const std::string& folder)
{
    // The open file belongs to the old folder, so it is written and dropped before the folder
    // changes.
    close_profile();
    g_folder = folder;
}

std::string profile_file_path()
{
    return config_home() + "/Tavrico brimlet/brimlet.ini";
}

wxConfigBase& profile()
{
    if (!g_profile) {
        const std::string path = profile_file_path();
        std::error_code error;
        // A failure to create the folder is ignored here; the file object is still built.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        g_profile = std::make_unique<wxFileConfig>("brimlet", "Tavrico brimlet", wxString::FromUTF8(path), wxString(),
                                                   wxCONFIG_USE_LOCAL_FILE);
    }
    return *g_profile;
}

void close_profile()
{
    if (g_profile)
        g_profile->Flush();
    g_profile.reset();
}
