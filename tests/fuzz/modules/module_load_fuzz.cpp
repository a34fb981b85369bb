// Any bytes as the file of a module opened from gateway.conf: the module
// loads or is refused, its attributes and tags bind, and it saves and goes
// away cleanly, whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "model/placeholder.h"
#include "model/shell_services.h"
#include "model/tag.h"
#include "modules/fixed_nodes.h"
#include "modules/roots/module_factory.h"

namespace {

// A shell with an open configuration in a folder of this process; lines are dropped.
class quiet_shell : public shell_services_i {
public:
    explicit quiet_shell(std::string folder) : folder_(std::move(folder)) {}
    void add_output_line(const std::string&) override {}
    void add_error_line(const std::string&) override {}
    bool ask_yes_no(const std::string&) override { return false; }
    bool is_configuration_open() override { return true; }
    std::string current_config_dir() override { return folder_; }
    std::string program_dir_path(const std::string& name) override { return std::string(BRIMLET_SOURCE) + "/" + name; }

private:
    std::string folder_;
};

struct world {
    world()
        : folder((std::filesystem::temp_directory_path() / ("brimlet-fuzz-" + std::to_string(getpid()))).string()),
          shell(folder)
    {
        std::filesystem::create_directories(folder);
        set_shell_services(&shell);
        nodes = create_fixed_nodes({});
    }
    std::string folder;
    quiet_shell shell;
    std::unique_ptr<fixed_nodes> nodes;
};

// The first byte picks the type; seeds of the first four keep their meaning.
const char* const types[] = {"iec_104_m",    "iec_101_m",    "iec_104_s",    "iec_101_s",
                             "modbus_tcp_m", "modbus_rtu_m", "modbus_tcp_s", "modbus_rtu_s",
                             "profibus_m",   "split_m",      "ua_m",         "ua_s",
                             "calc_m"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static world w;
    if (size == 0)
        return 0;
    const std::string type = types[data[0] % std::size(types)];
    std::ofstream(w.folder + "/m.xml", std::ios::binary).write(reinterpret_cast<const char*>(data + 1),
                                                               static_cast<std::streamsize>(size - 1));
    module_conf_entry entry("m", type + ".so;configs/m.xml");
    {
        std::shared_ptr<module_c> module;
        if (type.back() == 'm')
            module = create_producer_module(entry);
        else
            module = create_consumer_module(entry);
        if (module) {
            module->save_config();
            module->on_select();
        }
    }
    clear_fake_producer();
    clear_tag_map();
    clear_diagnostic_tags();
    return 0;
}
