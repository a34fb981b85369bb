// The network scan: answers arrive on a thread of their own, the rows reach
// the node only through the window thread's turn (run_posted).
#include <gtest/gtest.h>

#include <algorithm>

#include "connection/connection_files.h"
#include "connection/plc_handler_route.h"
#include "connection_fixture.h"

namespace {

// Builds one node's answer with a fixed vendor, serial number, type 0x1006 and block driver 5 for
// both gateway and PLC; the dump test shows driver 5 printed as "UDP" and intel_byte_order 1 as
// "Intel".
scan_answer node_answer(const std::string& name, const std::string& address, const std::string& device_name)
{
    scan_answer a;
    a.node_name = name;
    a.address = address;
    a.device_name = device_name;
    a.vendor_name = "Tavrico";
    a.serial_number = "SN1";
    a.target_type = 0x1006;
    a.block_driver_plc = 5;
    a.block_driver_gw = 5;
    a.name_service_version = 0x400;
    a.intel_byte_order = 1;
    return a;
}

// The closing answer of a scan: complete is set and result carries its outcome; the default is
// what the passing scans use, while -1 makes the dump report "error during scan occured!".
scan_answer end_of_scan(std::int32_t result = 13)
{
    scan_answer a;
    a.result = result;
    a.complete = true;
    return a;
}

} // namespace

class scan_test : public connection_fixture {
protected:
    // Waits (bounded) until the scan thread posted its end, then runs it.
    void finish()
    {
        // run_posted returns how many posted calls it ran; the loop stops at the first nonzero
        // count or after about 2000 waits of 1 ms, so a scan that never ends fails the checks that
        // follow instead of hanging the test.
        for (int i = 0; i < 2000 && shell.run_posted() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Both scans of the dump test land in this one file, so the text it returns holds every scan
    // written so far.
    std::string dump() const { return read_file(root / "state" / "brimlet" / "deb.txt"); }
};

TEST_F(scan_test, RowsArriveOnTheWindowThreadAfterTheScan)
{
    device->scan_answers = {node_answer("plc1", "0001", "Gateway"), node_answer("plc2", "0A1B.0002", "Gateway"),
                            end_of_scan()};
    // on_scan only starts the scan: the flag and the "Scan in progress" status are set before the
    // scan thread delivers anything, and no row may appear until finish() runs the posted end.
    node->on_scan();
    EXPECT_TRUE(node->scan_in_progress);
    EXPECT_EQ(shell.status, std::vector<std::string>{"Scan in progress"});
    finish();
    EXPECT_FALSE(node->scan_in_progress);
    EXPECT_EQ(node->scanned_rows, (std::vector<std::string>{"plc1 0001 Gateway", "plc2 0A1B.0002 Gateway"}));
    EXPECT_EQ(shell.status.back(), "Scan completed");
    EXPECT_EQ(shell.scan_finished_posts, 1);

    node->connection_method = by_scanned_node;
    node->selected_scanned_row = node->scanned_rows[1];
    // The test expects the controller id as the part of the row's address before the dot, so
    // "0A1B.0002" gives "0A1B".
    ASSERT_TRUE(node->resolve_controller_id());
    EXPECT_EQ(node->controller_id, "0A1B");
}

TEST_F(scan_test, SecondScanWhileRunningIsRefused)
{
    device->scan_answers = {end_of_scan()};
    // The 50 ms wait before the only answer keeps the first scan running while the second on_scan
    // is called.
    device->scan_delay = std::chrono::milliseconds(50);
    node->on_scan();
    node->on_scan();
    EXPECT_EQ(shell.message_boxes, std::vector<std::string>{"Can't start scan, scan already in progress"});
    finish();
    EXPECT_TRUE(node->scanned_rows.empty());
    EXPECT_EQ(shell.status.back(), "Scan completed");
}

TEST_F(scan_test, RefusedScanLeavesNoScanRunning)
{
    // A nonzero scan_result makes the scripted ScanNetwork return it without starting a thread, so
    // the node shows the status once yet leaves no scan marked as running.
    device->scan_result = 22;
    node->on_scan();
    EXPECT_FALSE(node->scan_in_progress);
    EXPECT_EQ(shell.status, std::vector<std::string>{"Scan in progress"});
    // With no handler, on_scan stops at a message box instead of starting a scan.
    node->plc_handler.reset();
    node->on_scan();
    EXPECT_EQ(shell.message_boxes, std::vector<std::string>{"PLC Hander is not initialized"});
}

TEST_F(scan_test, FailedScanKeepsTheNodesThatAnswered)
{
    // The answer that came before the failing end is kept as a row; only the dump records the
    // failure.
    device->scan_answers = {node_answer("plc1", "0001", "Gateway"), end_of_scan(-1)};
    node->on_scan();
    finish();
    EXPECT_EQ(node->scanned_rows, std::vector<std::string>{"plc1 0001 Gateway"});
    EXPECT_NE(dump().find("ScanNetworkCallback: bComplete = 1 ... error during scan occured!\n"), std::string::npos);
}

TEST_F(scan_test, NamesThatWouldLeaveTheDataFolderAreRefused)
{
    // A name of "..", a name holding "/" and a name holding a newline are each refused with one
    // error, leaving only the "ok" row.
    device->scan_answers = {node_answer("plc1", "..", "Gateway"), node_answer("plc2", "00/1", "Gateway"),
                            node_answer("evil\nname", "0002", "Gateway"), node_answer("ok", "0003", "Gateway"),
                            end_of_scan()};
    node->on_scan();
    finish();
    EXPECT_EQ(node->scanned_rows, std::vector<std::string>{"ok 0003 Gateway"});
    EXPECT_EQ(shell.errors.size(), 3u);
}

TEST_F(scan_test, DumpGoesToTheLogFolderAndKeepsBothScans)
{
    scan_answer full = node_answer("plc1", "0001", "Gateway");
    // Only this answer sets OEM and protocol fields; the second scan's defaults yield "OEM data: -
    // " and no protocol line, which the checks below rely on.
    full.oem_length = 3;
    full.oem_first_byte = 0xAB;
    full.protocol_version = 0x3050000;
    full.flags = 3;
    device->scan_answers = {full, end_of_scan()};
    node->on_scan();
    finish();
    // The second scan replaces scanned_rows, while the dump keeps the first scan's text ahead of
    // the second's.
    device->scan_answers = {node_answer("plc2", "0002", "Gateway"), end_of_scan()};
    node->on_scan();
    finish();
    const std::string text = dump();
    const std::string first = "ScanNetwork:\n"
                              "    NodeName: plc1\n"
                              "    Addr: 0001, ParentAddr : \n"
                              "    DeviceName: Gateway, VendorName: Tavrico\n"
                              "    Channels: 0, Type: 00001006, TargetID: 00000000, Version: 00000000\n"
                              "    SerialNumber: SN1\n"
                              "    OEM data: Length: 3, first data byte: 0xAB\n"
                              "    Flags: Encrypted Communication: Required\n"
                              "    ByteOrder: Intel\n"
                              "    Blockdrivers: GW/ZEVIzuduzu: UDP, PLC: UDP\n"
                              "    Name service version GW/ZEVIzuduzu <-> PLC: V0400\n"
                              "    Protocol version ZEVIzuduzu(GwClient) <-> GW: V03050000\n"
                              "\n"
                              "ScanNetworkCallback: bComplete = 1 ... succeeded!\n";
    EXPECT_EQ(text.substr(0, first.size()), first);
    EXPECT_NE(text.find("    NodeName: plc2\n"), std::string::npos);
    EXPECT_NE(text.find("    OEM data: - \n"), std::string::npos);
    // Searching from first.size() looks only at the second scan's text; npos means that scan
    // printed no protocol line.
    EXPECT_EQ(text.find("Protocol version", first.size()), std::string::npos); // -1: no line
    EXPECT_EQ(node->scanned_rows, std::vector<std::string>{"plc2 0002 Gateway"});
}

TEST(scan_texts, DriverFlagAndByteOrderTexts)
{
    // block_driver_text maps index i to drivers[i] for 0 to 9; any value beyond, such as 0xFFFF,
    // gives "Unknown".
    const char* drivers[] = {"None", "TCP", "COM", "USB", "SHM", "UDP", "CAN Client", "CAN Server", "Direct call",
                             "Unknown"};
    for (std::uint32_t i = 0; i < std::size(drivers); ++i)
        EXPECT_STREQ(block_driver_text(i), drivers[i]);
    EXPECT_STREQ(block_driver_text(0xFFFF), "Unknown");
    // Flag values 0 and 2 both read as not supported, 1 as supported and 3 as required.
    EXPECT_STREQ(encryption_flags_text(0), "Encrypted Communication: Not supported");
    EXPECT_STREQ(encryption_flags_text(2), "Encrypted Communication: Not supported");
    EXPECT_STREQ(encryption_flags_text(1), "Encrypted Communication: Supported");
    EXPECT_STREQ(encryption_flags_text(3), "Encrypted Communication: Required");
    EXPECT_STREQ(byte_order_text(0), "Motorola");
    EXPECT_STREQ(byte_order_text(1), "Intel");
    EXPECT_STREQ(byte_order_text(2), "Unknown");
}

TEST_F(scan_test, NodeClosedDuringAScanNeitherHangsNorUsesFreedMemory)
{
    // Twenty answers, each after a 1 ms wait, keep the scan thread busy while the node is
    // destroyed; addresses cycle through "0000" to "0009".
    std::vector<scan_answer> answers;
    for (int i = 0; i < 20; ++i)
        answers.push_back(node_answer("plc" + std::to_string(i), "000" + std::to_string(i % 10), "Gateway"));
    answers.push_back(end_of_scan());
    device->scan_answers = answers;
    device->scan_delay = std::chrono::milliseconds(1);
    node->on_scan();
    // The scripted route's destructor joins its scan thread, so once routes_alive is 0 no thread
    // still calls into the freed node.
    node.reset(); // waits for the scan thread through the handler
    EXPECT_EQ(device->routes_alive, 0);
    // The end answer was posted before the node went away; running it now counts as one posted
    // call but changes no status.
    EXPECT_EQ(shell.run_posted(), 1); // the late end finds no node and does nothing
    EXPECT_TRUE(shell.status == std::vector<std::string>{"Scan in progress"});
}

TEST(scan_texts, NamesComeFromUtf16AsUtf8)
{
    struct utf_case {
        std::u16string in;
        std::string out;
    };
    // ASCII passes through, one-, two- and four-byte-result cases cover the UTF-8 lengths via a
    // surrogate pair, and a lone high or low surrogate each becomes U+FFFD, encoded as EF BF BD.
    const utf_case cases[] = {
        {u"plc", "plc"},
        {u"Z\u00e4hler", "Z\xc3\xa4hler"},
        {u"\u20ac", "\xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx"}, // unpaired surrogate
        {std::u16string(1, char16_t(0xDC00)), "\xef\xbf\xbd"},
    };
    for (const utf_case& c : cases)
        EXPECT_EQ(utf16_to_utf8(c.in.c_str()), c.out);
    // A null pointer gives an empty string, and a length of 3 stops after "abc".
    EXPECT_EQ(utf16_to_utf8(nullptr), "");
    EXPECT_EQ(utf16_to_utf8(u"abcdef", 3), "abc");
    // A high surrogate at the limit is not paired with what lies beyond it.
    EXPECT_EQ(utf16_to_utf8(u"a\U0001F600", 2), "a\xef\xbf\xbd");
}
