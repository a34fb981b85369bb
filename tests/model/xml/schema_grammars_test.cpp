/*
 * Checks the cache of parsed schema grammars that borrow_schema_grammar lends out, and the
 * validation by xml_preproc_c that uses it. A borrowed grammar is held by one handle at a time and
 * goes back to the cache when the handle is reset. It is parsed anew once its file changes. The
 * last test reads which attributes a grammar marks as free text, over one schema text with and
 * without an identity constraint.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "model/xml/schema_grammars.h"
#include "model/xml/temp_folder.h"
#include "model/xml/xml_preproc.h"

namespace {

const char* const small_schema = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                 "<xs:element name=\"test_m\"/></xs:schema>";

class SchemaGrammars : public testing::Test {
protected:
    // Runs before each test, ahead of any borrow or validation in it.
    void SetUp() override { xml_platform_init(); }
    // Each test gets a new folder, so schema files written by one test never meet another.
    temp_folder folder;
};

TEST_F(SchemaGrammars, LentToOneHolderAtATimeAndReusedOnceGivenBack)
{
    const std::string path = folder.write("test_m.xsd", small_schema);
    auto first = borrow_schema_grammar(path);
    // A null pool goes with parse messages, as the last test prints them; here the small schema
    // must parse.
    ASSERT_NE(first->pool, nullptr);
    const schema_grammar* const first_grammar = first.get();
    auto second = borrow_schema_grammar(path);
    ASSERT_NE(second->pool, nullptr);
    // While the first handle lives, its grammar is not lent again, so the second borrow gets
    // another object for the same path.
    EXPECT_NE(second.get(), first_grammar);

    // Resetting gives the first grammar back, and the next borrow of the unchanged file gets that
    // same object.
    first.reset();
    auto again = borrow_schema_grammar(path);
    EXPECT_EQ(again.get(), first_grammar);
}

TEST_F(SchemaGrammars, AChangedSchemaIsParsedAgain)
{
    folder.write("test_m.xsd", small_schema);
    const std::string module = folder.write("m.xml", "<test_m><child/></test_m>");
    // The schema is named relative to the folder passed to validate, and the empty third argument
    // gives no repeated paths.
    xml_preproc_c validator("test_m.xsd", module, "");
    std::vector<std::string> messages;
    ASSERT_TRUE(validator.validate(messages, folder.path().string()));
    // The first schema gives test_m no type, so its child is accepted.
    EXPECT_TRUE(messages.empty());

    // Held across the change: given back later, it must not be lent again.
    auto old = borrow_schema_grammar(folder.file("test_m.xsd"));
    // The new schema gives test_m an empty complex type, so the same child must now be refused.
    folder.write("test_m.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                               "<xs:element name=\"test_m\"><xs:complexType/></xs:element></xs:schema>");
    // The second pass runs after the grammar borrowed before the change has been given back; both
    // passes must still refuse the child.
    for (int check = 0; check < 2; ++check) {
        ASSERT_TRUE(validator.validate(messages, folder.path().string()));
        EXPECT_FALSE(messages.empty()) << check;
        old.reset();
    }
}

TEST_F(SchemaGrammars, ABrokenSchemaIsReportedAndNothingValidated)
{
    folder.write("test_m.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element");
    const std::string module = folder.write("m.xml", "<test_m/>");
    xml_preproc_c validator("test_m.xsd", module, "");
    std::vector<std::string> messages;
    EXPECT_FALSE(validator.validate(messages, folder.path().string()));
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Fatal Error " + folder.file("test_m.xsd") + " line 1, col ", 0), 0u) << messages[0];
}

// Only a value that any text may fill can be read in part: an attribute is
// free when every declaration of its name, global, named or local, types it
// as xs:string itself, with no fixed value, and no identity constraint reads
// values.
TEST_F(SchemaGrammars, FreeTextAttributesAreThoseAnyTextMayFill)
{
    const std::string types =
        "<xs:simpleType name=\"lower\"><xs:restriction base=\"xs:string\"><xs:pattern value=\"[a-z]*\"/>"
        "</xs:restriction></xs:simpleType>"
        "<xs:simpleType name=\"plain\"><xs:restriction base=\"xs:string\"/></xs:simpleType>"
        "<xs:attribute name=\"global\" type=\"xs:string\"/>"
        "<xs:complexType name=\"named\"><xs:attribute name=\"in_named\" type=\"xs:string\"/>"
        "<xs:attribute name=\"twice\" type=\"xs:int\"/></xs:complexType>"
        "<xs:element name=\"m\"><xs:complexType><xs:sequence>"
        "<xs:element name=\"c\" type=\"named\" minOccurs=\"0\"/>"
        "<xs:element name=\"d\" minOccurs=\"0\"><xs:complexType><xs:attribute name=\"local\" type=\"xs:string\"/>"
        "</xs:complexType></xs:element></xs:sequence>"
        "<xs:attribute ref=\"global\"/>"
        "<xs:attribute name=\"free\" type=\"xs:string\" default=\"x\"/>"
        "<xs:attribute name=\"needed\" type=\"xs:string\" use=\"required\"/>"
        "<xs:attribute name=\"patterned\" type=\"lower\"/>"
        "<xs:attribute name=\"derived\" type=\"plain\"/>"
        "<xs:attribute name=\"fixed\" type=\"xs:string\" fixed=\"x\"/>"
        "<xs:attribute name=\"token\" type=\"xs:token\"/>"
        "<xs:attribute name=\"twice\" type=\"xs:string\"/>"
        "</xs:complexType>%s</xs:element>";
    struct {
        const char* label;
        const char* constraint;  // in m
        // Holds the attributes expected to be free. std::less<> lets the set be searched with
        // other string types, and set equality ignores the order they are listed in.
        std::set<std::string, std::less<>> free;
    } cases[] = {
        {"declarations", "", {"free", "global", "in_named", "local", "needed"}},
        {"an identity constraint", "<xs:unique name=\"u\"><xs:selector xpath=\"c\"/><xs:field xpath=\"@in_named\"/></xs:unique>",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string schema = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">" + types + "</xs:schema>";
        // The first case puts an empty string in place of %s.
        schema.replace(schema.find("%s"), 2, c.constraint);
        // Each case gets its own file name, free_d or free_u, by whether any attribute is expected
        // free.
        const std::string path = folder.write(std::string("free_") + (c.free.empty() ? "u" : "d") + ".xsd", schema);
        auto grammar = borrow_schema_grammar(path);
        ASSERT_NE(grammar->pool, nullptr) << testing::PrintToString(grammar->messages);
        EXPECT_EQ(grammar->free_text_attributes, c.free);
    }
}

} // namespace
