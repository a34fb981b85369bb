// Any bytes as the file of a module of any type opened from gateway.conf: the module
// loads or is refused (its file then untouched), its attributes and tags bind,
// and it saves and goes away cleanly, whatever the file holds. What it saved
// parses and prints back the same, and opening and saving it again is stable.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

#include "fuzz/scratch_folder.h"
#include "model/placeholder.h"
#include "model/shell_services.h"
#include "model/tag.h"
#include "model/xml/xml_node.h"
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
        : folder(fuzz_scratch_folder("module-load-fuzz")), shell(folder)
    {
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

void require(bool condition)
{
    if (!condition)
        std::abort();
}

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opens the module from its file and saves it; the saved bytes, or nothing
// when the module was refused (then the file must be untouched).
bool open_and_save(const world& w, const std::string& type, std::string& saved)
{
    const std::string path = w.folder + "/m.xml";
    const std::string before = file_bytes(path);
    module_conf_entry entry("m", type + ".so;configs/m.xml");
    bool opened = false;
    {
        std::shared_ptr<module_c> module;
        if (type.back() == 'm')
            module = create_producer_module(entry);
        else
            module = create_consumer_module(entry);
        if (module) {
            opened = true;
            const bool ok = module->save_config();
            module->on_select();
            require(ok);
        }
    }
    clear_fake_producer();
    clear_tag_map();
    clear_diagnostic_tags();
    saved = file_bytes(path);
    if (!opened)
        require(saved == before);
    return opened;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static world w;
    if (size == 0)
        return 0;
    const std::string type = types[data[0] % std::size(types)];
    std::ofstream(w.folder + "/m.xml", std::ios::binary).write(reinterpret_cast<const char*>(data + 1),
                                                               static_cast<std::streamsize>(size - 1));
    std::string first;
    if (!open_and_save(w, type, first))
        return 0;
    // What was saved parses and prints back byte for byte (the calculator's
    // file is a text of definitions, not XML)...
    if (type != "calc_m") {
        TiXmlDocument document;
        require(document.parse_memory(first.c_str(), first.size()));
        require(document.file_text() == first);
    }
    // ...and opening and saving it again changes nothing.
    std::string second;
    require(open_and_save(w, type, second));
    require(second == first);
    return 0;
}
