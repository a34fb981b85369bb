#pragma once
// The program's profile: the values the registry key "Tavrico brimlet" held,
// kept in a file of the user's config folder with the same section and value
// names ("Recent File List", "Workspace", "ApplicationLook").
#include <string>

class wxConfigBase;

// Tests point the profile at a folder of their own; empty goes back to the
// user's config folder ($XDG_CONFIG_HOME, else ~/.config).
void set_profile_folder(const std::string& folder);
// The profile file, opened on first use.
wxConfigBase& profile();
std::string profile_file_path();
// Writes pending values to the file and forgets the object, so the next use reads the file again.
void close_profile();
