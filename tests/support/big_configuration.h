/*
 * Builds the text of IEC 104 master and slave configuration files in memory for
 * large-configuration tests. Each file lists tags numbered from zero, whose addr values run upward
 * from first_address, while the input_addr or out_addr numbering restarts at 1 in every file. A
 * master and a slave given the same first_address and tag count therefore describe the same
 * addresses.
 */
#pragma once
// The files of a large configuration: IEC 104 masters and slaves holding
// tags_per_module tags each, every slave serving one master's addresses.
#include <string>

namespace big_configuration {

inline std::string master_file(int first_address, int tags)
{
    std::string text = "<iec_104_m>\r\n    <log level=\"info\" auto_flush=\"1\" max_files=\"10\" flush_interval=\"30\" "
                       "rotation_size=\"1000000\" />\r\n    <hosts>\r\n        <host1 ip_address=\"192.168.1.100\">\r\n"
                       "            <data>\r\n";
    // Tag i gets addr first_address + i, so first_address 1000 with 3 tags yields addrs 1000, 1001
    // and 1002; every line ends in CRLF.
    for (int i = 0; i < tags; ++i)
        text += "                <tag name=\"point_" + std::to_string(i) + "\" addr=\"" +
                std::to_string(first_address + i) + "\" input_addr=\"" + std::to_string(i + 1) +
                "\" input_comn_addr=\"1\" COMMAND=\"\" optional_ack=\"0\" />\r\n";
    return text + "            </data>\r\n        </host1>\r\n    </hosts>\r\n</iec_104_m>\r\n";
}

inline std::string slave_file(int first_address, int tags)
{
    std::string text = "<iec_104_s>\r\n    <log level=\"info\" auto_flush=\"1\" max_files=\"10\" flush_interval=\"30\" "
                       "rotation_size=\"1000000\" />\r\n    <options port=\"2404\" />\r\n    <data>\r\n";
    for (int i = 0; i < tags; ++i)
        text += "        <tag name=\"point_" + std::to_string(i) + "\" addr=\"" + std::to_string(first_address + i) +
                "\" out_addr=\"" + std::to_string(i + 1) +
                "\" type=\"M_ME_TF_1\" lo_range=\"0\" hi_range=\"0\" scale=\"0\" />\r\n";
    return text + "    </data>\r\n</iec_104_s>\r\n";
}

} // namespace big_configuration
