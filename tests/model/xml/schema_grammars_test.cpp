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

TEST_F(SchemaGrammars, ParsedOncePerFileAndAgainWhenItChanges)
{
    const std::string path = folder.write("test_m.xsd", small_schema);
    auto first = cached_schema_grammar(path);
    ASSERT_NE(first->pool, nullptr);
    EXPECT_EQ(cached_schema_grammar(path), first);

    folder.write("test_m.xsd", std::string(small_schema) + "\n<!-- changed -->\n");
    auto changed = cached_schema_grammar(path);
    EXPECT_NE(changed, first);
    EXPECT_NE(changed->pool, nullptr);
    EXPECT_EQ(cached_schema_grammar(path), changed);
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
