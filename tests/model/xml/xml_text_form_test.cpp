/*
 * Tests the XML reader and printer through TiXmlDocument. A table of cases parses each string with
 * parse_memory, then either compares the printed tree with the expected text or checks the error
 * id and its message. Further tests cover error positions, which error is kept, deep nesting and
 * the byte order mark. Others cover round trips through files made in a temp_folder, failures to
 * open or save, and parse_fragment appending to an element. Each test builds its own documents, so
 * nothing is shared between tests except a temp folder within one test.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/xml/xml_node.h"
#include "model/xml/temp_folder.h"

namespace {

// Renders the whole document at depth 0, so top-level nodes start unindented and each nesting
// level adds four spaces, as the expected strings show. Lines end in LF here, while the file tests
// below show CR LF on disk.
std::string printed(const TiXmlDocument& document)
{
    std::string out;
    document.print(out, 0);
    return out;
}

// One table row. The name also becomes the gtest case name through the instantiation lambda, so it
// must be a unique identifier. printed is only compared when error_id is 0.
struct parse_case {
    const char* name;
    std::string input;
    int error_id; // 0: the parse succeeds
    std::string printed;
};

// One row per rule of the text form: what is read, and what is written back.
const parse_case parse_cases[] = {
    {"condensed_text", "<a>  x  \n  y  </a>", 0, "<a>x y</a>\n"},
    {"blank_content_gives_no_child", "<a>  \n \t </a>", 0, "<a />\n"},
    {"quoted_value_keeps_blanks", "<a v=\"  x  y  \"/>", 0, "<a v=\"  x  y  \" />\n"},
    {"single_quotes", "<a v='1'/>", 0, "<a v=\"1\" />\n"},
    {"unquoted_value_before_slash", "<a v=x/>", 0, "<a v=\"x\" />\n"},
    {"unquoted_value_with_quote", "<a v=x\"y/>", TIXML_ERROR_READING_ATTRIBUTES, ""},
    {"end_tag_case_differs", "<A></a>", TIXML_ERROR_READING_END_TAG, ""},
    {"end_tag_with_blank", "<a></a >", TIXML_ERROR_READING_END_TAG, ""},
    {"numeric_references", "<a>&#x41;&#66;</a>", 0, "<a>AB</a>\n"},
    {"hex_reference_bad_digit", "<a>&#x4G;</a>", TIXML_ERROR_READING_ELEMENT_VALUE, ""},
    {"reference_without_semicolon", "<a v=\"&#65\"/>", TIXML_ERROR_PARSING_ELEMENT, ""},
    {"named_references", "<a v=\"&lt;&gt;&amp;&apos;\">&quot;</a>", 0, "<a v=\"&lt;&gt;&amp;&apos;\">&quot;</a>\n"},
    {"lone_ampersand_is_kept", "<a v=\"a&b\"/>", 0, "<a v=\"a&amp;b\" />\n"},
    {"value_with_double_quote", "<a v='x\"y'/>", 0, "<a v='x&quot;y' />\n"},
    {"value_with_tab_and_line_feed", "<a v=\"\t&#10;\"/>", 0, "<a v=\"&#x09;&#x0A;\" />\n"},
    {"reference_typed_as_text_reads_back_as_typed", "<a v=\"&amp;#x41;\"/>", 0, "<a v=\"&amp;#x41;\" />\n"},
    {"unfinished_reference_typed_as_text", "<a v=\"A&amp;#x41\">&amp;#x</a>", 0,
     "<a v=\"A&amp;#x41\">&amp;#x</a>\n"},
    {"only_white_space", " \n\t ", TIXML_ERROR_DOCUMENT_EMPTY, ""},
    {"empty", "", TIXML_ERROR_DOCUMENT_EMPTY, ""},
    {"only_a_comment", "<!-- c -->", 0, "<!-- c -->\n"},
    {"text_before_the_first_tag", "x<a/>", TIXML_ERROR_DOCUMENT_EMPTY, ""},
    {"characters_after_the_root_are_dropped", "<a/>junk<b/>", 0, "<a />\n"},
    {"second_top_level_element_kept", "<a/><b/>", 0, "<a />\n<b />\n"},
    {"only_child_is_cdata", "<a><![CDATA[x<y & z]]></a>", 0, "<a>\n    <![CDATA[x<y & z]]>\n</a>\n"},
    {"declaration_with_version_only", "<?xml version=\"1.0\"?><a/>", 0, "<?xml version=\"1.0\" ?>\n<a />\n"},
    {"declaration_fields", "<?XML version='1.0' encoding=\"UTF-8\" standalone=\"yes\"?>\n<a/>", 0,
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<a />\n"},
    {"repeated_attribute", "<a x=\"1\" x=\"2\"><b/></a>", TIXML_ERROR_READING_ATTRIBUTES, ""},
    {"repeated_attribute_nested", "<a><b x=\"1\" X=\"3\" x=\"2\"/></a>", TIXML_ERROR_READING_ATTRIBUTES, ""},
    {"slash_not_closing", "<a / >", TIXML_ERROR_PARSING_EMPTY, ""},
    {"unknown_constructs", "<!DOCTYPE x>\n<a><?pi x?></a>", 0, "<!DOCTYPE x>\n<a>\n    <?pi x?>\n</a>\n"},
    {"name_starting_with_digit_is_unknown", "<1a/>", 0, "<1a/>\n"},
    {"content_ends_after_start_tag", "<a>", TIXML_ERROR_READING_ELEMENT_VALUE, ""},
    {"content_ends_after_text", "<a>text", TIXML_ERROR_READING_ELEMENT_VALUE, ""},
    {"content_ends_after_white_space", "<a>  ", TIXML_ERROR_READING_END_TAG, ""},
    {"start_tag_ends_after_value", "<a x=\"1\"", TIXML_ERROR_PARSING_ELEMENT, ""},
    {"start_tag_ends_after_equals", "<a x=", TIXML_ERROR_READING_ATTRIBUTES, ""},
    {"start_tag_ends_after_name", "<a", TIXML_ERROR_FAILED_TO_READ_ELEMENT_NAME, ""},
    {"attribute_without_equals", "<a x/>", TIXML_ERROR_READING_ATTRIBUTES, ""},
    {"quoted_value_not_closed", "<a x=\"1/>", TIXML_ERROR_PARSING_ELEMENT, ""},
    {"comment_not_closed_in_element", "<a><!-- x", TIXML_ERROR_READING_ELEMENT_VALUE, ""},
    {"comment_not_closed_at_top", "<a/><!-- x", 0, "<a />\n<!-- x-->\n"},
    {"mixed_content", "<a>x<b/>y</a>", 0, "<a>x\n    <b />y\n</a>\n"},
    {"number_beyond_21_bits_stores_nothing", "<?xml version=\"1.0\"?><a v=\"[&#x200000;]\"/>", 0,
     "<?xml version=\"1.0\" ?>\n<a v=\"[]\" />\n"},
    {"utf8_reference", "<?xml version=\"1.0\"?><a>&#xE9;</a>", 0, "<?xml version=\"1.0\" ?>\n<a>\xC3\xA9</a>\n"},
    {"reference_is_its_character_whatever_the_declaration",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>&#x1E9;</a>", 0,
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<a>\xC7\xA9</a>\n"},
    {"reference_above_ff_without_declaration", "<a v=\"&#x20AC;\">&#8364;&#x1F600;</a>", 0,
     "<a v=\"\xE2\x82\xAC\">\xE2\x82\xAC\xF0\x9F\x98\x80</a>\n"},
    {"number_beyond_unicode_stores_nothing", "<a v=\"[&#x110000;]\"/>", 0, "<a v=\"[]\" />\n"},
    {"stray_lead_byte_leaves_the_ampersand", "<?xml version=\"1.0\"?><a v=\"\xC3&amp;\">\xE2&lt;</a>", 0,
     "<?xml version=\"1.0\" ?>\n<a v=\"\xC3&amp;\">\xE2&lt;</a>\n"},
    {"stray_lead_byte_before_end_tag", "<?xml version=\"1.0\"?><a>\xF0</a>", 0,
     "<?xml version=\"1.0\" ?>\n<a>\xF0</a>\n"},
    {"blanks_the_reader_would_condense_are_references", "<a>&#32;x&#32;&#32;y&#32;</a>", 0,
     "<a>&#x20;x &#x20;y&#x20;</a>\n"},
    {"leading_byte_order_mark_in_text_is_a_reference", "<?xml version=\"1.0\"?><a><b/>&#xFEFF;x</a>", 0,
     "<?xml version=\"1.0\" ?>\n<a>\n    <b />&#xFEFF;x\n</a>\n"},
    {"skipped_characters_inside_text_are_references", "<a>x&#xFFFE;y &#xFEFF;z&#xFFFF;</a>", 0,
     "<a>x&#xFFFE;y &#xFEFF;z&#xFFFF;</a>\n"},
    {"declaration_fields_are_escaped", "<?xml version='1\"0' encoding=\"&lt;\"?><a/>", 0,
     "<?xml version=\"1&quot;0\" encoding=\"&lt;\" ?>\n<a />\n"},
    {"doctype_with_internal_subset_read_whole",
     "<!DOCTYPE m [\n<!ELEMENT m (h)>\n<!ATTLIST m a CDATA '>]'>\n<!-- ] > -->\n]>\n<m><h/></m>", 0,
     "<!DOCTYPE m [\n<!ELEMENT m (h)>\n<!ATTLIST m a CDATA '>]'>\n<!-- ] > -->\n]>\n<m>\n    <h />\n</m>\n"},
    {"doctype_subset_never_closed", "<!DOCTYPE m [ <!ELEMENT m ANY>\n<m/>", TIXML_ERROR_PARSING_UNKNOWN, ""},
    {"doctype_literal_never_closed", "<!DOCTYPE m SYSTEM \"m.dtd>\n<m/>", TIXML_ERROR_PARSING_UNKNOWN, ""},
    {"crlf_and_cr_become_line_feeds", "<a>\r\n<!--x\r\ry-->\r\n</a>", 0, "<a>\n    <!--x\n\ny-->\n</a>\n"},
};

// Empty fixture; it only carries the parse_case parameter type into TEST_P.
class ParseCase : public testing::TestWithParam<parse_case> {};

TEST_P(ParseCase, ReadsAndPrintsBackOrNamesItsError)
{
    // On success, ASSERT_TRUE stops the case before the print comparison, so a failed parse
    // reports its error_text instead of a misleading diff.
    const parse_case& c = GetParam();
    TiXmlDocument document;
    // The length is passed explicitly, so the empty row parses zero bytes.
    bool ok = document.parse_memory(c.input.c_str(), c.input.size());
    if (c.error_id == 0) {
        ASSERT_TRUE(ok) << document.error_text();
        EXPECT_FALSE(document.has_error());
        EXPECT_EQ(printed(document), c.printed);
    } else {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(document.has_error());
        EXPECT_EQ(document.error_id(), c.error_id) << document.error_text();
        // The stored message must be exactly tixml_error_text of the id, tying the document's text
        // to the shared table of messages.
        EXPECT_EQ(document.error_text(), tixml_error_text(c.error_id));
    }
}

// Turns each row's name into the test name, e.g. the first row runs as
// TextForm/ParseCase.ReadsAndPrintsBackOrNamesItsError/condensed_text.
INSTANTIATE_TEST_SUITE_P(TextForm, ParseCase, testing::ValuesIn(parse_cases),
                         [](const testing::TestParamInfo<parse_case>& info) { return std::string(info.param.name); });

// Removing an element leaves its neighbouring texts side by side; they read
// back as one text, which must print as they did.
TEST(TextForm, TextsLeftSideBySidePrintAsTheyReadBack)
{
    TiXmlDocument document;
    // The children of a are text x, element b, text &#xFFFE;y, element c and text " z". Removing b
    // and c leaves three texts next to each other.
    const std::string input = "<a>x<b/>&#xFFFE;y<c/> z</a>";
    ASSERT_TRUE(document.parse_memory(input.c_str(), input.size()));
    TiXmlElement* root = document.first_child_element();
    ASSERT_TRUE(root);
    // The first call removes b. After that c is the first child element, so the second call
    // removes c.
    ASSERT_TRUE(root->remove_child(root->first_child_element()));
    ASSERT_TRUE(root->remove_child(root->first_child_element()));
    const std::string first = printed(document);
    TiXmlDocument again;
    ASSERT_TRUE(again.parse_memory(first.c_str(), first.size()));
    // The reparse sees the adjacent texts as a single text. The check is that printing that text
    // gives the same output as printing the three separate ones.
    EXPECT_EQ(printed(again), first);
}

TEST(TextForm, ErrorTextsFollowTheirIds)
{
    EXPECT_STREQ(tixml_error_text(0), "No error");
    EXPECT_STREQ(tixml_error_text(TIXML_ERROR_OPENING_FILE), "Failed to open file");
    EXPECT_STREQ(tixml_error_text(TIXML_ERROR_READING_END_TAG), "Error reading end tag.");
    EXPECT_STREQ(tixml_error_text(TIXML_ERROR_DOCUMENT_EMPTY), "Error document empty.");
    EXPECT_STREQ(tixml_error_text(TIXML_ERROR_DOCUMENT_TOP_ONLY),
                 "Error when TiXmlDocument added to document, because TiXmlDocument can only be at the root.");
    // An id outside the known set yields an empty string rather than failing.
    EXPECT_STREQ(tixml_error_text(99), "");
}

TEST(TextForm, FirstErrorWinsAndNodesReadSoFarStay)
{
    TiXmlDocument document;
    // The repeated attribute fails first; the enclosing element's own failure does not replace it.
    EXPECT_FALSE(document.parse_memory("<a><b/><c x=\"1\" x=\"2\"/></a>", 100));
    EXPECT_EQ(document.error_id(), TIXML_ERROR_READING_ATTRIBUTES);
    TiXmlElement* root = document.first_child_element();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->first_child_element(), nullptr);
    EXPECT_EQ(root->first_child_element()->value_string(), "b");
    // Nodes read before the failure stay in the tree: b is complete, and c is still appended as
    // the last child of a.
    EXPECT_EQ(root->last_child()->as_element()->value_string(), "c");
}

TEST(TextForm, PositionsAreRowAndColumnFromZero)
{
    TiXmlDocument document;
    // Positions count rows and columns from zero. b is on row 1; the tab moves the column to 4, so
    // b's '<' is at column 4 and its attribute name x, three characters on, is at column 7.
    ASSERT_TRUE(document.parse_memory("<a>\n\t<b x=\"1\"/>\n</a>", 100));
    TiXmlElement* b = document.first_child_element()->first_child_element();
    EXPECT_EQ(b->row(), 1);
    EXPECT_EQ(b->column(), 4);
    EXPECT_EQ(b->first_attribute()->row(), 1);
    EXPECT_EQ(b->first_attribute()->column(), 7);

    // In the line "  <b></c>", the two blanks put '<b' at column 2 and '>' at 4. The mismatched
    // end tag "</c>" begins at column 5, which is where the error is reported.
    EXPECT_FALSE(document.parse_memory("<a>\n  <b></c>\n</a>", 100));
    EXPECT_EQ(document.error_id(), TIXML_ERROR_READING_END_TAG);
    EXPECT_EQ(document.error_row(), 1);
    EXPECT_EQ(document.error_column(), 5);
}

TEST(TextForm, DeepNestingFailsInsteadOfExhaustingTheStack)
{
    std::string text;
    // 100000 start tags are never closed. The test only checks that the call returns false with
    // the same id as the content_ends_after_start_tag row.
    for (int i = 0; i < 100000; ++i)
        text += "<a>";
    TiXmlDocument document;
    EXPECT_FALSE(document.parse_memory(text.c_str(), text.size()));
    EXPECT_EQ(document.error_id(), TIXML_ERROR_READING_ELEMENT_VALUE);
}

TEST(TextForm, ByteOrderMarkIsKeptOnSave)
{
    temp_folder folder;
    // The input starts with the UTF-8 byte order mark and ends in CR LF. The saved bytes must
    // match exactly, mark and line end included.
    const std::string bytes = "\xEF\xBB\xBF<a>\xC3\xA9</a>\r\n";
    std::string path = folder.write("bom.xml", bytes);
    TiXmlDocument document;
    ASSERT_TRUE(document.load_file(path));
    EXPECT_TRUE(document.write_bom());
    std::string out = folder.file("out.xml");
    ASSERT_TRUE(document.save_file(out));
    EXPECT_EQ(read_file_bytes(out), bytes);

    // A later text without the mark is saved without it.
    ASSERT_TRUE(document.parse_memory("<a/>", 4));
    EXPECT_FALSE(document.write_bom());
}

TEST(TextForm, ModuleFileWithTagsRoundTrips)
{
    temp_folder folder;
    // A hand-written file with a comment, an empty attribute value and a single-quoted value
    // holding escaped double quotes. As the value_with_double_quote row shows, the printer chooses
    // single quotes when a value holds a double quote, which lets this file print back byte for
    // byte.
    const std::string bytes =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
        "<!-- written by hand -->\r\n"
        "<modbus_tcp_s>\r\n"
        "    <options port=\"502\" trusted_ip=\"\" />\r\n"
        "    <data>\r\n"
        "        <tag addr=\"101\" name=\"Pump &amp; valve &lt;1&gt;\" type=\"uint16\" />\r\n"
        "        <tag addr=\"102\" name='say &quot;hi&quot;' type=\"float\" />\r\n"
        "        <note>free text</note>\r\n"
        "    </data>\r\n"
        "</modbus_tcp_s>\r\n";
    TiXmlDocument document;
    ASSERT_TRUE(document.load_file(folder.write("m.xml", bytes)));
    // After load_file the document's value is the path it was loaded from. folder.write returns
    // the same path that folder.file gives for that name.
    EXPECT_EQ(document.value_string(), folder.file("m.xml"));
    EXPECT_EQ(document.file_text(), bytes);
}

// Values far longer than any buffer the reader keeps, with and without
// references, read from a file with CR LF line ends and written back byte for
// byte; lone CRs read as a text in memory reads them.
TEST(TextForm, LongValuesRoundTripFromAFile)
{
    temp_folder folder;
    std::string plain;
    // Repeats an 18-character unit until the string has at least 200000 characters. 11112 repeats
    // give 200016 characters.
    while (plain.size() < 200000)
        plain += "10.0.0.1,10.0.0.2;";
    const std::string bytes = "<iec_104_s>\r\n    <options trusted_ip=\"" + plain + "\" ports=\"" + plain + "&amp;" + plain +
                              "\" />\r\n</iec_104_s>\r\n";
    TiXmlDocument document;
    ASSERT_TRUE(document.load_file(folder.write("m.xml", bytes)));
    const TiXmlElement* options = document.first_child_element()->first_child_element();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->find_attribute("trusted_ip")->value_string(), plain);
    // The &amp; between the two halves reads as a single '&' and is written back as &amp;.
    EXPECT_EQ(options->find_attribute("ports")->value_string(), plain + "&" + plain);
    EXPECT_EQ(document.file_text(), bytes);

    // Holds lone CRs, CR CR LF and a final CR. The file load must end up with the same text as the
    // memory parse, which turns CR and CR LF into LF as the crlf table row shows.
    const std::string lone = "<a>\r<!--x\r\r\ny\r-->\r\n<b v=\"1\"/>\r</a>\r";
    TiXmlDocument from_memory;
    ASSERT_TRUE(from_memory.parse_memory(lone.data(), lone.size()));
    ASSERT_TRUE(document.load_file(folder.write("lone.xml", lone)));
    EXPECT_EQ(document.file_text(), from_memory.file_text());
}

// What a user may type as a name or value: every one is saved, in the module
// file and in a tag data file, so that it reads back unchanged.
TEST(TextForm, TypedValuesReadBackUnchanged)
{
    // Values chosen to stress escaping. They include text that looks like a finished or unfinished
    // reference, all the markup characters, leading and trailing blanks and line ends (which the
    // reader would condense in text), multibyte text, stray lead bytes, an embedded NUL kept by
    // the explicit length 10, and a very long value ending in a partial reference.
    const std::string values[] = {
        "",
        "A&#x41",
        "&#x41;",
        "&#x;",
        "&#65;",
        "&amp;",
        "a<b>c\"d'e&f",
        "my host",
        "\t\r\n leading and trailing \t",
        "Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
        "\xC3&amp;",
        "\xF0\xE2&<",
        std::string("nul\0inside", 10),
        std::string(100000, 'x') + "&#x",
    };
    temp_folder folder;
    for (const std::string& value : values) {
        SCOPED_TRACE(value.substr(0, 40));
        TiXmlDocument document;
        TiXmlNode* root = document.append_child(new TiXmlElement("m"));
        TiXmlElement* tag = root->append_child(new TiXmlElement("tag"))->as_element();
        tag->set_attribute("name", value);
        // The added single quote means any value that already holds a double quote now holds both
        // quote kinds, so whichever quote the printer picks must be escaped inside the value.
        tag->set_attribute("other", value + "'");

        TiXmlDocument again;
        // The round trip goes through a real file, so CR LF line ends and file decoding are part
        // of what is checked.
        ASSERT_TRUE(again.load_file(folder.write("m.xml", document.file_text()))) << again.error_text();
        const TiXmlElement* read = again.first_child_element()->first_child_element();
        EXPECT_EQ(read->find_attribute("name")->value_string(), value);
        EXPECT_EQ(read->find_attribute("other")->value_string(), value + "'");
        // Printing the reread document must give the same text as the first print, so the output
        // is stable.
        EXPECT_EQ(again.file_text(), document.file_text());

        // Writes only the tag element, with no declaration, as a separate tag data file. That file
        // must read back the same value too.
        ASSERT_TRUE(print_node_to_file(*tag, folder.file("tags.xml")));
        TiXmlDocument data;
        ASSERT_TRUE(data.load_file(folder.file("tags.xml"))) << data.error_text();
        EXPECT_EQ(data.first_child_element()->find_attribute("name")->value_string(), value);
    }
}

TEST(TextForm, FileFailuresAreReported)
{
    temp_folder folder;
    struct file_case {
        std::string path;
        // opened tells an open failure apart from a file that opened but failed to parse.
        bool opened;
        int error_id;
    };
    const file_case cases[] = {
        {folder.file("missing.xml"), false, TIXML_ERROR_OPENING_FILE},
        {folder.write("empty.xml", ""), true, TIXML_ERROR_DOCUMENT_EMPTY},
        {folder.write("blank.xml", "  \r\n "), true, TIXML_ERROR_DOCUMENT_EMPTY},
        {folder.write("binary.xml", std::string("<a\x00\x01\xff>", 6)), true, TIXML_ERROR_FAILED_TO_READ_ELEMENT_NAME},
        {folder.write("truncated.xml", "<a><b x=\"1\"/>"), true, TIXML_ERROR_READING_ELEMENT_VALUE},
        {folder.path().string(), false, TIXML_ERROR_OPENING_FILE},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.path);
        TiXmlDocument document;
        EXPECT_FALSE(document.load_file(c.path));
        EXPECT_EQ(document.opened(), c.opened);
        EXPECT_EQ(document.error_id(), c.error_id);
    }
}

TEST(TextForm, SavingToAnUnwritablePathAnswersFalse)
{
    TiXmlDocument document;
    ASSERT_TRUE(document.parse_memory("<a/>", 4));
    EXPECT_FALSE(document.save_file("/nonexistent-folder/x.xml"));
    // print_node_to_file reports the failure in the same way, by returning false.
    EXPECT_FALSE(print_node_to_file(*document.first_child(), "/nonexistent-folder/x.xml"));
}

TEST(TextForm, NodePrintedToFileHasNoFinalLineBreak)
{
    temp_folder folder;
    TiXmlDocument document;
    ASSERT_TRUE(document.parse_memory("<data><tag addr=\"1\"/><tag addr=\"2\"/></data>", 100));
    std::string path = folder.file("tags.xml");
    ASSERT_TRUE(print_node_to_file(*document.first_child(), path));
    // Lines inside the file end in CR LF but nothing follows the closing tag. The save_file output
    // in the byte order mark test, by contrast, ends with CR LF.
    EXPECT_EQ(read_file_bytes(path), "<data>\r\n    <tag addr=\"1\" />\r\n    <tag addr=\"2\" />\r\n</data>");
}

TEST(TextForm, FragmentIsAppendedEvenWhenItFails)
{
    TiXmlDocument document;
    ASSERT_TRUE(document.parse_memory("<m><data/></m>", 100));
    TiXmlElement* data = document.first_child_element()->first_child_element();
    // Leading blanks are skipped and only the first element is appended. The <ignored/> after it
    // is not added, so tag is data's only child.
    TiXmlNode* tag = parse_fragment(*data, "  <tag addr=\"7\"/>\n<ignored/>");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(data->first_child(), tag);
    EXPECT_EQ(data->last_child(), tag);
    EXPECT_FALSE(document.has_error());

    // An unfinished start tag is still appended and returned, and its error is recorded on the
    // owning document.
    TiXmlNode* broken = parse_fragment(*data, "<tag addr=\"8\"");
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(data->last_child(), broken);
    EXPECT_TRUE(document.has_error());
    // Text with no tag appends nothing and returns nullptr.
    EXPECT_EQ(parse_fragment(*data, "no tag here"), nullptr);
}

} // namespace
