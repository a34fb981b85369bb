// The schema is the one rule for a value: for every module type of the full
// example, every attribute a user can set (a Properties row, a tag cell,
// Assign attr.) takes exactly the values the module's schema takes. Each
// value is given through the entry, and written as it stands into the
// module's file, which the open's own validator then judges. The values are
// a fixed table and the schema's own edges (bounds and one past them, each
// enumeration value and a near miss).
#include "modules_fixture.h"

#include <filesystem>
#include <set>
#include <typeinfo>

#include "model/xml/schema_values.h"
#include "model/xml/xml_node.h"

namespace {

const char* const common_values[] = {
    "",      "0",          "-1",         "-7",          "1",     "50",  "100",  "101",     "65535", "65536",
    "2147483647", "2147483648", "-2147483649", "99999999999999999999", "abc", " 5", "+5", "1.5", "yes", "none",
};

class schema_drift : public modules_test {
protected:
    void SetUp() override
    {
        modules_test::SetUp();
        const std::string example = source_dir() + "/examples/full";
        for (const auto& entry : std::filesystem::directory_iterator(example))
            std::filesystem::copy_file(entry.path(), folder_.path() / entry.path().filename());
        for (auto& [module, file] : open_conf_modules(example + "/gateway.conf")) {
            ASSERT_NE(module, nullptr) << file;
            if (auto producer = std::dynamic_pointer_cast<producer_c>(module))
                document_.producers.push_back(producer);
            else
                document_.consumers.push_back(std::dynamic_pointer_cast<consumer_c>(module));
            if (module->is_producer())
                module->insert_into_producer_tree(0);
            else
                module->insert_into_consumer_tree(0);
            if (module->validator().has_schema())
                modules_.push_back(module.get());
        }
    }

    // The node of the module with that element name.
    tree_entry_c* node_named(const std::string& module_key, const std::string& name)
    {
        for (module_c* module : modules_)
            if (module->key() == module_key)
                for (tree_entry_c* node : nodes_of(*module))
                    if (node != module && node->name() && *node->name() == name)
                        return node;
        return nullptr;
    }

    // The validator's verdict on the module's file as a save now writes it
    // (the text a save stages, in a scratch file: a save's flush is slow).
    bool file_takes(module_c& module, std::string& why)
    {
        xml_preproc_c validator = module.validator();
        validator.set_file_name(folder_.write("walked.xml", module.document().document().file_text()));
        std::vector<std::string> messages;
        const bool ran = validator.validate(messages, source_dir() + "/xml_schemas");
        why = messages.size() > 1 ? messages[1] : messages.empty() ? "" : messages[0];
        return ran && messages.empty();
    }

    // The file's verdict on text as the attribute's value, written as it stands.
    bool file_takes_text(module_c& module, TiXmlAttribute& attribute, const std::string& text, std::string& why)
    {
        const std::string kept = attribute.value_string();
        static_cast<TiXmlBase&>(attribute).set_value(text);
        const bool taken = file_takes(module, why);
        static_cast<TiXmlBase&>(attribute).set_value(kept);
        return taken;
    }

    // The common table and the schema's own edges for the attribute of element.
    std::vector<std::string> values_for(module_c& module, const TiXmlElement& element, const std::string& attribute)
    {
        std::vector<std::string> names{element.value_string()};
        for (const TiXmlNode* node = element.parent(); node && node->as_element(); node = node->parent())
            names.insert(names.begin(), node->value_string());
        std::vector<std::string> values(std::begin(common_values), std::end(common_values));
        for (std::string& sample :
             schema_value_samples(source_dir() + "/xml_schemas/" + module.validator().schema_name(),
                                  module.validator().repeated_paths(), names, attribute))
            values.push_back(std::move(sample));
        std::set<std::string> seen;
        std::erase_if(values, [&](const std::string& v) { return !seen.insert(v).second; });
        return values;
    }

    // The element that holds the attribute, in the module's file.
    static const TiXmlElement* holder(const TiXmlElement* element, const TiXmlAttribute* attribute)
    {
        for (; element; element = element->next_sibling_element()) {
            for (const TiXmlAttribute* a = element->first_attribute(); a; a = a->next_attribute())
                if (a == attribute)
                    return element;
            if (const TiXmlElement* found = holder(element->first_child_element(), attribute))
                return found;
        }
        return nullptr;
    }

    // Whether a refusal is one of the module's own rules on top of the schema
    // (a duplicate, an address already taken, a reserved diagnostic address,
    // a state-tag list whose ip=address pairs can't be read whole), or the one
    // lexical rule of a number entry (a decimal int as it stores it: no blanks,
    // no plus, never empty).
    static bool module_rule(const std::string& why, bool integer_entry, const std::string& value)
    {
        return why.find("duplicate") != std::string::npos || why.find("already in use") != std::string::npos ||
               (why.starts_with("State tag \"") && why.find("\" can't be read: ") != std::string::npos) ||
               (integer_entry && !is_canonical_int(value));
    }
    static bool is_canonical_int(const std::string& value)
    {
        return is_tag_integer_text(value) && value.find_first_of(" +") == std::string::npos;
    }

    void mismatch(module_c& module, const std::string& where, const std::string& attribute, const std::string& value,
                  bool entry, const std::string& entry_why, const std::string& file_why)
    {
        ADD_FAILURE() << module.type_name() << " " << where << " " << attribute << " = \"" << value << "\": entry "
                      << (entry ? "takes it" : "refuses it (" + entry_why + ")") << ", the open "
                      << (entry ? "reports " + file_why : std::string("takes it"));
    }

    // The nodes of a module, the module first.
    std::vector<tree_entry_c*> nodes_of(module_c& module)
    {
        std::vector<tree_entry_c*> nodes{&module};
        module_tree_view_c& tree = module.is_producer() ? producer_tree() : consumer_tree();
        for (const auto& [item, node] : tree.items)
            if (node != &module && node->owning_module() == &module)
                nodes.push_back(node);
        return nodes;
    }

    void walk_rows(module_c& module, tree_entry_c& node)
    {
        selected_entry = &node;
        node.on_select();
        std::vector<prop_row*> rows;
        for (const auto& group : properties_page())
            for (const auto& row : group->rows)
                rows.push_back(row.get());
        for (prop_row* row : rows) {
            const auto bound = prop_binding_map().find(row);
            if (bound == prop_binding_map().end() || !bound->second.attribute ||
                (bound->second.kind != bind_int_attribute && bound->second.kind != bind_text_attribute))
                continue;
            TiXmlAttribute& attribute = *bound->second.attribute;
            const TiXmlElement* element = holder(module.document().document().first_child_element(), &attribute);
            ASSERT_NE(element, nullptr) << row->label;
            if (!walked_.insert(module.type_name() + " row " + typeid(node).name() + " " + row->label).second)
                continue;
            const std::string original = row->value;
            for (const std::string& value : values_for(module, *element, attribute.name_string())) {
                const std::size_t errors = shell_.errors.size();
                row->value = value;
                on_prop_changed(*row);
                const bool entry = shell_.errors.size() == errors;
                const std::string entry_why = entry ? "" : shell_.errors.back();
                std::string file_why;
                const bool file = file_takes_text(module, attribute, value, file_why);
                ++checked_;
                if (!entry && module_rule(entry_why, row->kind == prop_row_kind::integer, value))
                    ++module_rules_;
                else if (entry != file)
                    mismatch(module, "row \"" + row->label + "\"", attribute.name_string(), value, entry, entry_why,
                             file_why);
                if (entry) {
                    // Back through the entry, so what the value made (a diagnostic tag) goes again.
                    row->value = original;
                    on_prop_changed(*row);
                }
            }
        }
        clear_properties_pane();
        selected_entry = nullptr;
    }

    void walk_cells(module_c& module, tree_entry_c& node)
    {
        tag_prop_bunch_c* bunch = node.bunch();
        if (!bunch || bunch->rows.empty() || !bunch->rows[0]->element())
            return;
        tag_prop_c& prop = *bunch->rows[0];
        for (int column = 0; column < prop.property_count() && column < bunch->column_count(); ++column) {
            TiXmlAttribute* attribute = prop.attribute(column);
            // The address moves the tag: its rule is the tag map's own (a free address, 1 and up).
            if (!attribute || column == 2 ||
                bunch->columns[static_cast<std::size_t>(column)].kind == column_read_only)
                continue;
            if (!walked_.insert(module.type_name() + " cell " + typeid(node).name() + " " + attribute->name_string())
                     .second)
                continue;
            for (const std::string& value : values_for(module, *prop.element(), attribute->name_string())) {
                std::string message;
                const bool entry = value == prop.value_text(column) ||
                                   tag_cell_accepts(prop, *bunch, column, value, message);
                std::string file_why;
                const bool file = file_takes_text(module, *attribute, value, file_why);
                ++checked_;
                const bool integer = bunch->columns[static_cast<std::size_t>(column)].kind == column_integer;
                if (!entry && module_rule(message, integer, value))
                    ++module_rules_;
                else if (entry != file)
                    mismatch(module, "cell", attribute->name_string(), value, entry, message, file_why);
            }
        }
    }

    void walk_assign(module_c& module, tree_entry_c& node)
    {
        tag_prop_bunch_c* bunch = node.bunch();
        if (!bunch || bunch->rows.empty() || !bunch->rows[0]->element())
            return;
        tag_prop_c& prop = *bunch->rows[0];
        std::vector<std::string> names;
        for (const TiXmlAttribute* a = prop.element()->first_attribute(); a; a = a->next_attribute())
            if (a != prop.addr_attribute())
                names.push_back(a->name_string());
        for (const std::string& name : names) {
            if (!walked_.insert(module.type_name() + " assign " + typeid(node).name() + " " + name).second)
                continue;
            for (const std::string& value : values_for(module, *prop.element(), name)) {
                std::vector<std::pair<TiXmlAttribute*, std::string>> before;
                for (const auto& row : bunch->rows)
                    if (TiXmlAttribute* a = row->find_attribute(name))
                        before.emplace_back(a, a->value_string());
                const std::size_t errors = shell_.errors.size();
                shell_.assign_value_answers.push_back(std::make_pair(name, value));
                node.assign_attribute();
                const bool entry = shell_.errors.size() == errors;
                const std::string entry_why = entry ? "" : shell_.errors.back();
                for (const auto& [a, text] : before)
                    a->set_value_string(text);
                std::string file_why;
                const bool file = file_takes_text(module, *prop.find_attribute(name), value, file_why);
                ++checked_;
                if (!entry && module_rule(entry_why, integer_column(prop, *bunch, name), value))
                    ++module_rules_;
                else if (entry != file)
                    mismatch(module, "Assign attr.", name, value, entry, entry_why, file_why);
            }
        }
    }

    // Whether the attribute is shown by an integer column of the rows.
    static bool integer_column(tag_prop_c& prop, const tag_prop_bunch_c& bunch, const std::string& name)
    {
        for (int column = 0; column < prop.property_count() && column < bunch.column_count(); ++column)
            if (prop.attribute(column) && prop.attribute(column)->name_string() == name)
                return bunch.columns[static_cast<std::size_t>(column)].kind == column_integer;
        return false;
    }

    std::vector<module_c*> modules_;
    int module_rules_ = 0;
    std::set<std::string> walked_;
    int checked_ = 0;
};

TEST_F(schema_drift, EveryEntryTakesWhatTheSchemaTakesForEveryModuleType)
{
    ASSERT_EQ(modules_.size(), 12u);
    std::set<std::string> types;
    for (module_c* module : modules_) {
        SCOPED_TRACE(module->type_name());
        types.insert(module->type_name());
        std::string why;
        ASSERT_TRUE(file_takes(*module, why)) << why;
        for (tree_entry_c* node : nodes_of(*module)) {
            walk_rows(*module, *node);
            walk_cells(*module, *node);
            walk_assign(*module, *node);
        }
        // The walk leaves the file as it found it.
        ASSERT_TRUE(file_takes(*module, why)) << why;
    }
    EXPECT_EQ(types.size(), 12u);
    EXPECT_GT(checked_, 0);
}

// What testers gave through each entry and the next open refused: now one
// Errors line names the attribute, the value and the schema's reason, and
// nothing changes (no diagnostic tag is made at the refused address either).
enum class entry { assign, import_attribute, row };

struct refused_case {
    const char* what;
    entry how;
    const char* module;
    const char* node;
    const char* attribute; // the row's label for entry::row
    const char* value;
    const char* reason;
};

const refused_case refused_cases[] = {
    {"Assign attr. of a device's input type", entry::assign, "drives", "dev1", "input_type", "bogus",
     "not in enumeration"},
    {"Import attr. of a device's input type", entry::import_attribute, "drives", "dev1", "input_type", "bogus",
     "not in enumeration"},
    {"Assign attr. of a client tag's write flag", entry::assign, "opc_client", "uacpp", "write", "yes",
     "not in enumeration"},
    {"a negative state tag address", entry::row, "meters", "dev1", "State tag address", "-7", "union"},
};

TEST_F(schema_drift, ARefusedValueChangesNothingAndSaysWhy)
{
    for (const refused_case& c : refused_cases) {
        SCOPED_TRACE(c.what);
        tree_entry_c* node = node_named(c.module, c.node);
        ASSERT_NE(node, nullptr);
        module_c& module = *node->owning_module();
        const std::string before = module.document().document().file_text();
        const std::size_t errors = shell_.errors.size();
        const std::size_t output = shell_.output.size();
        std::string attribute = c.attribute;
        selected_entry = node;
        switch (c.how) {
        case entry::assign:
            shell_.assign_value_answers.push_back(std::make_pair(attribute, std::string(c.value)));
            EXPECT_FALSE(node->assign_attribute());
            break;
        case entry::import_attribute: {
            const std::string address = node->bunch()->rows[0]->value_text(2);
            shell_.import_attribute_answers.push_back(std::make_pair(attribute, attribute));
            shell_.open_file_answers.push_back(folder_.write(
                "attributes.xml", "<data><tag addr=\"" + address + "\" " + attribute + "=\"" + c.value + "\"/></data>"));
            node->import_attributes();
            break;
        }
        case entry::row: {
            node->on_select();
            prop_row* row = nullptr;
            for (const auto& group : properties_page())
                for (const auto& r : group->rows)
                    if (r->label == c.attribute)
                        row = r.get();
            ASSERT_NE(row, nullptr);
            attribute = prop_binding_map().at(row).attribute->name_string();
            row->value = c.value;
            on_prop_changed(*row);
            clear_properties_pane();
            break;
        }
        }
        selected_entry = nullptr;
        ASSERT_EQ(shell_.errors.size(), errors + 1);
        const std::string& line = shell_.errors.back();
        for (const std::string& part : {attribute, std::string(c.value), std::string(c.reason)})
            EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
        EXPECT_EQ(module.document().document().file_text(), before);
        EXPECT_EQ(shell_.output.size(), output) << shell_.output.back();
        EXPECT_FALSE(tag_exists(-7));
    }
}

} // namespace
