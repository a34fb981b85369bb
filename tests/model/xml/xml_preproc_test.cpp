/*
 * Checks xml_preproc_c validating module files against test_m.xsd from the source tree. The
 * fixture writes each text to module.xml in a temp folder, runs validate with a list of repeated
 * paths, and returns the messages; each finding comes as a pair, first "Kind path line N, col M"
 * pointing into the file, then the validator's own text. Cases cover numbered children renamed to
 * their schema name, wrong roots, absent schemas and files, positions under prologs, CR LF and
 * long values, external DTDs, entities and schemas that must never be read or fetched, bounded
 * entity expansion, checks running on several threads, and the nesting limit. The free functions
 * nested_deeper_than and parse_repeated_paths get tests of their own.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "model/xml/temp_folder.h"
#include "support/source_tree.h"
#include "model/xml/xml_node.h"
#include "model/xml/xml_preproc.h"

namespace {

std::string schema_folder()
{
    return source_tree() + "/tests/model/schemas";
}

class SchemaValidation : public testing::Test {
protected:
    // Each call overwrites module.xml and hands validate's return value to ran when given, so
    // tests can tell "ran and found nothing" from "refused before running".
    std::vector<std::string> validate(const std::string& text, const std::string& repeated = "test_m.hosts.host",
                                      bool* ran = nullptr)
    {
        std::string path = folder.write("module.xml", text);
        xml_preproc_c validator("test_m.xsd", path, repeated);
        std::vector<std::string> messages;
        bool answer = validator.validate(messages, schema_folder());
        if (ran)
            *ran = answer;
        return messages;
    }
    // Builds the header line expected as the first message of a finding; kind is "Error" unless a
    // test asks for "FatalError".
    std::string location(int line, int column, const char* kind = "Error")
    {
        return std::string(kind) + " " + folder.file("module.xml") + " line " + std::to_string(line) + ", col " +
               std::to_string(column);
    }

    temp_folder folder;
};

TEST_F(SchemaValidation, NumberedChildrenAreValidatedUnderTheirSchemaName)
{
    bool ran = false;
    // host1 and host2 are numbered children named by the repeated path "test_m.hosts.host". They
    // are checked as host, so the numbers and the comment between them give no messages.
    auto messages = validate("<test_m>\n<hosts>\n<host1 port=\"1\"/>\n<!-- spare -->\n<host2 port=\"2\"><data/></host2>\n"
                             "</hosts>\n</test_m>\n",
                             "test_m.hosts.host", &ran);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(SchemaValidation, WrongRootWithRepeatedPaths)
{
    bool ran = true;
    // With repeated paths given, xml_preproc_c itself refuses the wrong root before validating:
    // validate returns false with one message.
    auto messages = validate("<other><hosts/></other>", "test_m.hosts.host", &ran);
    EXPECT_FALSE(ran);
    EXPECT_EQ(messages, std::vector<std::string>{"Error: root element has wrong name\n"});
}

TEST_F(SchemaValidation, WrongRootWithoutRepeatedPathsIsTheValidatorsToReport)
{
    auto messages = validate("<other/>", "");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Error " + folder.file("module.xml") + " line 1, col ", 0), 0u) << messages[0];
}

TEST_F(SchemaValidation, MissingSchemaGivesOneMessage)
{
    std::string path = folder.write("module.xml", "<test_m/>");
    xml_preproc_c validator("absent.xsd", path, "");
    std::vector<std::string> messages;
    // An absent schema gives false and a single message naming the full schema path.
    EXPECT_FALSE(validator.validate(messages, folder.path().string()));
    EXPECT_EQ(messages, std::vector<std::string>{folder.path().string() + "/absent.xsd is absent"});
}

TEST_F(SchemaValidation, ErrorsPointIntoTheModuleFile)
{
    const std::string text = "<test_m>\n"
                             "  <log level=\"info\"/>\n"
                             "  <hosts>\n"
                             "    <host1   ip_address=\"10.0.0.1\"\n"
                             "             port=\"x12\"/>\n"
                             "  </hosts>\n"
                             "</test_m>\n";
    auto messages = validate(text);
    // The validator sees the host on line 4 of its one-blank-per-gap text; the
    // message points at the end of the start tag on the file's line 5.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], location(5, 24));
    EXPECT_NE(messages[1].find("x12"), std::string::npos) << messages[1];

}

// Where a schema finding lands in the file. The column is the one the checks
// have always given: the tag's significant characters counted up to where the
// validator stopped, from the column of the tag's '<'.
struct position_case {
    const char* label;
    const char* text;
    int line;
    int column;
    const char* finding;  // part of the validator's text
};

// Each text differs from what the validator reads through declarations, an internal subset, CR LF
// ends, multi-byte characters or commented markup. On one line the columns follow the rule above:
// in the one-line case the second host's '<' is at column 54 and the finding at 68, which is 14
// past it, just as 19 is 14 past column 5 in the indented cases.
const position_case position_cases[] = {
    {"renamed child", "<test_m>\n  <hosts>\n    <host1 port=\"1\"/>\n    <host2 port=\"x\"/>\n  </hosts>\n</test_m>\n", 4,
     19, "'x'"},
    {"after an XML declaration",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<test_m>\n  <hosts>\n    <host1 port=\"1\"/>\n    <host2 port=\"x\"/>\n"
     "  </hosts>\n</test_m>\n",
     5, 19, "'x'"},
    {"after a declaration on the root's line",
     "<?xml version=\"1.0\"?><test_m><hosts><host1 port=\"1\"/><host2 port=\"x\"/></hosts></test_m>", 1, 68, "'x'"},
    {"after a DOCTYPE",
     "<!DOCTYPE test_m>\n<test_m>\n  <hosts>\n    <host1 port=\"1\"/>\n    <host2 port=\"x\"/>\n  </hosts>\n</test_m>\n", 5, 19,
     "'x'"},
    {"after a DOCTYPE with an internal subset",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE test_m [\n  <!ENTITY one \"1\">\n]>\n<test_m>\n  <hosts>\n    <host1 port=\"&one;\"/>\n"
     "    <host2 port=\"x\"/>\n  </hosts>\n</test_m>\n",
     8, 19, "'x'"},
    {"multi-line tag", "<test_m>\n  <hosts>\n    <host12\n        ip_address=\"a\"   port=\"70000\"/>\n  </hosts>\n</test_m>\n", 4,
     37, "'70000'"},
    {"tab-indented multi-line tag",
     "<test_m>\n\t<hosts>\n\t\t<host1\tip_address=\"a\"\n\t\t\tport=\"70000\"/>\n\t</hosts>\n</test_m>\n", 4, 25, "'70000'"},
    {"last line without a line end", "<test_m>\n<hosts/>\n<log/></test_m>", 3, 14, "'log'"},
    {"non-ASCII before the finding",
     "<test_m>\n  <hosts>\n    <host1 ip_address=\"Z\xc3\xbcrich\" port=\"x\"/>\n  </hosts>\n</test_m>\n", 3, 39, "'x'"},
    {"comment with markup before the finding",
     "<test_m>\n  <!-- <hosts> -->\n  <hosts>\n    <host1 port=\"x\"/>\n  </hosts>\n</test_m>\n", 4, 19, "'x'"},
    {"CR LF line ends, as devices keep them",
     "<test_m>\r\n  <hosts>\r\n    <host1 port=\"1\"/>\r\n    <host2 port=\"x\"/>\r\n  </hosts>\r\n</test_m>\r\n", 4, 19,
     "'x'"},
};

TEST_F(SchemaValidation, FindingsPointIntoTheModuleFile)
{
    for (const position_case& c : position_cases) {
        SCOPED_TRACE(c.label);
        bool ran = false;
        auto messages = validate(c.text, "test_m.hosts.host", &ran);
        EXPECT_TRUE(ran);
        // Exactly two messages per case: the location line and the validator's text.
        ASSERT_EQ(messages.size(), 2u) << testing::PrintToString(messages);
        EXPECT_EQ(messages[0], location(c.line, c.column));
        EXPECT_NE(messages[1].find(c.finding), std::string::npos) << messages[1];
    }
}

// A long run of ordinary characters in a value that any text may fill is
// left out of what the validator reads: the verdict and every message stay
// as the whole value gives them. "{L}" stands for a run of 5,000 characters.
struct long_value_case {
    const char* label;
    const char* text;
    const char* kind;  // null: no message
    int line;
    int column;
    const char* finding;  // the start of the validator's text
};

// Columns include the whole run. In "a finding after it" the '<' is at column 5 and "<host
// ip_address=\"\" port=\"x\"" counts 28 characters, so 5 + 28 + 5000 = 5033; "<hosts
// ip_address=\"\"" from column 3 gives 3 + 20 + 5000 = 5023 in the same way.
const long_value_case long_value_cases[] = {
    {"valid", "<test_m>\n  <hosts>\n    <host1 ip_address=\"{L}\" port=\"1\"/>\n  </hosts>\n</test_m>\n", nullptr, 0, 0,
     ""},
    {"a finding after it in the tag",
     "<test_m>\n  <hosts>\n    <host1 ip_address=\"{L}\" port=\"x\"/>\n  </hosts>\n</test_m>\n", "Error", 3, 5033, "'x'"},
    {"CR LF line ends",
     "<test_m>\r\n  <hosts>\r\n    <host1 ip_address=\"{L}\" port=\"x\"/>\r\n  </hosts>\r\n</test_m>\r\n", "Error", 3, 5033,
     "'x'"},
    {"runs split by a reference and a line end",
     "<test_m>\n  <hosts>\n    <host1 ip_address=\"{L}&amp;{L}\n{L}\" port=\"x\"/>\n  </hosts>\n</test_m>\n", "Error", 4, 5011,
     "'x'"},
    {"single-quoted", "<test_m>\n  <hosts>\n    <host1 ip_address='{L}' port=\"x\"/>\n  </hosts>\n</test_m>\n", "Error", 3,
     5033, "'x'"},
    {"a malformed character after it",
     "<test_m>\n  <hosts>\n    <host1 ip_address=\"{L}<\" port=\"1\"/>\n  </hosts>\n</test_m>\n", "FatalError", 3, 5037, "'<'"},
    {"where the name is not declared", "<test_m>\n  <hosts ip_address=\"{L}\"/>\n</test_m>\n", "Error", 2, 5023, "ip_address"},
    {"a typed value is read whole", "<test_m>\n  <hosts>\n    <host1 port=\"{L}\"/>\n  </hosts>\n</test_m>\n", "Error", 3, 5018,
     "value '10.0.0.1;10.0.0.1;"},
};

std::string with_runs(const char* pattern)
{
    std::string run;
    while (run.size() < 5000)
        run += "10.0.0.1;";
    run.resize(5000);
    std::string out = pattern;
    for (std::size_t at = out.find("{L}"); at != std::string::npos; at = out.find("{L}", at + run.size()))
        out.replace(at, 3, run);
    return out;
}

TEST_F(SchemaValidation, LongValuesKeepTheirVerdictAndPositions)
{
    for (const long_value_case& c : long_value_cases) {
        SCOPED_TRACE(c.label);
        bool ran = false;
        auto messages = validate(with_runs(c.text), "test_m.hosts.host", &ran);
        EXPECT_TRUE(ran);
        // A null kind means the long value is valid and no message at all is expected.
        if (!c.kind) {
            EXPECT_TRUE(messages.empty()) << testing::PrintToString(messages).substr(0, 400);
            continue;
        }
        ASSERT_EQ(messages.size(), 2u) << testing::PrintToString(messages).substr(0, 400);
        EXPECT_EQ(messages[0], location(c.line, c.column, c.kind));
        EXPECT_NE(messages[1].find(c.finding), std::string::npos) << messages[1].substr(0, 400);
    }
}

TEST_F(SchemaValidation, MalformedFileIsReportedByTheFirstStage)
{
    auto messages = validate("<test_m>\n  <hosts>\n</test_m>\n", "test_m.hosts.host");
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], location(3, 3, "FatalError"));
    EXPECT_EQ(messages[1], "expected end of tag 'hosts'");
}

TEST_F(SchemaValidation, MissingOrEmptyFileGivesNoMessage)
{
    std::filesystem::create_directories(folder.file("sub"));
    // A missing path, an empty file and a folder all give false with no message; the "old" entry
    // placed in messages beforehand must be gone, so validate empties the vector first.
    for (const std::string& path : {folder.file("none.xml"), folder.write("empty.xml", ""), folder.file("sub")}) {
        SCOPED_TRACE(path);
        xml_preproc_c validator("test_m.xsd", path, "");
        std::vector<std::string> messages{"old"};
        EXPECT_FALSE(validator.validate(messages, schema_folder()));
        EXPECT_TRUE(messages.empty());
    }
}

// Module files come from devices: whatever a DOCTYPE or the file names is
// never read. Each case would, if it were read, add an attribute or element
// the schema does not know, or a schema that refuses the file, carrying the
// word SECRET or "leaked".
struct external_case {
    const char* label;
    const char* prolog;  // %s: where the DTD or entity lives
    const char* body;
};

// The %s in each prolog or body is filled by fill with the local folder in one test and a loopback
// URL in the other, so the same four routes are tried both ways.
const external_case external_cases[] = {
    {"external DTD subset", "<!DOCTYPE test_m SYSTEM \"%s/defaults.dtd\">\n", "<test_m><hosts/></test_m>\n"},
    {"external general entity", "<!DOCTYPE test_m [<!ENTITY ext SYSTEM \"%s/payload.xml\">]>\n",
     "<test_m>&ext;<hosts/></test_m>\n"},
    {"external parameter entity", "<!DOCTYPE test_m [<!ENTITY % p SYSTEM \"%s/defaults.dtd\"> %p;]>\n",
     "<test_m><hosts/></test_m>\n"},
    {"schema named by the file", "",
     "<test_m xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
     "xsi:noNamespaceSchemaLocation=\"%s/leaked.xsd\"><hosts/></test_m>\n"},
};

// Only the first "%s" is replaced. In the parameter-entity prolog "% p" is not "%s", so it is left
// alone and the path lands in the SYSTEM literal.
std::string fill(const char* pattern, const std::string& where)
{
    std::string out = pattern;
    const std::size_t at = out.find("%s");
    return at == std::string::npos ? out : out.replace(at, 2, where);
}

bool mentions_secret(const std::vector<std::string>& messages)
{
    for (const std::string& m : messages)
        if (m.find("SECRET") != std::string::npos || m.find("leaked") != std::string::npos)
            return true;
    return false;
}

TEST_F(SchemaValidation, LocalFilesNamedByTheDoctypeAreNeverRead)
{
    // Each of the three local files, if read, would put "leaked" or "SECRET" into the messages: a
    // default attribute, an element, or a schema declaring only leaked.
    folder.write("defaults.dtd", "<!ATTLIST hosts leaked CDATA \"SECRET\">\n");
    folder.write("payload.xml", "<leaked>SECRET</leaked>");
    folder.write("leaked.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                               "<xs:element name=\"leaked\"/></xs:schema>");
    for (const external_case& c : external_cases) {
        SCOPED_TRACE(c.label);
        bool ran = false;
        auto messages = validate(fill(c.prolog, folder.path().string()) + fill(c.body, folder.path().string()),
                                 "test_m.hosts.host", &ran);
        EXPECT_TRUE(ran);
        EXPECT_FALSE(mentions_secret(messages)) << testing::PrintToString(messages);
    }
}

// A listener on a loopback port that counts the connections made to it.
class loopback_listener {
public:
    loopback_listener()
    {
        // The zeroed address has port 0, so bind takes a free port and getsockname reads it back.
        // On any failure port_ stays 0, and the test asserts against that.
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // Accepts and closes at once, so a fetch that is attempted fails fast.
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // A 20 ms poll lets the loop notice stop_ quickly, so the destructor's join does
                // not block for long.
                if (poll(&p, 1, 20) > 0) {
                    int client = accept(fd_, nullptr, nullptr);
                    if (client >= 0) {
                        ++connections_;
                        close(client);
                    }
                }
            }
        });
    }
    ~loopback_listener()
    {
        // stop_ is set and the thread joined before the socket is closed, so the thread never
        // polls a closed descriptor.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    loopback_listener(const loopback_listener&) = delete;
    loopback_listener& operator=(const loopback_listener&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Atomic because the listener thread counts while the test thread reads.
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST_F(SchemaValidation, UrlsNamedByTheDoctypeAreNeverFetched)
{
    loopback_listener listener;
    ASSERT_NE(listener.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port());
    for (const external_case& c : external_cases) {
        SCOPED_TRACE(c.label);
        bool ran = false;
        validate(fill(c.prolog, url) + fill(c.body, url), "test_m.hosts.host", &ran);
        EXPECT_TRUE(ran);
    }
    // Zero connections across all four cases means no external DTD, entity or schema was fetched.
    EXPECT_EQ(listener.connections(), 0);
}

TEST_F(SchemaValidation, EntityExpansionIsBounded)
{
    // Five levels of ten: a hundred thousand expansions for one attribute.
    std::string doctype = "<!DOCTYPE test_m [\n<!ENTITY e0 \"1\">\n";
    for (int level = 1; level <= 5; ++level) {
        doctype += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int k = 0; k < 10; ++k)
            doctype += "&e" + std::to_string(level - 1) + ";";
        doctype += "\">\n";
    }
    doctype += "]>\n";
    bool ran = false;
    auto messages = validate(doctype + "<test_m>\n<hosts><host1 ip_address=\"&e5;\"/></hosts>\n</test_m>\n",
                             "test_m.hosts.host", &ran);
    EXPECT_TRUE(ran);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("FatalError " + folder.file("module.xml") + " line 10, col ", 0), 0u) << messages[0];
    EXPECT_NE(messages[1].find("expansion"), std::string::npos) << messages[1];
}

// Predefined and character references are references the file holds, not
// expansions that multiply: a large module whose tag names carry markup
// characters is valid however many it has.
TEST_F(SchemaValidation, ReferencesTheFileHoldsAreNotBoundedLikeDeclaredEntities)
{
    // 6000 tags with seven references each make 42000 references, far more than a declared-entity
    // bound would allow. All must pass under no prolog, a UTF-8 prolog and an ISO-8859-1 prolog,
    // with CR LF ends.
    std::string tags;
    for (int i = 0; i < 6000; ++i)
        tags += "<tag name=\"a &lt;b&gt; &amp; &quot;&#252;&#x65E5;\"/>\r\n";
    const std::string body =
        "<test_m>\r\n<hosts>\r\n<host1 port=\"1\">\r\n<data>\r\n" + tags + "</data>\r\n</host1>\r\n</hosts>\r\n</test_m>\r\n";
    const char* const prologs[] = {"", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n",
                                   "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n"};
    for (const char* prolog : prologs) {
        SCOPED_TRACE(prolog);
        bool ran = false;
        EXPECT_EQ(validate(prolog + body, "test_m.hosts.host", &ran), std::vector<std::string>{});
        EXPECT_TRUE(ran);
    }
}

// Files are checked on threads of their own beside the parse; several at once
// give each the messages it gives alone.
TEST_F(SchemaValidation, ChecksOnSeveralThreadsAgreeWithChecksOneByOne)
{
    // Each position case gets its own file and is first checked alone; then four threads per file
    // run at once, and thread t must match alone[t % n].
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < std::size(position_cases); ++i)
        paths.push_back(folder.write("m" + std::to_string(i) + ".xml", position_cases[i].text));
    auto check = [&](std::size_t i) {
        xml_preproc_c validator("test_m.xsd", paths[i], "test_m.hosts.host");
        std::vector<std::string> messages;
        validator.validate(messages, schema_folder());
        return messages;
    };
    std::vector<std::vector<std::string>> alone;
    for (std::size_t i = 0; i < paths.size(); ++i)
        alone.push_back(check(i));

    std::vector<std::vector<std::string>> together(paths.size() * 4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < together.size(); ++t)
        threads.emplace_back([&, t] { together[t] = check(t % paths.size()); });
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t t = 0; t < together.size(); ++t)
        EXPECT_EQ(together[t], alone[t % paths.size()]) << position_cases[t % paths.size()].label;
}

// A module file of `levels` nested elements (the root alone is 1): the test
// schema's data takes any elements, so every depth is valid for it.
std::string nested_file(int levels)
{
    // The root and data are levels 1 and 2, so the loops add levels - 2 <a> elements; levels 4
    // gives "<data><a><a></a></a></data>".
    std::string text = "<test_m>\n<data>";
    for (int level = 3; level <= levels; ++level)
        text += "<a>";
    for (int level = 3; level <= levels; ++level)
        text += "</a>";
    return text + "</data>\n</test_m>\n";
}

TEST_F(SchemaValidation, FileNestedDeeperThanTheLimitIsRefusedBeforeTheValidatorRuns)
{
    bool ran = false;
    EXPECT_EQ(validate(nested_file(xml_nesting_limit), "", &ran), std::vector<std::string>{});
    EXPECT_TRUE(ran);
    const std::string refusal = location(2, 7 + 3 * (xml_nesting_limit - 2)) + ": elements nested deeper than " +
                                std::to_string(xml_nesting_limit) +
                                "; no module file nests so deep, the file is refused\n";
    // Just past the limit, and far past it: a depth the validator takes minutes over.
    for (int levels : {xml_nesting_limit + 1, 100000}) {
        SCOPED_TRACE(levels);
        EXPECT_EQ(validate(nested_file(levels), "", &ran), std::vector<std::string>{refusal});
        // Both depths give the same single refusal and ran false: the file is turned down without
        // the validator running.
        EXPECT_FALSE(ran);
    }
}

// Entities can build a nesting the text does not show: the validator stops at the limit.
TEST_F(SchemaValidation, NestingBuiltOfEntitiesStopsTheCheckAtTheLimit)
{
    // The text shows only test_m and data, but e0 to e(2*limit) expand into 2*limit+1 nested <a>
    // elements. The stop message may appear anywhere among the messages, so std::find is used.
    std::string doctype = "<!DOCTYPE test_m [\n<!ENTITY e0 \"<a/>\">\n";
    for (int level = 1; level <= 2 * xml_nesting_limit; ++level)
        doctype += "<!ENTITY e" + std::to_string(level) + " \"<a>&e" + std::to_string(level - 1) + ";</a>\">\n";
    doctype += "]>\n";
    const std::string body = "<test_m><data>&e" + std::to_string(2 * xml_nesting_limit) + ";</data></test_m>\n";
    auto messages = validate(doctype + body, "");
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        folder.file("module.xml") + ": elements nested deeper than " +
                            std::to_string(xml_nesting_limit) + "; the check stopped there\n"),
              messages.end());
}

struct nesting_case {
    const char* label;
    const char* text;
    std::size_t deeper_at; // npos: no deeper than 2
};

constexpr std::size_t not_deeper = std::string_view::npos;

// deeper_at is the byte offset of the '<' that first goes past depth 2: in "<a><b><c/></b></a>" it
// is 6. In "</x></x></x><a><b><c/></b></a>" the twelve bytes of stray end tags put c at 18,
// showing that they do not lower the depth.
const nesting_case nesting_cases[] = {
    {"two levels", "<a><b/><b></b></a>", not_deeper},
    {"three levels", "<a><b><c/></b></a>", 6},
    {"end tags close", "<a><b></b><b></b><b></b></a>", not_deeper},
    {"comment", "<a><!-- <b><c> --><b/></a>", not_deeper},
    {"CDATA", "<a><![CDATA[<b><c>]]><b/></a>", not_deeper},
    {"processing instruction", "<?xml version=\"1.0\"?><a><?pi <b><c>?><b/></a>", not_deeper},
    {"doctype with an internal subset", "<!DOCTYPE a [<!ENTITY x \"<b><c>\"> <!ELEMENT a ANY>]><a><b/></a>",
     not_deeper},
    {"quoted > and /> in attribute values", "<a x=\"/>\"><b y='>'><c/></b></a>", 19},
    {"quoted /> keeps the element open", "<a><b x=\"/>\"><c/></b></a>", 13},
    {"blank before />", "<a><b ><c /></b></a>", 7},
    {"stray end tags make no room", "</x></x></x><a><b><c/></b></a>", 18},
    {"unclosed tag at the end", "<a><b", not_deeper},
    {"unclosed comment at the end", "<a><b><!-- <c>", not_deeper},
    {"unclosed quote at the end", "<a><b x=\"><c>", not_deeper},
};

TEST(NestingDepth, MarkupOutsideElementsCountsForNothing)
{
    for (const nesting_case& c : nesting_cases)
        EXPECT_EQ(nested_deeper_than(c.text, 2), c.deeper_at) << c.label;
}

TEST(RepeatedPaths, ParsedIntoComponents)
{
    // Paths are split at blanks and components at dots. The second path has five components, and
    // an empty string gives no paths.
    auto paths = parse_repeated_paths("iec_101_m.ports.port iec_101_m.ports.port.links.link");
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], (std::vector<std::string>{"iec_101_m", "ports", "port"}));
    EXPECT_EQ(paths[1].size(), 5u);
    EXPECT_TRUE(parse_repeated_paths("").empty());
}

} // namespace
