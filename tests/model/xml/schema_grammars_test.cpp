#include <gtest/gtest.h>

#include <filesystem>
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
    void SetUp() override { xml_platform_init(); }
    temp_folder folder;
};

TEST_F(SchemaGrammars, LentToOneHolderAtATimeAndReusedOnceGivenBack)
{
    const std::string path = folder.write("test_m.xsd", small_schema);
    auto first = borrow_schema_grammar(path);
    ASSERT_NE(first->pool, nullptr);
    const schema_grammar* const first_grammar = first.get();
    auto second = borrow_schema_grammar(path);
    ASSERT_NE(second->pool, nullptr);
    EXPECT_NE(second.get(), first_grammar);

    first.reset();
    auto again = borrow_schema_grammar(path);
    EXPECT_EQ(again.get(), first_grammar);
}

TEST_F(SchemaGrammars, AChangedSchemaIsParsedAgain)
{
    folder.write("test_m.xsd", small_schema);
    const std::string module = folder.write("m.xml", "<test_m><child/></test_m>");
    xml_preproc_c validator("test_m.xsd", module, "");
    std::vector<std::string> messages;
    ASSERT_TRUE(validator.validate(messages, folder.path().string()));
    EXPECT_TRUE(messages.empty());

    // Held across the change: given back later, it must not be lent again.
    auto old = borrow_schema_grammar(folder.file("test_m.xsd"));
    folder.write("test_m.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                               "<xs:element name=\"test_m\"><xs:complexType/></xs:element></xs:schema>");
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

} // namespace
