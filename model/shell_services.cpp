#include "model/shell_services.h"

#include <filesystem>
#include <system_error>

namespace {

shell_services_i* g_shell = nullptr;

// Stands in while no shell is registered: every call does nothing.
class absent_shell : public shell_services_i {
public:
    void add_output_line(const std::string&) override {}
    void add_error_line(const std::string&) override {}
    bool ask_yes_no(const std::string&) override { return false; }
};

} // namespace

shell_services_i* shell_services() { return g_shell; }

shell_services_i* set_shell_services(shell_services_i* shell)
{
    shell_services_i* previous = g_shell;
    g_shell = shell;
    return previous;
}

shell_services_i& shell()
{
    // A function-local static, built on first use and kept until exit, so the reference handed out
    // stays valid.
    static absent_shell absent;
    return g_shell ? *g_shell : absent;
}

std::string shell_services_i::program_dir_path(const std::string& name)
{
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // When /proc/self/exe can't be read, "." stands in, so name "a.xml" gives "./a.xml".
    return (error ? std::filesystem::path(".") : exe.parent_path()).string() + "/" + name;
}
