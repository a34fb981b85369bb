/*
 * Tests check_schema_value, which judges one attribute value at one element against the schema
 * grammar. Its verdict is compared with the validation xml_preproc_c runs on a whole file. Each
 * value case is checked directly and also written into a small module file that is validated, and
 * the two outcomes must agree. Element paths use the numbered name h7 where the schema has host,
 * and the repeated path makes both sides read it as host. Other tests cover checks from several
 * threads during a validation, a missing schema, and how schema_element_names renames numbered
 * children.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "model/xml/schema_values.h"
#include "model/xml/temp_folder.h"
#include "model/xml/xml_parsing.h"
#include "model/xml/xml_preproc.h"

namespace {

// Hosts repeat as "host"; each kind of rule once.
const char* const value_schema = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:simpleType name="mode">
    <xs:restriction base="xs:string"><xs:enumeration value="on"/><xs:enumeration value="off"/></xs:restriction>
  </xs:simpleType>
  <xs:simpleType name="ip">
    <xs:restriction base="xs:token"><xs:pattern value="[0-9]+(\.[0-9]+){3}"/></xs:restriction>
  </xs:simpleType>
  <xs:simpleType name="percent">
    <xs:restriction base="xs:int"><xs:minInclusive value="0"/><xs:maxInclusive value="100"/></xs:restriction>
  </xs:simpleType>
  <xs:simpleType name="diag">
    <xs:union>
      <xs:simpleType><xs:restriction base="xs:int"><xs:enumeration value="0"/></xs:restriction></xs:simpleType>
      <xs:simpleType><xs:restriction base="xs:int"><xs:minInclusive value="101"/></xs:restriction></xs:simpleType>
    </xs:union>
  </xs:simpleType>
  <xs:complexType name="host">
    <xs:sequence>
      <xs:element name="data" minOccurs="0">
        <xs:complexType><xs:sequence>
          <xs:element name="tag" minOccurs="0" maxOccurs="unbounded">
            <xs:complexType><xs:attribute name="mode" type="mode"/></xs:complexType>
          </xs:element>
        </xs:sequence></xs:complexType>
      </xs:element>
    </xs:sequence>
    <xs:attribute name="ip" type="ip"/>
    <xs:attribute name="load" type="percent"/>
    <xs:attribute name="state_tag" type="diag"/>
    <xs:attribute name="note" type="xs:string"/>
    <xs:attribute name="version" type="xs:string" fixed="2"/>
  </xs:complexType>
  <xs:element name="test_m">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="hosts" minOccurs="0">
          <xs:complexType><xs:sequence>
            <xs:element name="host" type="host" minOccurs="0" maxOccurs="unbounded"/>
          </xs:sequence></xs:complexType>
        </xs:element>
      </xs:sequence>
      <xs:attribute name="mode" type="mode"/>
    </xs:complexType>
  </xs:element>
</xs:schema>)";

// A space-separated list of dotted paths, here only one; parse_repeated_paths turns it into
// element names from the root to the repeated child.
const char* const repeated = "test_m.hosts.host";

// Tells where file_with puts the attribute and where path_of ends; unknown names an element the
// schema lacks.
enum class on { root, host, tag, unknown };

struct value_case {
    const char* what;
    on element;
    const char* attribute;
    const char* value;
    schema_verdict::outcome expected;
    // The default empty text is found at position 0 of any reason, so such cases check no reason
    // at all.
    const char* reason_part = "";
};

// Worked cases: the padded ip is taken because xs:token collapses its blanks. load runs from 0 to
// 100, so 101 and -1 are refused, and so is 99999999999, which is beyond xs:int. state_tag takes 0
// or 101 and up, so 50 and -7 miss both union members. version is fixed at 2.
const value_case value_cases[] = {
    {"enumeration member", on::root, "mode", "on", schema_verdict::taken},
    {"enumeration near miss", on::root, "mode", "On", schema_verdict::refused, "not in enumeration"},
    {"enumeration empty", on::root, "mode", "", schema_verdict::refused, "not in enumeration"},
    {"enumeration of a repeated element's tag", on::tag, "mode", "off", schema_verdict::taken},
    {"enumeration of a repeated element's tag, refused", on::tag, "mode", "yes", schema_verdict::refused,
     "'yes'"},
    {"pattern", on::host, "ip", "10.0.0.1", schema_verdict::taken},
    {"pattern after the token's blanks are collapsed", on::host, "ip", " 10.0.0.1 ", schema_verdict::taken},
    {"pattern missed", on::host, "ip", "10.0.0", schema_verdict::refused, "10.0.0"},
    {"range low bound", on::host, "load", "0", schema_verdict::taken},
    {"range high bound", on::host, "load", "100", schema_verdict::taken},
    {"range one past", on::host, "load", "101", schema_verdict::refused, "101"},
    {"range below", on::host, "load", "-1", schema_verdict::refused, "-1"},
    {"range with blanks", on::host, "load", " 7 ", schema_verdict::taken},
    {"range, text", on::host, "load", "abc", schema_verdict::refused, "abc"},
    {"range, huge", on::host, "load", "99999999999", schema_verdict::refused, "99999999999"},
    {"union first member", on::host, "state_tag", "0", schema_verdict::taken},
    {"union second member", on::host, "state_tag", "101", schema_verdict::taken},
    {"union, negative", on::host, "state_tag", "-7", schema_verdict::refused, "union"},
    {"union, between members", on::host, "state_tag", "50", schema_verdict::refused, "union"},
    {"fixed value", on::host, "version", "2", schema_verdict::taken},
    {"fixed value missed", on::host, "version", "3", schema_verdict::refused, "fixed"},
    {"free text", on::host, "note", "<any & text>", schema_verdict::taken},
    {"free text, empty", on::host, "note", "", schema_verdict::taken},
    {"free text, not UTF-8", on::host, "note", "a\xC3&", schema_verdict::refused, "UTF-8"},
    {"attribute not declared", on::host, "colour", "red", schema_verdict::undeclared_attribute,
     "attribute 'colour' is not declared for element 'host'"},
    {"element not known", on::unknown, "mode", "on", schema_verdict::unknown_element},
};

// Gives element names as the module file writes them, with h7 for the host; the closing return is
// reached only for a value outside the enum.
std::vector<std::string> path_of(on element)
{
    switch (element) {
    case on::root: return {"test_m"};
    case on::host: return {"test_m", "hosts", "h7"};
    case on::tag: return {"test_m", "hosts", "h7", "data", "tag"};
    case on::unknown: return {"test_m", "hosts", "h7", "extra"};
    }
    return {};
}

std::string escaped(const std::string& text)
{
    std::string out;
    // Encodes the value for the attribute's quotes, so texts such as <any & text> still leave a
    // file that parses.
    tixml::encode_string(text, out);
    return out;
}

// A valid file with the value written where the case puts it.
std::string file_with(const value_case& c)
{
    // Builds the attribute text once, with a leading space, for whichever element the case names.
    const std::string value = std::string(" ") + c.attribute + "=\"" + escaped(c.value) + "\"";
    auto at = [&](on element) { return c.element == element ? value : std::string(); };
    return "<test_m" + at(on::root) + "><hosts><h7" + at(on::host) + "><data><tag" + at(on::tag) +
           "/></data></h7></hosts></test_m>";
}

class SchemaValues : public testing::Test {
protected:
    void SetUp() override
    {
        xml_platform_init();
        // Keeps the full path for check_schema_value; the validator is given the bare name and the
        // folder instead.
        schema_ = folder_.write("test_m.xsd", value_schema);
    }

    temp_folder folder_;
    std::string schema_;
    // Parsed once per test and shared by every check in it.
    const std::vector<std::vector<std::string>> paths_ = parse_repeated_paths(repeated);
};

TEST_F(SchemaValues, VerdictsReadFromTheGrammarAgreeWithTheValidator)
{
    for (const value_case& c : value_cases) {
        SCOPED_TRACE(c.what);
        const schema_verdict verdict = check_schema_value(schema_, paths_, path_of(c.element), c.attribute, c.value);
        EXPECT_EQ(verdict.result, c.expected) << verdict.reason;
        EXPECT_NE(verdict.reason.find(c.reason_part), std::string::npos) << verdict.reason;
        // accepted is false only for a refused value or an undeclared attribute, so
        // unknown_element and no_schema still count as accepted.
        EXPECT_EQ(verdict.accepted(), verdict.result != schema_verdict::refused &&
                                          verdict.result != schema_verdict::undeclared_attribute);
        // file_with has no place for an unknown element, so only the direct check is made.
        if (c.element == on::unknown)
            continue;
        const std::string file = folder_.write("module.xml", file_with(c));
        std::vector<std::string> messages;
        // A file the parse cannot read through is no more held than one it reports.
        const bool ran = xml_preproc_c("test_m.xsd", file, repeated).validate(messages, folder_.path().string());
        // A validation that fails to run or reports anything must match a value the check does not
        // accept; the second message, when there is one, is printed on a mismatch.
        EXPECT_EQ(ran && messages.empty(), verdict.accepted()) << (messages.size() > 1 ? messages[1] : "");
    }
}

// The library builds a pattern's matcher on first use without a lock: checks
// on several threads, beside a validation of a file, each get a sound verdict.
TEST_F(SchemaValues, ChecksOnSeveralThreadsBesideAValidation)
{
    // value_cases[5] is the plain pattern case, so the file holds a valid ip on h7.
    const std::string file = folder_.write("module.xml", file_with(value_cases[5]));
    std::vector<std::thread> threads;
    // Keeps one counter per thread, so no two threads write the same int.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const bool good = i % 2 == 0;
                const schema_verdict verdict = check_schema_value(schema_, paths_, path_of(on::host), "ip",
                                                                  good ? "10.0.0." + std::to_string(i % 250) : "10.0");
                wrong[static_cast<std::size_t>(t)] += verdict.accepted() != good;
            }
        });
    std::vector<std::string> messages;
    // Runs on this thread while the checks run on the others.
    EXPECT_TRUE(xml_preproc_c("test_m.xsd", file, repeated).validate(messages, folder_.path().string()));
    EXPECT_TRUE(messages.empty());
    // The threads are joined before their counts are read.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(SchemaValues, AbsentSchemaJudgesNothing)
{
    const schema_verdict verdict =
        check_schema_value(folder_.file("none.xsd"), paths_, path_of(on::host), "load", "-1");
    EXPECT_EQ(verdict.result, schema_verdict::no_schema);
    EXPECT_TRUE(verdict.accepted());
}

TEST_F(SchemaValues, RepeatedPathsNameNumberedChildrenAsTheValidationDoes)
{
    const auto paths = parse_repeated_paths("iec_101_m.ports.port iec_101_m.ports.port.links.link");
    // port3 and link12 sit where the paths have port and link, so each takes the path's name; data
    // and tag below them keep theirs.
    EXPECT_EQ(schema_element_names({"iec_101_m", "ports", "port3", "links", "link12", "data", "tag"}, paths),
              (std::vector<std::string>{"iec_101_m", "ports", "port", "links", "link", "data", "tag"}));
    // Outside the paths nothing is renamed.
    EXPECT_EQ(schema_element_names({"iec_101_m", "log"}, paths), (std::vector<std::string>{"iec_101_m", "log"}));
    // A root other than the paths' root renames nothing, even under a child named ports.
    EXPECT_EQ(schema_element_names({"other", "ports", "p1"}, paths),
              (std::vector<std::string>{"other", "ports", "p1"}));
}

} // namespace
