// The calculator module: its definitions file read and written back, tags
// taking over placeholders, names typed into the grid, and "Export tags".
#include "modules_fixture.h"

#include <filesystem>

#include "model/placeholder.h"
#include "modules/calc/calc_m.h"
#include "modules/split/split_m.h"

namespace {

class calc_test : public modules_test {
protected:
    std::shared_ptr<calc_m> load_calc(const std::string& text, const std::string& file = "calc.txt")
    {
        folder_.write(file, text);
        auto module = std::dynamic_pointer_cast<calc_m>(
            create_producer_module(module_conf_entry("calc_m", "calc_m.so;configs/" + file)));
        if (module)
            document_.producers.push_back(module);
        return module;
    }

    // Unchecked downcast: index must name an existing row, and callers pass only rows of a calc_m.
    static tag_prop_calc_m& row(calc_m& module, int index)
    {
        return static_cast<tag_prop_calc_m&>(*module.bunch()->at_row(index));
    }

    // EXPECT rather than ASSERT, so a failed save is reported while the file's current bytes are
    // still returned for comparison.
    std::string written(calc_m& module)
    {
        EXPECT_TRUE(module.save_config());
        return read_file_bytes(module.config_file_path());
    }
};

TEST_F(calc_test, FileReadsIntoRowsAndWritesBackByteIdentical)
{
    const std::string text = "$101=a+b;\n$102=c*2;\n$0105=\"x\" < y & 'z';\n$106=multi\r\nline;\n";
    auto module = load_calc(text);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->key(), "calc_m");
    EXPECT_TRUE(module->loaded());
    EXPECT_TRUE(module->file_fixed());
    // Column 1 keeps the name as written and column 2 the address as a number, so "$0105" shows as
    // 105 there while the name keeps its leading zero.
    EXPECT_EQ(column(*module->bunch(), 1), (std::vector<std::string>{"$101", "$102", "$0105", "$106"}));
    EXPECT_EQ(column(*module->bunch(), 2), (std::vector<std::string>{"101", "102", "105", "106"}));
    EXPECT_EQ(column(*module->bunch(), 3),
              (std::vector<std::string>{"a+b;", "c*2;", "\"x\" < y & 'z';", "multi\r\nline;"}));
    EXPECT_EQ(column(*module->bunch(), 0), (std::vector<std::string>(4, "calc_m")));
    // Saving reproduces the file byte for byte, including the leading zero of $0105 and the CR LF
    // inside the last expression.
    EXPECT_EQ(written(*module), text);
    EXPECT_EQ(shell_.output.front(), "open file " + module->config_file_path());
    // GoogleTest evaluates the streamed message only on failure, so front() is reached only when
    // errors is non-empty.
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
    // describe() reads as a leading blank, the key, the name, " = " and the expression.
    EXPECT_EQ(row(*module, 0).describe(), " calc_m $101 = a+b;");
}

TEST_F(calc_test, BlanksBeforeTheEqualsSignAreDropped)
{
    // Four things change on save: the comment line goes, the blanks and the line end before '='
    // go, the blank after '=' stays, and the text after ';' on the same line goes.
    auto module = load_calc("# flows\n$101 = a;\n$102\n=b;  skipped\n");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(written(*module), "$101= a;\n$102=b;\n");
}

// A file that cannot be read makes no module: the document keeps its line,
// and no save writes an empty file in place of the formulas.
TEST_F(calc_test, MissingOrUnreadableFileMakesNoModule)
{
    // A directory named folder.txt exists but cannot be read as a file, which gives a second
    // failing case next to the missing none.txt.
    std::filesystem::create_directory(folder_.path() / "folder.txt");
    for (const char* file : {"none.txt", "folder.txt"}) {
        SCOPED_TRACE(file);
        // Cleared on each turn so that the size check counts only this file's error.
        shell_.errors.clear();
        // The key here is "formulas", not "calc_m"; the expected error names the full path under
        // the test folder.
        const module_conf_entry entry("formulas", std::string("calc_m.so;configs/") + file);
        EXPECT_EQ(create_producer_module(entry), nullptr);
        ASSERT_EQ(shell_.errors.size(), 1u);
        EXPECT_EQ(shell_.errors[0], "can't open " + folder_.file(file));
    }
    // The failed load must not create the missing file.
    EXPECT_FALSE(std::filesystem::exists(folder_.file("none.txt")));
}

TEST_F(calc_test, DefinitionTakesOverAPlaceholdersConsumer)
{
    // Loaded before any producer of 101, so the consumer's tag 101 first hangs on a placeholder
    // producer.
    auto slave = load<consumer_c>("hmi", "ua_s.so", "hmi.xml",
                                  "<ua_s><data><tag node_id=\"f\" addr=\"101\" path=\"f\" ua_type=\"Float\" />"
                                  "</data></ua_s>");
    ASSERT_NE(slave, nullptr);
    ASSERT_TRUE(find_tag(101)->producer()->is_fake());
    auto module = load_calc("$101=a*2;\n");
    ASSERT_NE(module, nullptr);
    tag_c* tag = find_tag_ptr(101);
    ASSERT_NE(tag, nullptr);
    // After the calc load, the tag's producer is row 0, the consumer's column 0 shows calc_m, the
    // row's column 4 lists the consumer hmi, and the placeholder bunch is empty.
    EXPECT_EQ(tag->producer(), &row(*module, 0));
    EXPECT_EQ(slave->bunch()->tag_list[0]->value_text(0), "calc_m");
    EXPECT_EQ(row(*module, 0).value_text(4), "hmi");
    EXPECT_EQ(nodes_->fake->bunch()->tag_count(), 0);
}

TEST_F(calc_test, AddressHeldByAnotherProducerIsSkippedWithItsMessage)
{
    auto peers = load("peers", "split_m.so", "peers.xml",
                      "<split_m><hosts><host1><data><tag name=\"x\" addr=\"101\"/></data></host1></hosts></split_m>");
    ASSERT_NE(peers, nullptr);
    // Five definitions: 101 is held by peers, 102 is free, 99999999999 and 0 are no tag addresses,
    // and the second 101 is held again. Each skipped one gives one error, in file order, and only
    // $102 becomes a row.
    auto module = load_calc("$101=a;\n$102=b;\n$99999999999=c;\n$0=d;\n$101=e;\n");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(column(*module->bunch(), 1), (std::vector<std::string>{"$102"}));
    EXPECT_EQ(shell_.errors,
              (std::vector<std::string>{"calc_m: addr 101 already exists in peers; its definition is kept in the file",
                                        "calc_m: addr 99999999999 is not a tag address; its definition is kept in "
                                        "the file",
                                        "calc_m: addr 0 is not a tag address; its definition is kept in the file",
                                        "calc_m: addr 101 already exists in peers; its definition is kept in the "
                                        "file"}));
    // The held tag stays with peers; the calc load does not take it over as it takes over a
    // placeholder's tag.
    EXPECT_EQ(find_tag(101)->producer()->module(), peers.get());
}

// What the load could not make a row of stays in the file through a save:
// nothing the user wrote is lost while the save says it succeeded.
struct skipped_case {
    // Used unchanged as the test name, so it must already be a valid identifier.
    const char* label;
    const char* file;
    const char* error; // the load's line on the Errors list
};

// Each file is appended after "$102=b;", so twice_in_the_file meets 102 a second time; 2147483648
// is one past the largest 32-bit int, and "0000" is reported as written, leading zeros and all.
const skipped_case skipped_cases[] = {
    {"held_by_another_producer", "$150=held;\n",
     "calc_m: addr 150 already exists in peers; its definition is kept in the file"},
    {"address_0", "$0=zero;\n", "calc_m: addr 0 is not a tag address; its definition is kept in the file"},
    {"leading_zeros_of_0", "$0000=zeros;\n",
     "calc_m: addr 0000 is not a tag address; its definition is kept in the file"},
    {"beyond_int", "$2147483648=big;\n",
     "calc_m: addr 2147483648 is not a tag address; its definition is kept in the file"},
    {"twice_in_the_file", "$102=again;\n",
     "calc_m: addr 102 already exists in calc_m; its definition is kept in the file"},
    {"multi_line_expression", "$99999999999=multi\r\nline;\n",
     "calc_m: addr 99999999999 is not a tag address; its definition is kept in the file"},
};

// GoogleTest calls this to print a parameter in failure output, so a case shows as its label
// rather than as raw bytes.
void PrintTo(const skipped_case& c, std::ostream* out)
{
    *out << c.label;
}

class calc_skipped : public calc_test, public testing::WithParamInterface<skipped_case> {};

TEST_P(calc_skipped, DefinitionSkippedAtLoadStaysInTheFile)
{
    const skipped_case& c = GetParam();
    // peers owns 150, which the held_by_another_producer case needs.
    load("peers", "split_m.so", "peers.xml",
         "<split_m><hosts><host1><data><tag name=\"x\" addr=\"150\"/></data></host1></hosts></split_m>");
    const std::string text = std::string("$102=b;\n") + c.file;
    auto module = load_calc(text);
    ASSERT_NE(module, nullptr);
    // Asserted first because back() on an empty vector is undefined.
    ASSERT_FALSE(shell_.errors.empty());
    EXPECT_EQ(shell_.errors.back(), c.error);
    ASSERT_FALSE(module->kept_definitions().empty());
    // Cleared so that the next check sees only what the save reports.
    shell_.errors.clear();
    // The skipped definition is written back after the rows, so the file comes out unchanged.
    EXPECT_EQ(written(*module), text);
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
    // A row added and named meanwhile is written with the rows, before what was kept.
    std::shared_ptr<tag_prop_c> added = module->add_new_tag(0);
    // A row needs both an accepted name and a column 3 expression before it is written.
    ASSERT_TRUE(module->on_tag_name_edited(0, "$300"));
    static_cast<tag_prop_calc_m&>(*added).on_value_set(3, "n;");
    EXPECT_EQ(written(*module), "$102=b;\n$300=n;\n" + std::string(c.file));
}

INSTANTIATE_TEST_SUITE_P(skipped, calc_skipped, testing::ValuesIn(skipped_cases),
                         [](const testing::TestParamInfo<skipped_case>& info) { return info.param.label; });

TEST_F(calc_test, RowWithoutAValidNameIsReportedWhenLeftOut)
{
    auto module = load_calc("$101=a;\n");
    ASSERT_NE(module, nullptr);
    // This row gets an expression, but its name "$0" is refused, so it stays without a tag.
    std::shared_ptr<tag_prop_c> unnamed = module->add_new_tag(1);
    static_cast<tag_prop_calc_m&>(*unnamed).on_value_set(3, "x+1;");
    EXPECT_FALSE(module->on_tag_name_edited(1, "$0"));
    std::shared_ptr<tag_prop_c> empty = module->add_new_tag(2);
    shell_.errors.clear();
    // Both nameless rows are left out of the file, and each is reported with its expression, or
    // with "(no expression)" when it has none.
    EXPECT_EQ(written(*module), "$101=a;\n");
    EXPECT_EQ(shell_.errors,
              (std::vector<std::string>{
                  "calc_m: a row without a valid name (\"$\" and a free address) not written: x+1;",
                  "calc_m: a row without a valid name (\"$\" and a free address) not written: (no expression)"}));
}

struct name_case {
    const char* label;
    const char* typed;
    bool accepted;
    int address; // the row's tag afterwards; 0 for none
};

// "$12" is refused as too short, "$0120" is taken with its leading zero dropped, and "$012" is
// refused even though it has three digits.
const name_case name_cases[] = {
    {"three digits", "$105", true, 105},
    {"leading zero", "$0120", true, 120},
    {"a gateway status address", "$012", false, 0},
    {"too short", "$12", false, 0},
    {"no dollar", "#105", false, 0},
    {"digits only", "1050", false, 0},
    {"letter among digits", "$10a", false, 0},
    {"blank", "$ 105", false, 0},
    {"address 0", "$000", false, 0},
    {"beyond the largest address", "$99999999999", false, 0},
    {"held by another producer", "$150", false, 0},
};

class calc_name : public calc_test, public testing::WithParamInterface<name_case> {};

TEST_P(calc_name, NewRowTakesATagOnlyForAValidName)
{
    const name_case& c = GetParam();
    load("peers", "split_m.so", "peers.xml",
         "<split_m><hosts><host1><data><tag name=\"x\" addr=\"150\"/></data></host1></hosts></split_m>");
    auto* module = add_producer<calc_m>(&tree_entry_c::on_add_calc_m);
    ASSERT_NE(module, nullptr);
    // A freshly added row has no tag, and its name and address columns are empty.
    std::shared_ptr<tag_prop_c> added = module->add_new_tag(0);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->tag(), nullptr);
    EXPECT_EQ(added->value_text(1), "");
    EXPECT_EQ(added->value_text(2), "");
    EXPECT_EQ(module->on_tag_name_edited(0, c.typed), c.accepted);
    tag_prop_calc_m& edited = row(*module, 0);
    // A refused name leaves the row as it was: no tag and an empty name.
    if (!c.accepted) {
        EXPECT_EQ(edited.tag(), nullptr);
        EXPECT_EQ(edited.name_text(), "");
        return;
    }
    ASSERT_NE(edited.tag(), nullptr);
    // An accepted name registers a tag at the parsed address, so "$0120" gives 120, while
    // name_text keeps the typed text with its zero.
    EXPECT_EQ(edited.tag()->address(), c.address);
    EXPECT_EQ(find_tag_ptr(c.address), edited.tag());
    EXPECT_EQ(edited.name_text(), c.typed);
    EXPECT_EQ(shell_.output.back(), "Tag " + std::to_string(c.address) + " created");
}

INSTANTIATE_TEST_SUITE_P(calc, calc_name, testing::ValuesIn(name_cases),
                         [](const testing::TestParamInfo<name_case>& info) {
                             // Same mapping as in the scanner test: each character that is not a
                             // letter or digit becomes '_'.
                             std::string name;
                             for (const char* p = info.param.label; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(calc_test, RenamingMovesAnUnsubscribedTagAndRefusesASubscribedOne)
{
    auto module = load_calc("$104=a;\n$106=b;\n");
    ASSERT_NE(module, nullptr);
    // Renaming an unsubscribed row removes tag 106 and registers 107 under the same row.
    ASSERT_TRUE(module->on_tag_name_edited(1, "$107"));
    EXPECT_FALSE(tag_exists(106));
    EXPECT_EQ(find_tag_ptr(107)->producer(), &row(*module, 1));
    // The removal is logged just before the creation.
    EXPECT_EQ(shell_.output[shell_.output.size() - 2], "Removed tag 106");
    // Typing the same name again is accepted and logs the creation again.
    EXPECT_TRUE(module->on_tag_name_edited(1, "$107"));
    EXPECT_EQ(shell_.output.back(), "Tag 107 created");

    auto slave = load<consumer_c>("hmi", "ua_s.so", "hmi.xml",
                                  "<ua_s><data><tag node_id=\"f\" addr=\"104\" path=\"f\" ua_type=\"Float\" />"
                                  "</data></ua_s>");
    ASSERT_NE(slave, nullptr);
    // Once hmi subscribes to 104, the rename is refused: 104 stays, and 105 is never made.
    EXPECT_FALSE(module->on_tag_name_edited(0, "$105"));
    EXPECT_EQ(shell_.errors.back(), "can't change address of calc tag, subscription list is not empty");
    EXPECT_EQ(row(*module, 0).tag()->address(), 104);
    EXPECT_FALSE(tag_exists(105));
    // A row index past the end is refused.
    EXPECT_FALSE(module->on_tag_name_edited(5, "$108"));
    // The file shows the earlier rename and not the refused one.
    EXPECT_EQ(written(*module), "$104=a;\n$107=b;\n");
}

TEST_F(calc_test, RowsWithoutTagOrReadableExpressionAreNotWritten)
{
    auto module = load_calc("$101=a;\n");
    ASSERT_NE(module, nullptr);
    module->add_new_tag(0);             // no name, no tag
    module->add_new_tag(-1);            // named, but its expression is still empty
    ASSERT_TRUE(module->on_tag_name_edited(2, "$102"));
    std::string message;
    tag_prop_calc_m& named = row(*module, 2);
    // "x+1" and "x;y;" break the one-';' rule, a lone ";" fails too, and only "x+1;" passes.
    EXPECT_FALSE(named.validate(3, "x+1", message));
    EXPECT_EQ(message, "calc_m: expression must end with its only ';'");
    EXPECT_FALSE(named.validate(3, "x;y;", message));
    EXPECT_FALSE(named.validate(3, ";", message));
    EXPECT_TRUE(named.validate(3, "x+1;", message));
    // Column 1 is not checked by this rule.
    EXPECT_TRUE(named.validate(1, "anything", message));
    // Until its expression is set, the named row is left out with the error below, and the
    // nameless row is absent as well.
    EXPECT_EQ(written(*module), "$101=a;\n");
    EXPECT_EQ(shell_.errors.back(), "calc_m: $102 not written, its expression must end with its only ';'");
    named.on_value_set(3, "x+1;");
    EXPECT_EQ(written(*module), "$101=a;\n$102=x+1;\n");
    // What was written reads back to the same rows.
    document_.producers.clear();
    module.reset();
    auto again = load_calc(read_file_bytes(folder_.path().string() + "/calc.txt"), "again.txt");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(column(*again->bunch(), 3), (std::vector<std::string>{"a;", "x+1;"}));
}

TEST_F(calc_test, ExportEscapesExpressionsOnly)
{
    // The ';' of "&amp;" ends the first expression, which is therefore a<b & "c" 'd' > &amp; and
    // the line break before $0102 starts the next definition.
    auto module = load_calc("$101=a<b & \"c\" 'd' > &amp;\n$0102=e;\n");
    ASSERT_NE(module, nullptr);
    // An added row without a name does not appear in the export.
    module->add_new_tag(-1);
    // The proposed export path is calc_m_data.xml in the document's folder.
    shell_.document_path = folder_.path().string() + "/gateway.conf";
    const std::string target = folder_.path().string() + "/exported.xml";
    shell_.save_file_answers.push_back(target);
    module->export_tags();
    ASSERT_EQ(shell_.proposed_paths.size(), 1u);
    EXPECT_EQ(shell_.proposed_paths[0], folder_.path().string() + "/calc_m_data.xml");
    // Only the expression is escaped, with all five XML specials, and an existing entity is
    // escaped again (&amp; becomes &amp;amp;); addr and name keep the leading zero of 0102.
    EXPECT_EQ(read_file_bytes(target),
              "<data>\n"
              "    <tag addr=\"101\" name=\"$101\" expression=\"a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt; "
              "&amp;amp;\" />\n"
              "    <tag addr=\"0102\" name=\"$0102\" expression=\"e;\" />\n"
              "</data>\n");
    // Cancelled, nothing is written; an unwritable target is reported.
    module->export_tags();
    // An answer inside a folder that does not exist makes the write fail with "can't write".
    shell_.save_file_answers.push_back(folder_.path().string() + "/missing/folder.xml");
    module->export_tags();
    EXPECT_EQ(shell_.errors.back(), "can't write " + folder_.path().string() + "/missing/folder.xml");
    EXPECT_EQ(escape_calc_expression("&lt;"), "&amp;lt;");
}

TEST_F(calc_test, ReloadReadsTheFileAgain)
{
    auto module = load_calc("$101=a;\n");
    ASSERT_NE(module, nullptr);
    // The file is rewritten under the loaded module and then reloaded: tag 101 goes, and the rows
    // come from the new text.
    folder_.write("calc.txt", "$102=b;\n");
    module->reload_config();
    EXPECT_FALSE(tag_exists(101));
    EXPECT_EQ(column(*module->bunch(), 1), (std::vector<std::string>{"$102"}));
    // Across load and reload, the output holds a single "open file" line for this path.
    EXPECT_EQ(std::count(shell_.output.begin(), shell_.output.end(), "open file " + module->config_file_path()), 1);
}

TEST_F(calc_test, NewModuleSavesWithoutFixingItsFileName)
{
    auto* module = add_producer<calc_m>(&tree_entry_c::on_add_calc_m);
    ASSERT_NE(module, nullptr);
    // A new module starts with the folder but no file name, and it is not file_fixed.
    EXPECT_EQ(module->config_file(), "configs/");
    EXPECT_FALSE(module->file_fixed());
    EXPECT_EQ(module->bunch()->column_count(), 5);
    EXPECT_TRUE(module->bunch()->is_producer_bunch());
    EXPECT_FALSE(module->has_editable_tags());
    EXPECT_FALSE(module->import_tags());
    module->set_config_file("configs/formulas.txt");
    module->add_new_tag(0);
    ASSERT_TRUE(module->on_tag_name_edited(0, "$120"));
    row(*module, 0).on_value_set(3, "t1+t2;");
    EXPECT_EQ(written(*module), "$120=t1+t2;\n");
    // Saving under the name given by set_config_file still leaves file_fixed false.
    EXPECT_FALSE(module->file_fixed());
    selected_entry = module;
    module->on_select();
    std::vector<std::string> groups;
    for (const auto& group : properties_page())
        groups.push_back(group->name);
    // The property page shows exactly these two groups for the selected module.
    EXPECT_EQ(groups, (std::vector<std::string>{"Name & Type", "Config file"}));
    // A file that cannot be written is reported, not passed off as saved.
    std::filesystem::create_directory(folder_.path() / "taken.txt");
    module->set_config_file("configs/taken.txt");
    // A directory in place of the file makes save_config return false with a "can't save" error.
    EXPECT_FALSE(module->save_config());
    EXPECT_NE(shell_.errors.back().find("can't save"), std::string::npos);
}

} // namespace
