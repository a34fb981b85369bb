// The whole schema check of a module file: any bytes a device may send give
// messages and never a crash, a read outside the texts or a fetch.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "model/xml/xml_preproc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/brimlet-schema-check-fuzz-" + std::to_string(getpid()) + ".xml";
    static const bool initialised = [] {
        xml_platform_init();
        return xml_platform_initialised();
    }();
    if (!initialised)
        std::abort();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    xml_preproc_c check("test_m.xsd", path, "test_m.hosts.host test_m.hosts.host.links.link");
    std::vector<std::string> messages;
    check.validate(messages, std::string(BRIMLET_SOURCE) + "/tests/model/schemas");
    std::remove(path.c_str());
    return 0;
}
