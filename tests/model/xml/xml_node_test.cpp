/*
 * Checks the document model through its public calls: attribute numbers and their text, values on
 * either side of the in-place storage limit, names shared between attributes, the nesting limit
 * enforced while reading, and the rules for adding, removing, finding and cloning nodes. The typed
 * attribute is driven through the plain attribute interface to show that each kind of value keeps
 * its own storage. Most tests build a tree, then compare what print gives, starting at indent
 * level 0, against an exact string. The last test parses two large trees side by side and expects
 * the pool to hand back all of its pages once both are gone.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/xml/ini_attribute.h"
#include "model/xml/xml_node.h"

namespace {

std::string printed(const TiXmlNode& node)
{
    std::string out;
    node.print(out, 0);
    return out;
}

TEST(DocumentModel, AttributeNumbers)
{
    struct number_case {
        const char* value;
        int int_value;
        int query_result;
        int queried;
    };
    // Text that has no number gives query_int result 2 and leaves out at -1. "12abc" reads its
    // leading digits, " -5" skips the blank, and "99999999999" stops at 2147483647 for both
    // int_value and query_int.
    const number_case cases[] = {
        {"", 0, 2, -1}, {"12abc", 12, 0, 12}, {"abc", 0, 2, -1}, {" -5", -5, 0, -5}, {"99999999999", 2147483647, 0, 2147483647},
    };
    for (const number_case& c : cases) {
        SCOPED_TRACE(c.value);
        TiXmlAttribute attribute("a", c.value);
        EXPECT_EQ(attribute.int_value(), c.int_value);
        int out = -1;
        EXPECT_EQ(attribute.query_int(&out), c.query_result);
        EXPECT_EQ(out, c.queried);
    }
    TiXmlAttribute attribute;
    attribute.set_double_value(2.5);
    EXPECT_STREQ(attribute.value_text(), "2.500000");
    EXPECT_DOUBLE_EQ(attribute.double_value(), 2.5);
    attribute.set_int_value(-7);
    EXPECT_STREQ(attribute.value_text(), "-7");
    // Large numbers are written in full rather than overflowing a buffer.
    attribute.set_double_value(1e300);
    // 1e300 is written in full with six decimals: 301 digits, then "." and six zeros, giving 308
    // bytes.
    EXPECT_EQ(attribute.value_ref().size(), 301u + 7u);
}

// Values are held in place up to six bytes and on the heap beyond; names are
// shared between attributes. Both must read and write back exactly.
TEST(DocumentModel, AttributeValuesAndNamesReadBackAcrossStorageSizes)
{
    // "", "a" and "uint16" (0, 1 and 6 bytes) sit within the six-byte in-place size, and "1234567"
    // (7 bytes) goes past it. The rest cover a zero byte, characters that must be escaped,
    // multi-byte text and a 100000-byte value.
    const std::string values[] = {
        "", "a", "uint16", "1234567", std::string("a\0b", 3), "<&\"'>", "\xc3\xa9t\xc3\xa9", std::string(100000, 'x'),
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value.size());
        TiXmlDocument document;
        auto* element = static_cast<TiXmlElement*>(document.append_child(new TiXmlElement("e")));
        TiXmlAttribute* attribute = element->set_attribute("name", value);
        EXPECT_EQ(attribute->value_ref(), value);
        EXPECT_EQ(attribute->value_string(), value);
        // Replaced by a text of its own, whichever the storage on either side.
        const std::size_t from = value.empty() ? 0 : 1;
        // Dropping the first byte takes a 7-byte value down to 6, which crosses from the heap to
        // in-place storage. substr hands the setter a new string, so the setter never reads from
        // the storage it is rewriting.
        attribute->set_value_string(attribute->value_ref().substr(from));
        EXPECT_EQ(attribute->value_ref(), value.substr(from));
        attribute->set_value_string(value);
        if (value.find('\0') != std::string::npos)
            continue; // a zero byte is not written as text
        TiXmlDocument read;
        const std::string text = document.file_text();
        ASSERT_TRUE(read.parse_memory(text.c_str(), text.size())) << read.error_text();
        EXPECT_EQ(read.first_child_element()->find_attribute("name")->value_ref(), value);
    }
    TiXmlElement a("a");
    TiXmlElement b("b");
    a.set_attribute("shared", "1");
    b.set_attribute("shared", "2");
    // Equal addresses show that the name is stored once and shared by both attributes.
    EXPECT_EQ(&a.first_attribute()->name_string(), &b.first_attribute()->name_string());
    // Renaming one attribute gives it a name of its own and leaves b's shared name untouched.
    a.first_attribute()->set_name("other");
    EXPECT_EQ(a.first_attribute()->name_string(), "other");
    EXPECT_EQ(b.first_attribute()->name_string(), "shared");
}

// A file nested deeper than the limit is refused as it is read, an empty
// innermost element as much as one with content.
TEST(DocumentModel, NestingPastTheLimitIsRefused)
{
    struct nesting_case {
        int levels;
        const char* innermost;
        bool read;
    };
    // Exactly xml_nesting_limit levels read; one more fails with
    // TIXML_ERROR_READING_ELEMENT_VALUE, whether the innermost element is empty or holds text.
    const nesting_case cases[] = {
        {xml_nesting_limit, "<a/>", true},       {xml_nesting_limit, "<a>x</a>", true},
        {xml_nesting_limit + 1, "<a/>", false},  {xml_nesting_limit + 1, "<a>x</a>", false},
        {100000, "<a/>", false},
    };
    for (const nesting_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.levels) + c.innermost);
        std::string text;
        // levels - 1 wrappers go around the innermost element, so the total depth equals levels;
        // levels 3 gives "<a><a><a/></a></a>".
        for (int level = 1; level < c.levels; ++level)
            text += "<a>";
        text += c.innermost;
        for (int level = 1; level < c.levels; ++level)
            text += "</a>";
        TiXmlDocument document;
        EXPECT_EQ(document.parse_memory(text.data(), text.size()), c.read);
        EXPECT_EQ(document.error_id(), c.read ? TIXML_NO_ERROR : TIXML_ERROR_READING_ELEMENT_VALUE);
    }
}

TEST(DocumentModel, AddingADocumentAsAChildIsRefused)
{
    TiXmlDocument document;
    ASSERT_TRUE(document.parse_memory("<a/>", 4));
    TiXmlElement* root = document.first_child_element();
    // The refusal is recorded on the owning document, and the element gains no child.
    EXPECT_EQ(root->append_child(new TiXmlDocument()), nullptr); // destroyed; LeakSanitizer checks
    EXPECT_EQ(document.error_id(), TIXML_ERROR_DOCUMENT_TOP_ONLY);
    EXPECT_EQ(document.error_text(), tixml_error_text(TIXML_ERROR_DOCUMENT_TOP_ONLY));
    EXPECT_EQ(root->first_child(), nullptr);

    // A second error leaves the first in place.
    TiXmlDocument other;
    // append_copy refuses a document as well, and set_error does not overwrite the error already
    // held. Only clear_error empties the error id and the error text.
    EXPECT_EQ(root->append_copy(other), nullptr);
    document.set_error(TIXML_ERROR_PARSING_COMMENT, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    EXPECT_EQ(document.error_id(), TIXML_ERROR_DOCUMENT_TOP_ONLY);
    document.clear_error();
    EXPECT_FALSE(document.has_error());
    EXPECT_EQ(document.error_text(), "");
}

TEST(DocumentModel, RemoveChildOnlyRemovesOwnChildren)
{
    TiXmlDocument document;
    ASSERT_TRUE(document.parse_memory("<a><b/><c><d/></c><e/></a>", 100));
    TiXmlElement* a = document.first_child_element();
    TiXmlElement* c = a->first_child_element()->next_sibling_element();
    TiXmlElement* d = c->first_child_element();
    // d is a grandchild of a, not a child, so it is refused and the tree prints unchanged, with
    // four spaces of indent per level.
    EXPECT_FALSE(a->remove_child(d));
    EXPECT_EQ(printed(*a), "<a>\n    <b />\n    <c>\n        <d />\n    </c>\n    <e />\n</a>");
    EXPECT_TRUE(a->remove_child(c));
    EXPECT_EQ(printed(*a), "<a>\n    <b />\n    <e />\n</a>");
    EXPECT_TRUE(a->remove_child(a->first_child()));
    EXPECT_TRUE(a->remove_child(a->last_child()));
    // With its last child gone, a prints in the self-closing form.
    EXPECT_EQ(printed(*a), "<a />");
}

TEST(DocumentModel, EmptyAttributeDoesNotHideLaterOnes)
{
    TiXmlElement element("e");
    element.set_attribute("x", "1");
    // An attribute with an empty name prints as =""; find_attribute and the next_attribute chain
    // must both go past it, so y is found and the count is 3.
    element.set_attribute("", "");
    element.set_attribute("y", "2");
    EXPECT_EQ(printed(element), "<e x=\"1\" =\"\" y=\"2\" />");
    ASSERT_NE(element.find_attribute("y"), nullptr);
    int count = 0;
    for (TiXmlAttribute* a = element.first_attribute(); a; a = a->next_attribute())
        ++count;
    EXPECT_EQ(count, 3);
}

TEST(DocumentModel, SetAttributeReplacesThroughTheVirtualSetter)
{
    TiXmlElement element("e");
    TiXmlAttribute* level = element.set_attribute(std::string("level"), std::string("info"));
    // Setting a name that already exists returns the same attribute with its value replaced, not a
    // second attribute.
    EXPECT_EQ(element.set_attribute(std::string("level"), std::string("debug")), level);
    EXPECT_STREQ(level->value_text(), "debug");
    EXPECT_EQ(element.find_attribute("Level"), nullptr); // names compare exactly
    EXPECT_EQ(element.find_or_create_attribute("mode")->value_ref(), "");
    int out = -1;
    // A missing attribute gives null and sets out to 0. "42x" returns its text as stored and sets
    // out to the leading 42.
    EXPECT_EQ(element.attribute_int("missing", &out), nullptr);
    EXPECT_EQ(out, 0);
    element.set_attribute("n", "42x");
    EXPECT_STREQ(element.attribute_int("n", &out), "42x");
    EXPECT_EQ(out, 42);
}

TEST(DocumentModel, CloneCopiesTheSubtreeButNotPositions)
{
    TiXmlDocument document;
    ASSERT_TRUE(document.parse_memory("<?xml version=\"1.0\"?><!--c--><a x=\"1\"><b>t</b><![CDATA[z]]></a>", 100));
    // clone hands back a tree that the caller deletes. It prints the same as the source, but row
    // is -1 on the copy against 0 on the parsed root, so positions are not copied.
    TiXmlNode* copy = document.clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(printed(*copy), printed(document));
    TiXmlElement* a = copy->first_child_element();
    EXPECT_EQ(a->row(), -1);
    EXPECT_EQ(document.first_child_element()->row(), 0);
    delete copy;

    TiXmlElement target("t");
    // append_copy copies the element into another tree and leaves the source in place.
    ASSERT_NE(target.append_copy(*document.first_child_element()), nullptr);
    EXPECT_EQ(printed(*target.first_child()), printed(*document.first_child_element()));
}

TEST(TypedAttribute, ValuesFollowTheirType)
{
    ini_attribute_c attribute;
    EXPECT_EQ(attribute.value_type(), ini_none);
    EXPECT_STREQ(attribute.value_text(), "");

    attribute.set_int_value(30);
    EXPECT_STREQ(attribute.value_text(), "30");
    EXPECT_EQ(attribute.int_value(), 30);
    // An int setting answers value_text from its own number and leaves the base value_ref empty.
    EXPECT_EQ(attribute.value_ref(), "");

    TiXmlAttribute& base = attribute; // edited through the plain attribute interface
    // Text set through the base reference switches the type to ini_text. int_value still answers
    // 30, because each kind of value has separate storage.
    base.set_value_text("info");
    EXPECT_EQ(attribute.value_type(), ini_text);
    EXPECT_STREQ(base.value_text(), "info");
    EXPECT_EQ(base.int_value(), 30);
    EXPECT_STREQ(attribute.string_value(), "info");

    base.set_double_value(1.5);
    EXPECT_STREQ(base.value_text(), "1.500000");
    EXPECT_DOUBLE_EQ(base.double_value(), 1.5);

    // set_value reached through TiXmlBase also becomes ini text: value_ref reads "text" while the
    // inherited value string stays empty.
    static_cast<TiXmlBase&>(attribute).set_value("text");
    EXPECT_EQ(attribute.value_type(), ini_text);
    EXPECT_EQ(base.value_ref(), "text");
    EXPECT_EQ(attribute.value_string(), ""); // the inherited value string is never written
}

TEST(TypedAttribute, EachSettingKeepsItsOwnText)
{
    ini_attribute_c a;
    ini_attribute_c b;
    a.set_int_value(1);
    b.set_int_value(2);
    // text_a is taken before b builds its own text and must still read "1", so each attribute's
    // text lives in its own storage and not in a shared buffer.
    const char* text_a = a.value_text();
    b.value_text();
    EXPECT_STREQ(text_a, "1");
}

} // namespace

namespace {

// Large trees come from the pool's biggest blocks; two documents alive at once,
// one closed while the other is still read, and a reload after the last close
// (the pool gives everything back then) must all print what was parsed.
TEST(DocumentModel, LargeTreesSurviveThePoolsGrowthAndRelease)
{
    // 60000 tags, each with three attributes and an escaped ampersand, make trees big enough to
    // need the pool's largest blocks.
    std::string text = "<root>";
    for (int i = 0; i < 60000; ++i)
        text += "<tag addr=\"" + std::to_string(i) + "\" name=\"n&amp;" + std::to_string(i) + "\" t=\"x\"/>";
    text += "</root>";
    // The second round runs after the pool has released everything, so it checks that the pool can
    // grow again from empty.
    for (int round = 0; round < 2; ++round) {
        auto first = std::make_unique<TiXmlDocument>();
        ASSERT_TRUE(first->parse_memory(text.c_str(), text.size()));
        auto second = std::make_unique<TiXmlDocument>();
        ASSERT_TRUE(second->parse_memory(text.c_str(), text.size()));
        const std::string printed_first = printed(*first);
        // first is freed before second is printed, so releasing one tree must not disturb the
        // storage of another tree that is still alive.
        first.reset();
        EXPECT_EQ(printed(*second), printed_first);
        EXPECT_NE(printed_first.find("name=\"n&amp;59999\""), std::string::npos);
        second.reset();
        // pool_mapped_bytes must return to 0 once the last document of the round is destroyed.
        EXPECT_EQ(TiXmlBase::pool_mapped_bytes(), 0u) << "closing the last tree gives the pool's pages back";
    }
}

} // namespace
