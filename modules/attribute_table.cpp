/*
 * Binds a node family's attributes from spec tables into an attribute_set and builds its property
 * page from row tables. The bind functions fill the set by name, and property_page_builder then
 * looks up each row's attribute in that set, so binding has to happen before rows are added. The
 * builder keeps one open group and hands it to the pane whenever a new group starts or finish is
 * called. The file also escapes attribute text and renames a node's element, rebuilding the owning
 * module's path index after a rename.
 */
#include "modules/attribute_table.h"

#include "model/log.h"
#include "model/module.h"
#include "model/prop_row.h"
#include "model/tree_entry.h"
#include "model/xml/simp_xpath.h"
#include "model/xml/xml_node.h"
#include "model/xml/xml_parsing.h"

// Linear search comparing name contents; a name never set gives null, so a row naming an unbound
// attribute gets no attribute.
TiXmlAttribute* attribute_set::operator[](std::string_view name) const
{
    for (const auto& [key, attribute] : values_)
        if (name == key)
            return attribute;
    return nullptr;
}

// A name already present gets its pointer replaced, so binding a name twice keeps one entry
// holding the last attribute. Only the name pointer is stored, so the name text must outlive the
// set.
void attribute_set::set(const char* name, TiXmlAttribute* attribute)
{
    for (auto& [key, value] : values_) {
        if (std::string_view(key) == name) {
            value = attribute;
            return;
        }
    }
    values_.emplace_back(name, attribute);
}

void bind_element_attributes(tree_entry_c& node, std::span<const attribute_spec> specs, attribute_set& out)
{
    for (const attribute_spec& spec : specs) {
        TiXmlAttribute* attribute = nullptr;
        // Whatever bind_attribute leaves in attribute, null included, is stored under the spec's
        // name.
        node.bind_attribute(&attribute, spec.name, spec.default_text, spec.diagnostic);
        out.set(spec.name, attribute);
    }
}

void bind_path_attributes(simp_xpath_c& document, const std::string& prefix, std::span<const attribute_spec> specs,
                          attribute_set& out)
{
    for (const attribute_spec& spec : specs) {
        const std::string path = prefix + spec.name;
        TiXmlAttribute* attribute = nullptr;
        bool created = false;
        // On failure the pointer as returned is still stored. The default text goes only into an
        // attribute just created, never over a value the file already had.
        if (!document.get_or_create_attribute(path, &attribute, &created) || !attribute)
            log_error("can't create attribute %s", path.c_str());
        else if (created)
            attribute->set_value_text(spec.default_text);
        out.set(spec.name, attribute);
    }
}

// ---- property pages

property_page_builder::property_page_builder(tree_entry_c& node, const attribute_set& attributes,
                                             std::string* element_name)
    : node_(node), attributes_(attributes), element_name_(element_name)
{
}

property_page_builder::~property_page_builder() = default;

void property_page_builder::start_group(const std::string& name)
{
    // Any open group is handed to the pane first, so groups reach it in the order they were
    // started.
    finish();
    group_ = std::make_unique<prop_group>(name);
}

void property_page_builder::continue_group(std::unique_ptr<prop_group> group)
{
    finish();
    group_ = std::move(group);
}

void property_page_builder::add_rows(std::span<const row_spec> rows)
{
    // A group row opens a new group; any other row goes into the open group, and an unnamed group
    // is created when none is open.
    for (const row_spec& row : rows) {
        if (row.kind == row_kind::group) {
            start_group(row.label);
            continue;
        }
        if (!group_)
            group_ = std::make_unique<prop_group>("");
        // The attribute is looked up by the row's attribute name; a row without one, or naming an
        // unbound attribute, gets null.
        TiXmlAttribute* attribute = row.attribute ? attributes_[row.attribute] : nullptr;
        switch (row.kind) {
        case row_kind::text:
            node_.add_text_attribute_row(*group_, row.label, row.description, attribute, true, false);
            break;
        case row_kind::integer:
            node_.add_int_attribute_row(*group_, row.label, row.description, attribute, false);
            break;
        case row_kind::choice:
            node_.add_choice_attribute_row(*group_, row.label, row.description, attribute, row.choices);
            break;
        case row_kind::diagnostic_address:
            node_.add_int_attribute_row(*group_, row.label, row.description, attribute, true);
            break;
        case row_kind::state_tag_list:
            node_.add_text_attribute_row(*group_, row.label, row.description, attribute, true, true);
            break;
        case row_kind::element_name:
            // An element_name row is shown only when the builder was given a name string, and the
            // row edits that string.
            if (element_name_)
                node_.add_label_member_row(*group_, row.label, row.description, *element_name_, true);
            break;
        // Group rows were handled before the switch; this case keeps the switch complete.
        case row_kind::group:
            break;
        }
    }
}

std::unique_ptr<prop_group> property_page_builder::take_group()
{
    // Leaves group_ empty, so a later finish hands nothing to the pane and the caller owns the
    // group.
    return std::move(group_);
}

void property_page_builder::finish()
{
    // Moving the group out empties group_, so a second finish does nothing.
    if (group_)
        add_group_to_properties(std::move(group_));
}

void fill_property_page(tree_entry_c& node, const attribute_set& attributes, std::span<const row_spec> rows,
                        std::string* element_name)
{
    property_page_builder page(node, attributes, element_name);
    page.add_rows(rows);
    page.finish();
}

std::string xml_attribute_text(const std::string& value)
{
    std::string out;
    tixml::encode_string(value, out);
    return out;
}

// For name "id" and value a"b this returns ` id="a&quot;b"`.
std::string xml_attribute(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=\"" + xml_attribute_text(value) + "\"";
}

bool rename_node_element(tree_entry_c& node, std::string& name)
{
    // Only a refusal returns false. A node without an element renames nothing, yet its tree item
    // still gets name.
    bool renamed = true;
    if (TiXmlElement* element = node.element()) {
        const std::string refusal = element_rename_refusal(*element, name);
        if (refusal.empty()) {
            element->set_value(name);
            // The one place a rename reaches the paths: the module's path index
            // now knows the element (and everything under it) by its new name
            // only; tag-list and entry paths are read from the elements.
            if (module_c* module = node.owning_module();
                module && element->owner_document() == &module->document().document())
                module->document().rebuild_index();
        } else {
            log_error("Can't rename %s to \"%s\": %s", element->value(), name.c_str(), refusal.c_str());
            // The refused name is replaced by the element's current name before the tree item is
            // set below, so row and tree item show the name the element kept.
            name = element->value_string();
            show_member_again(name);
            renamed = false;
        }
    }
    if (module_tree_view_c* tree = node.tree())
        shell().set_tree_item_text(tree->side, node.item(), name);
    return renamed;
}
