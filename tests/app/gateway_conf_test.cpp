// gateway.conf reader and writer, from tables of real texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/conf/gateway_conf.h"

namespace {

// Tests for the gateway.conf reader, writer and the module_line_reads_back check, driven by tables
// of literal texts. Accepted texts must parse into the expected settings and sorted producer and
// consumer lists. Refused texts must fail with an error naming the fault and leave the output
// object as it was. Written text is compared exactly, then read back to show that the writer's
// output and the reader agree. The header prefix starts a case in the main section.
const std::string header = "[corlex]\n";

// An expected settings of {} means every setting keeps its default, and an empty list means no
// module lines of that kind.
struct read_case {
    const char* what;
    std::string text;
    gateway_settings settings;
    std::vector<gateway_module_line> producers;
    std::vector<gateway_module_line> consumers;
};

// Builds default settings and applies one change, so a case spells out only the field it differs
// in. Since it takes a plain function pointer, only lambdas without captures can be passed.
gateway_settings with(void (*change)(gateway_settings&))
{
    gateway_settings settings;
    change(settings);
    return settings;
}

TEST(gateway_conf_read, accepted_texts)
{
    // "every setting" shows that negative integers such as check_interval = -4 are accepted. The
    // log key is read there too, yet the settings stay at their defaults apart from the listed
    // fields.
    const std::vector<read_case> cases = {
        {"the default text", default_gateway_conf_text, {}, {}, {}},
        {"empty text: every default", "", {}, {}, {}},
        {"every setting", header + "log_level = debug\nlog_max_files = 3\nlog_auto_flush = 1\nlog = x.log\n"
                                   "log_flush_interval = 5\nlog_rotation_size = 77\ncheck_interval = -4\n"
                                   "wait_producer = 9\n",
         {"debug", 3, 1, 5, 77, -4, 9}, {}, {}},
        {"blanks around keys and values do not count", header + "   log_level   =   error   \n",
         with([](gateway_settings& s) { s.log_level = "error"; }), {}, {}},
        {"comments, also inside a value", "# head\n[corlex]\nlog_level = trace # why\n",
         with([](gateway_settings& s) { s.log_level = "trace"; }), {}, {}},
        {"any log value is read and not kept", header + "log = anything at all\n", {}, {}, {}},
        {"modules in byte order of their names, not file order",
         "[corlex.producer_level]\nb=iec_104_m.so;configs/b.xml\nB=iec_104_m.so;configs/B.xml\n"
         "a=iec_101_m.so;configs/a.xml\n[corlex.consumer_level]\nz=iec_104_s.so;z.xml\ny=ua_s.so;y.xml\n",
         {},
         {{"B", "iec_104_m.so;configs/B.xml"}, {"a", "iec_101_m.so;configs/a.xml"}, {"b", "iec_104_m.so;configs/b.xml"}},
         {{"y", "ua_s.so;y.xml"}, {"z", "iec_104_s.so;z.xml"}}},
        {"a ver_m producer line is skipped",
         "[corlex.producer_level]\nversion=ver_m.so;v.xml\nm=iec_104_m.so;m.xml\n", {}, {{"m", "iec_104_m.so;m.xml"}}, {}},
        {"ver_m on the consumer side is an ordinary line", "[corlex.consumer_level]\nv=ver_m.so;v.xml\n", {}, {},
         {{"v", "ver_m.so;v.xml"}}},
        {"a module line without \";\" is read as it stands", "[corlex.producer_level]\nm=iec_104_m.so\n", {},
         {{"m", "iec_104_m.so"}}, {}},
        {"non-ASCII names and markup characters", "[corlex.producer_level]\nпідстанція=iec_104_m.so;<&\">.xml\n", {},
         {{"підстанція", "iec_104_m.so;<&\">.xml"}}, {}},
        {"a leading byte-order mark", "\xEF\xBB\xBF[corlex]\nlog_level = debug\n",
         with([](gateway_settings& s) { s.log_level = "debug"; }), {}, {}},
        {"section headers with nothing under them", "[corlex]\n[corlex.producer_level]\n[corlex.consumer_level]\n", {},
         {}, {}},
    };
    // Each case gets a fresh conf. ASSERT_TRUE returns from the whole test, so one refused text
    // hides every later case.
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.what);
        gateway_conf conf;
        std::string error;
        ASSERT_TRUE(read_gateway_conf(c.text, conf, error)) << error;
        EXPECT_EQ(conf.settings, c.settings);
        EXPECT_EQ(conf.producers, c.producers);
        EXPECT_EQ(conf.consumers, c.consumers);
    }
}

struct refused_case {
    const char* what;
    std::string text;
    // Matched as a substring, so the full wording of the message is not fixed.
    const char* error_part; // a part of the parser's description
};

TEST(gateway_conf_read, refused_texts_leave_the_result_untouched)
{
    const std::vector<refused_case> cases = {
        {"a misspelt key", header + "log_levle = info\n", "log_levle"},
        {"a key outside any section", "log_level = info\n", "log_level"},
        {"an unknown section", "[other]\nx = 1\n", "other.x"},
        {"a repeated setting", header + "log_level = info\nlog_level = debug\n", "more than once"},
        {"a repeated module key", "[corlex.producer_level]\nm=a.so;a.xml\nm=b.so;b.xml\n", "more than once"},
        {"an integer that does not convert", header + "log_max_files = ten\n", "log_max_files"},
        {"an integer out of range", header + "check_interval = 99999999999\n", "check_interval"},
        {"a line that is no key and no section", header + "just words\n", "just words"},
        {"binary bytes", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\n\xff\xfe", 14), "invalid"},
        {"an unclosed section header", "[corlex\nlog_level = info\n", "invalid"},
        // The parser's own messages would substitute these forever.
        {"a key holding a message placeholder", header + "x%canonical_option%y = 1\n", "x%canonical_option%y"},
        {"a bad integer holding one", header + "log_max_files = %value%\n", "log_max_files"},
        {"an invalid line holding one", header + "%invalid_line%\n", "%invalid_line%"},
        {"a file over the size limit", std::string(gateway_conf_max_size + 1, '#'), "larger than"},
    };
    // The conf is seeded with "kept" before each call. A failed read that wrote anything into
    // log_level or the producer list would then show.
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.what);
        gateway_conf conf;
        conf.settings.log_level = "kept";
        conf.producers = {{"kept", "kept"}};
        std::string error;
        EXPECT_FALSE(read_gateway_conf(c.text, conf, error));
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        EXPECT_EQ(conf.settings.log_level, "kept");
        EXPECT_EQ(conf.producers.size(), 1u);
    }
}

TEST(gateway_conf_write, the_format_line_by_line)
{
    // Fields in brace order are log_level, log_max_files, log_auto_flush, log_flush_interval,
    // log_rotation_size, check_interval, wait_producer. The expected text shows that the log line
    // is fixed and comes from none of them, and that module lines are written verbatim in the
    // order given, unlike the reader, which sorts them.
    const gateway_settings settings{"warning", 4, 1, 15, 2000, -1, 0};
    EXPECT_EQ(write_gateway_conf(settings, {"b=iec_104_m.so;configs/b.xml\n", "a=calc_m.so;a.xml\n"},
                                 {"s=iec_104_s.so;configs/s.xml\n"}),
              "[corlex]\n"
              "log_level = warning\n"
              "log_max_files = 4\n"
              "log_auto_flush = 1\n"
              "log = fenlow_%3N.log\n"
              "log_flush_interval = 15\n"
              "log_rotation_size = 2000\n"
              "check_interval = -1\n"
              "wait_producer = 0\n"
              "[corlex.producer_level]\n"
              "b=iec_104_m.so;configs/b.xml\n"
              "a=calc_m.so;a.xml\n"
              "[corlex.consumer_level]\n"
              "s=iec_104_s.so;configs/s.xml\n");
    // With no settings the writer emits the defaults info, 10, 0, 30, 1000000, 60, 60, and both
    // module section headers even when empty.
    EXPECT_EQ(write_gateway_conf({}, {}, {}), "[corlex]\nlog_level = info\nlog_max_files = 10\nlog_auto_flush = 0\n"
                                              "log = fenlow_%3N.log\nlog_flush_interval = 30\n"
                                              "log_rotation_size = 1000000\ncheck_interval = 60\nwait_producer = 60\n"
                                              "[corlex.producer_level]\n[corlex.consumer_level]\n");
}

TEST(gateway_conf_write, written_text_reads_back)
{
    // log_max_files and log_auto_flush take the int limits. The minimum is written as -2147483647
    // - 1 because 2147483648 alone does not fit an int.
    const gateway_settings settings{"fatal", 2147483647, -2147483647 - 1, 1, 2, 3, 4};
    // Listed in byte order: "a" (0x61) comes before "ü", whose UTF-8 lead byte is 0xC3, so the
    // reader's sorting keeps this order for the comparison.
    const std::vector<gateway_module_line> producers = {{"a", "iec_104_m.so;configs/a b.xml"},
                                                        {"ü", "calc_m.so;<x>&'\".xml"}};
    std::vector<std::string> lines;
    // Each pair is checked by the predicate and turned into the "name=value\n" form that
    // write_gateway_conf takes.
    for (const auto& [name, value] : producers) {
        EXPECT_TRUE(module_line_reads_back(name, value));
        lines.push_back(name + "=" + value + "\n");
    }
    gateway_conf conf;
    std::string error;
    ASSERT_TRUE(read_gateway_conf(write_gateway_conf(settings, lines, {}), conf, error)) << error;
    EXPECT_EQ(conf.settings, settings);
    EXPECT_EQ(conf.producers, producers);
}

TEST(gateway_conf_write, lines_that_would_not_read_back)
{
    struct line_case {
        const char* name;
        const char* value;
        bool reads_back;
    };
    // A '#' anywhere starts a comment. Blanks and a trailing carriage return would be trimmed. A
    // newline splits the line, and an empty or bracketed name reads as something else. An '='
    // fails in the name but reads back inside the value.
    const line_case cases[] = {
        {"m", "iec_104_m.so;m.xml", true}, {"", "iec_104_m.so;m.xml", false},
        {"a=b", "iec_104_m.so;m.xml", false}, {"a#b", "iec_104_m.so;m.xml", false},
        {"m", "iec_104_m.so;m#1.xml", false}, {"m\n", "iec_104_m.so;m.xml", false},
        {"m", "iec_104_m.so;m.xml\r", false}, {" m", "iec_104_m.so;m.xml", false},
        {"m", "iec_104_m.so;m.xml ", false}, {"[m]", "iec_104_m.so;m.xml", false},
        {"m", "iec_104_m.so;a=b.xml", true},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EXPECT_EQ(module_line_reads_back(c.name, c.value), c.reads_back);
        // Lines the predicate rejects are not written, since reading them back would fail or give
        // a different pair.
        if (!c.reads_back)
            continue;
        gateway_conf conf;
        std::string error;
        ASSERT_TRUE(read_gateway_conf(write_gateway_conf({}, {std::string(c.name) + "=" + c.value + "\n"}, {}), conf,
                                      error));
        // Exactly one producer must come back, equal to the original name and value.
        ASSERT_EQ(conf.producers.size(), 1u);
        EXPECT_EQ(conf.producers[0], gateway_module_line(c.name, c.value));
    }
}

} // namespace
