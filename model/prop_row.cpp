/*
 * Runs the properties pane. Rows built by the tree entries' add_*_row methods are bound, through a
 * map keyed by row address, to the XML attribute or member they edit, and on_prop_changed writes
 * an edited value back only after it passes the checks. Integer and text attributes are checked
 * against the module's schema and, when the binding asks for it, against the diagnostic-address or
 * IP-client state-tag rules, which also create, move or delete the matching tags through the
 * module-type hooks. A refused value is logged and the row shows the stored value again. The page
 * owns its groups until clear_properties_pane.
 */
#include "model/prop_row.h"

#include <charconv>
#include <limits>
#include <optional>

#include "model/device_services.h"
#include "model/log.h"
#include "model/module.h"
#include "model/module_type_hooks.h"
#include "model/tag.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"
#include "model/xml/xml_node.h"

// ---- rows and the pane

std::string prop_row::shown_text() const
{
    // The mask has a fixed length, so it never tells how long the password is.
    if (kind == prop_row_kind::password)
        return value.empty() ? std::string() : std::string("******");
    return value;
}

void prop_row::click_button() const
{
    // Only button rows with a device act; commands 0 to 3 pick refresh, start, stop or password
    // change, and any other number does nothing.
    if (kind != prop_row_kind::button || !device)
        return;
    switch (command) {
    case 0: device->refresh_gateway_state(); break;
    case 1: device->start_gateway(); break;
    case 2: device->stop_gateway(); break;
    case 3: device->change_device_password(); break;
    default: break;
    }
}

std::map<const prop_row*, prop_binding>& prop_binding_map()
{
    static std::map<const prop_row*, prop_binding> bindings;
    return bindings;
}

namespace {

std::vector<std::unique_ptr<prop_group>>& page()
{
    static std::vector<std::unique_ptr<prop_group>> groups;
    return groups;
}

// The whole text as an int: blanks around it, an optional sign and decimal
// digits, in range. Anything else is no number (never a truncated one).
std::optional<int> to_int(const std::string& text)
{
    // Only blanks and tabs are trimmed; a text of blanks only is no number.
    std::size_t begin = text.find_first_not_of(" \t");
    std::size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos)
        return std::nullopt;
    // std::from_chars takes no "+", so one leading "+" is skipped: "+5" gives 5, while "+" alone
    // (begin equals end) and "+-5" keep the "+" and fail.
    if (text[begin] == '+' && begin < end && text[begin + 1] != '-')
        ++begin;
    int value = 0;
    const char* last = text.data() + end + 1;
    auto [stop, error] = std::from_chars(text.data() + begin, last, value);
    // A partial parse fails too: " 12x" stops before the "x", and "99999999999" is reported out of
    // range.
    if (error != std::errc() || stop != last)
        return std::nullopt;
    return value;
}

void rename_label(const void* key, const std::string& text)
{
    // Labels are keyed by the address of the bound attribute or member; a key without a tree label
    // changes nothing.
    auto it = tree_label_map().find(key);
    if (it != tree_label_map().end())
        shell().set_tree_item_text(it->second.first->side, it->second.second, text);
}

} // namespace

void add_group_to_properties(std::unique_ptr<prop_group> group)
{
    page().push_back(std::move(group));
    // The page owns the group, and the shell gets it by reference, which stays valid until
    // clear_properties_pane empties the page.
    shell().add_property_group(*page().back());
}

const std::vector<std::unique_ptr<prop_group>>& properties_page()
{
    return page();
}

void clear_properties_pane()
{
    // Bindings go first: they are keyed by the addresses of rows that the page owns, so no entry
    // is left naming a destroyed row.
    prop_binding_map().clear();
    shell().clear_properties_pane();
    page().clear();
}

// ---- checks

namespace {

bool holds(const TiXmlElement& element, const TiXmlAttribute* attribute)
{
    // Attributes are compared by address, not by name, because the row is bound to one attribute
    // object.
    for (const TiXmlAttribute* a = element.first_attribute(); a; a = a->next_attribute())
        if (a == attribute)
            return true;
    return false;
}

// The element that holds a row's attribute: the node's own element, one of
// its children (a port's settings, say), the root or one of its children
// (log, parameters); else wherever in the module's file it is.
const TiXmlElement* element_holding(tree_entry_c& owner, const TiXmlAttribute* attribute)
{
    auto near = [&](const TiXmlElement* element) -> const TiXmlElement* {
        if (!element)
            return nullptr;
        if (holds(*element, attribute))
            return element;
        for (const TiXmlElement* child = element->first_child_element(); child; child = child->next_sibling_element())
            if (holds(*child, attribute))
                return child;
        return nullptr;
    };
    // The nearby places are tried first, so the full walk of the file runs only for attributes
    // found nowhere near.
    if (const TiXmlElement* found = near(owner.element()))
        return found;
    module_c* module = owner.owning_module();
    // Without an owning module there is no root, and every search below finds nothing.
    const TiXmlElement* root = module ? module->document().document().first_child_element() : nullptr;
    if (const TiXmlElement* found = near(root))
        return found;
    // One walk of the file, without recursion.
    for (const TiXmlElement* element = root; element;) {
        if (holds(*element, attribute))
            return element;
        // The walk is pre-order: it descends first, then moves on to the next sibling.
        if (const TiXmlElement* child = element->first_child_element()) {
            element = child;
            continue;
        }
        // The walk climbs while the element has no next sibling; reaching the root, or a parent
        // that is no element, gives null and ends the walk.
        while (element && element != root && !element->next_sibling_element())
            element = element->parent() ? element->parent()->as_element() : nullptr;
        element = element && element != root ? element->next_sibling_element() : nullptr;
    }
    return nullptr;
}

// Why the module's schema refuses the text the row would store (empty: it
// takes it): the row, the attribute, the value and the schema's reason.
std::string schema_refusal(const prop_row& row, const prop_binding& binding, const std::string& text)
{
    // With no attribute, no owner or no holding element there is nothing to check, and the text is
    // taken.
    if (!binding.attribute || !binding.owner)
        return {};
    const TiXmlElement* element = element_holding(*binding.owner, binding.attribute);
    if (!element)
        return {};
    const std::string refusal =
        schema_value_refusal(binding.owner->owning_module(), *element, binding.attribute->name_string(), text);
    // Example: label "Port" and schema reason "too big" give "Port: too big; nothing was changed".
    return refusal.empty() ? refusal : row.label + ": " + refusal + "; nothing was changed";
}

// Keeps the diagnostics producer in step with an edited diagnostic address;
// the schema's refusal, if any, comes after the module's own rule.
bool diagnostic_address_check(const prop_row& row, int v, TiXmlAttribute* attribute, tree_entry_c* owner,
                              const std::string& schema_refused)
{
    // The addresses up to 100 belong to the program's own tags.
    if (v >= 1 && v <= 100) {
        log_error("%s: %d is no diagnostic tag address (0 for none, or above 100); nothing was changed",
                  row.label.c_str(), v);
        return false;
    }
    if (!schema_refused.empty()) {
        log_error_text(schema_refused);
        return false;
    }
    // Without an attribute there is no old address to compare, so the value is refused.
    if (!attribute)
        return false;
    module_type_hooks_i& hooks = module_type_hooks();
    // The attribute still holds the old address here: on_prop_changed writes the new one only
    // after this check answers true.
    const int old = attribute->int_value();
    std::shared_ptr<tag_c> tag = old == 0 ? nullptr : find_tag(old);
    // An old address whose declaration was refused holds another module's tag
    // (or none): there is nothing of ours to move, so the new address is declared afresh.
    if (tag && !hooks.is_diagnostic_tag(*tag))
        tag.reset();
    if (!tag) {
        // 0 stays "no tag": there is nothing to create at address 0.
        if (v == 0)
            return true;
        if (!is_tag_addr_free(v)) {
            log_error("Address %d already in use", v);
            return false;
        }
        // The new tag is named after the attribute; with a null owner it is declared without a
        // module.
        hooks.create_diagnostic_tag(owner ? owner->owning_module() : nullptr, v, attribute->name_string());
        return true;
    }
    // A nonzero new address moves the existing tag, consumers included, after the user has been
    // told.
    if (v != 0) {
        if (!is_tag_addr_free(v)) {
            log_error("Address %d already in use", v);
            return false;
        }
        shell().message_box("Consumer[s] " + tag->consumer_names() +
                            format_log_line(" subscribed to tag %d will be switched to new address %d!", old, v));
        hooks.change_diagnostic_tag_addr(*tag, v);
        return true;
    }
    // Setting 0 deletes the tag, but only when no consumer subscribes to it.
    if (!tag->consumer_names().empty()) {
        log_error("Can't change property. %s subscribed to diagn. tag with addr %d", tag->consumer_names().c_str(),
                  tag->address());
        return false;
    }
    hooks.delete_diagnostic_tag(tag.get());
    return true;
}

std::string state_tag_text(tree_entry_c* owner, const std::string& ip)
{
    module_c* module = owner ? owner->owning_module() : nullptr;
    // Example: module key "GW" and ip text "X" give "GW X state"; without a module the text starts
    // with a blank.
    return (module ? module->key() : std::string()) + " " + ip + " state";
}

// Why a list of IP clients' state tags is refused for its addresses, or empty:
// each address after "=" is a tag address (1 to 2147483647), as a tag's addr
// cell takes it, never 0 ("no tag") nor a number cut to fit.
std::string state_tag_address_refusal(const prop_row& row, const std::string& text)
{
    // Each "=" starts a candidate; blanks and tabs after it are skipped, and a "=" not followed by
    // a digit is not checked here.
    for (std::size_t at = text.find('='); at != std::string::npos; at = text.find('=', at + 1)) {
        std::size_t begin = at + 1;
        while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t'))
            ++begin;
        std::size_t end = begin;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end == begin)
            continue;
        const std::string digits = text.substr(begin, end - begin);
        int address = 0;
        const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), address);
        // Example: "a=0" is refused as 0, and "a=2147483648" is refused because from_chars reports
        // it out of range; "a=-5" passes here, since the "-" ends the digits before any are read.
        if (error != std::errc() || stop != digits.data() + digits.size() || address <= 0)
            return row.label + ": " + digits + " is no tag address (1 to 2147483647); nothing was changed";
    }
    return {};
}

// Keeps the state tags of the IP client list in step with an edited list.
// The schema's refusal, if any, comes after the module's own rules.
bool state_tag_check(const prop_row& row, const std::string& text, TiXmlAttribute* attribute, tree_entry_c* owner,
                     const std::string& schema_refused)
{
    if (const std::string refusal = state_tag_address_refusal(row, text); !refusal.empty()) {
        log_error_text(refusal);
        return false;
    }
    module_type_hooks_i& hooks = module_type_hooks();
    state_tag_list now = hooks.parse_state_tags(text);
    if (!now.error.empty()) {
        log_error_text(now.error);
        return false;
    }
    if (!schema_refused.empty()) {
        log_error_text(schema_refused);
        return false;
    }
    // The stored list is parsed too; an error in it is only logged, and the edit goes on with
    // whatever that parse answered.
    state_tag_list before = hooks.parse_state_tags(attribute ? attribute->value_text() : "");
    if (!before.error.empty())
        log_error_text(before.error);

    // Example: stored {201, 202} and edited {202, 203} give removed 201, added 203 and kept 202.
    std::vector<int> removed, added, kept;
    for (int address : before.addresses)
        (now.addresses.count(address) ? kept : removed).push_back(address);
    for (int address : now.addresses)
        if (!before.addresses.count(address))
            added.push_back(address);

    // Every refusal comes before the first tag changes, so a refused edit leaves all tags as they
    // were.
    for (int address : removed) {
        std::string reason;
        if (!hooks.is_diagnostic_tag_unused(address, reason)) {
            log_error_text(reason);
            return false;
        }
    }
    bool all_free = true;
    // Each busy address is logged, not just the first, before the edit is refused.
    for (int address : added) {
        if (!is_tag_addr_free(address)) {
            log_error("Can't add tag. Address %d already in use", address);
            all_free = false;
        }
    }
    if (!all_free)
        return false;

    for (int address : added) {
        auto ip = now.ip_of_address.find(address);
        hooks.create_diagnostic_tag(owner ? owner->owning_module() : nullptr, address,
                                    state_tag_text(owner, ip == now.ip_of_address.end() ? "" : ip->second));
    }
    // A removed address that no longer has a tag in the map is skipped.
    for (int address : removed)
        if (std::shared_ptr<tag_c> tag = find_tag(address))
            hooks.delete_diagnostic_tag(tag.get());
    // A kept address whose IP changed keeps its tag and only gets the new state text.
    for (int address : kept) {
        auto old_ip = before.ip_of_address.find(address);
        auto new_ip = now.ip_of_address.find(address);
        if (old_ip != before.ip_of_address.end() && new_ip != now.ip_of_address.end() &&
            old_ip->second != new_ip->second)
            hooks.set_state_tag_ip(address, state_tag_text(owner, new_ip->second));
    }
    return true;
}

void put_back(prop_row& row, std::string stored)
{
    // After a refusal the row shows the stored value again, so it never displays a value that the
    // file does not hold.
    row.value = std::move(stored);
    shell().refresh_property_row(row);
}

} // namespace

void on_prop_changed(prop_row& row)
{
    auto it = prop_binding_map().find(&row);
    if (it == prop_binding_map().end())
        return;
    const prop_binding binding = it->second;
    // The text is copied because put_back overwrites row.value while the edited text is still
    // needed.
    const std::string text = row.value;
    switch (binding.kind) {
    case bind_int_attribute: {
        // Only a whole int is taken; "12.5", "" or an out-of-range number puts the row back.
        const std::optional<int> number = to_int(text);
        if (!number) {
            log_error("%s: \"%s\" is not a whole number from %d to %d", row.label.c_str(), text.c_str(),
                      std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
            // The row goes back to the stored number, or to 0 when the binding has no attribute.
            put_back(row, std::to_string(binding.attribute ? binding.attribute->int_value() : 0));
            return;
        }
        const int value = *number;
        // The row stores the number's decimal text: that is what the file holds.
        const std::string refusal = schema_refusal(row, binding, std::to_string(value));
        // With check set, diagnostic_address_check logs its own refusals, the schema's included;
        // without it only the schema decides, and its refusal is logged here.
        const bool taken = binding.check
                               ? diagnostic_address_check(row, value, binding.attribute, binding.owner, refusal)
                               : refusal.empty();
        if (!taken) {
            if (!binding.check)
                log_error_text(refusal);
            put_back(row, std::to_string(binding.attribute ? binding.attribute->int_value() : 0));
            return;
        }
        // This is reached only when the value was taken, so the file changes last.
        if (binding.attribute)
            binding.attribute->set_int_value(value);
        break;
    }
    case bind_text_attribute: {
        // The schema sees the text exactly as typed, since that is what the attribute would store.
        const std::string refusal = schema_refusal(row, binding, text);
        const bool taken = binding.check ? state_tag_check(row, text, binding.attribute, binding.owner, refusal)
                                         : refusal.empty();
        if (!taken) {
            if (!binding.check)
                log_error_text(refusal);
            put_back(row, binding.attribute ? binding.attribute->value_text() : "");
            return;
        }
        if (binding.attribute) {
            // The tree label keyed by this attribute takes the new text before the attribute
            // itself does.
            rename_label(binding.attribute, text);
            static_cast<TiXmlBase*>(binding.attribute)->set_value(text);
        }
        break;
    }
    case bind_label_string:
        // Without a selected entry there is no rule that could refuse the text.
        if (const std::string refusal = selected_entry ? selected_entry->text_property_refusal(binding.text, text)
                                                       : std::string();
            !refusal.empty()) {
            log_error_text(refusal);
            put_back(row, *binding.text);
            return;
        }
        rename_label(binding.text, text);
        *binding.text = text;
        // The selected entry hears which member changed only after the member holds the new text.
        if (selected_entry)
            selected_entry->on_text_property_changed(binding.text);
        break;
    case bind_string:
        *binding.text = text;
        break;
    case bind_connection_method:
        // Only these three texts are known; any other text also selects 2, without a log line.
        if (text == "Manualy set ID") {
            *binding.number = 0;
            log_output("Connection method = ID");
        } else if (text == "Scanned Node") {
            *binding.number = 1;
            log_output("Connection method = Selected from list");
        } else if (text == "SFTP (ip addr)") {
            *binding.number = 2;
            log_output("Connection method = SFTP");
        } else {
            *binding.number = 2;
        }
        break;
    }
}

void show_member_again(const std::string& member)
{
    // Each row bound to this member whose shown text differs is refreshed; rows already equal are
    // left alone.
    for (const auto& group : page())
        for (const auto& row : group->rows) {
            auto it = prop_binding_map().find(row.get());
            if (it != prop_binding_map().end() && it->second.text == &member && row->value != member)
                put_back(*row, member);
        }
    // The tree label keyed by the member's address is renamed as well.
    rename_label(&member, member);
}

// ---- row builders of the nodes

namespace {

prop_row& add_row(prop_group& group, prop_row_kind kind, const std::string& label, const std::string& description,
                  std::string value, const prop_binding& binding)
{
    // Moved in: a value may be megabytes long.
    prop_row& row = group.add(std::make_unique<prop_row>(kind, label, description, std::move(value)));
    // The key is the row's address, which stays stable because the group owns the row through a
    // unique_ptr; it is valid until the page is cleared.
    prop_binding_map()[&row] = binding;
    return row;
}

} // namespace

void tree_entry_c::add_int_attribute_row(prop_group& group, const std::string& label, const std::string& description,
                                         TiXmlAttribute* attribute, bool check)
{
    // A missing attribute gets neither a row nor a binding.
    if (!attribute)
        return;
    // The row shows the attribute's value as parsed to an int, not its raw text.
    add_row(group, prop_row_kind::integer, label, description, std::to_string(attribute->int_value()),
            {bind_int_attribute, attribute, nullptr, nullptr, check, this});
}

prop_row* tree_entry_c::add_text_attribute_row(prop_group& group, const std::string& label,
                                               const std::string& description, TiXmlAttribute* attribute,
                                               bool editable, bool check)
{
    // The callers bind their attributes first; a missing one gets no row.
    if (!attribute)
        return nullptr;
    prop_row& row = add_row(group, prop_row_kind::text, label, description, attribute->value_text(),
                            {bind_text_attribute, attribute, nullptr, nullptr, check, this});
    row.editable = editable;
    return &row;
}

void tree_entry_c::add_choice_attribute_row(prop_group& group, const std::string& label,
                                            const std::string& description, TiXmlAttribute* attribute,
                                            const std::vector<std::string>& choices)
{
    if (!attribute)
        return;
    // Only the listed choices can be picked; check is off, so only the schema decides whether a
    // choice is stored.
    prop_row& row = add_row(group, prop_row_kind::choice, label, description, attribute->value_text(),
                            {bind_text_attribute, attribute, nullptr, nullptr, false, this});
    row.choices = choices;
    row.allow_free_text = false;
}

prop_row* tree_entry_c::add_label_member_row(prop_group& group, const std::string& label,
                                             const std::string& description, std::string& member, bool editable)
{
    // Label members carry no owner: their edits are checked and reported through the selected
    // entry instead.
    prop_row& row = add_row(group, prop_row_kind::text, label, description, member,
                            {bind_label_string, nullptr, &member, nullptr, false, nullptr});
    row.editable = editable;
    return &row;
}

prop_row* tree_entry_c::add_text_member_row(prop_group& group, const std::string& label,
                                            const std::string& description, std::string& member, bool editable)
{
    prop_row& row = add_row(group, prop_row_kind::text, label, description, member,
                            {bind_string, nullptr, &member, nullptr, false, nullptr});
    row.editable = editable;
    return &row;
}

prop_row* tree_entry_c::add_list_row(prop_group& group, const std::string& label, const std::string& description,
                                     std::string& member, const std::vector<std::string>& choices)
{
    prop_row& row = add_row(group, prop_row_kind::choice, label, description, member,
                            {bind_string, nullptr, &member, nullptr, false, nullptr});
    row.choices = choices;
    row.allow_free_text = false;
    return &row;
}

prop_row* tree_entry_c::add_password_row(prop_group& group, const std::string& label,
                                         const std::string& description, std::string& member)
{
    // Password rows edit their member like any plain string; only the shown text is masked.
    return &add_row(group, prop_row_kind::password, label, description, member,
                    {bind_string, nullptr, &member, nullptr, false, nullptr});
}

prop_row* tree_entry_c::add_button_row(prop_group& group, const std::string& label, const std::string& description,
                                       std::string& member, int command, device_services_i* device)
{
    // The button's member is its shown text; command and device decide what click_button does.
    prop_row& row = add_row(group, prop_row_kind::button, label, description, member,
                            {bind_string, nullptr, &member, nullptr, false, nullptr});
    row.command = command;
    row.device = device;
    row.allow_free_text = false;
    return &row;
}

prop_row* tree_entry_c::add_connection_method_row(prop_group& group, int& member)
{
    // The row shows the method in effect: a page built again after "Scanned Node"
    // was picked must not offer "Manualy set ID" while connecting by the scanned row.
    static const char* const shown[] = {"Manualy set ID", "Scanned Node", "SFTP (ip addr)"};
    // A member outside 0 to 2 shows the first method.
    const char* text = member >= 0 && member < 3 ? shown[member] : shown[0];
    prop_row& row = add_row(group, prop_row_kind::choice, "Connection method", "Connection method (1 of the 2)", text,
                            {bind_connection_method, nullptr, nullptr, &member, false, nullptr});
    // Only the first two methods are offered as choices; the value is the third text when the
    // member is 2.
    row.choices = {"Manualy set ID", "Scanned Node"};
    row.allow_free_text = false;
    return &row;
}

// ---- attribute binding

void tree_entry_c::apply_diagnostic_registration(TiXmlAttribute& attribute, const std::string& text)
{
    const int address = attribute.int_value();
    // Addresses above 100 register a tag, addresses 1 to 100 are logged as wrong, and 0 or less
    // register nothing.
    if (address > 100)
        module_type_hooks().create_diagnostic_tag(owning_module(), address, text);
    else if (address >= 1)
        log_error("diagn tag %s has wrong address %d", attribute.name(), address);
}

bool tree_entry_c::bind_attribute(TiXmlAttribute** out, const std::string& name, const std::string& default_text,
                                  bool diagnostic)
{
    // Both the output and the node's element are needed; without either, nothing is bound and
    // false is answered.
    if (!out || !element_)
        return false;
    TiXmlAttribute* attribute = element_->find_attribute(name);
    // A newly created attribute gets the default text and is never registered as diagnostic; only
    // an attribute already in the file is.
    if (!attribute) {
        attribute = element_->find_or_create_attribute(name);
        if (attribute)
            attribute->set_value_text(default_text.c_str());
    } else if (diagnostic) {
        // The tag text is the entry's dotted name followed by the attribute name.
        apply_diagnostic_registration(*attribute, dotted_name() + " " + name);
    }
    *out = attribute;
    return attribute != nullptr;
}

bool tree_entry_c::bind_element_attribute(TiXmlElement* element, TiXmlAttribute** out, const std::string& name,
                                          bool diagnostic)
{
    if (!element || !out)
        return false;
    // Unlike bind_attribute, a created attribute gets no default text, and the diagnostic text is
    // the bare attribute name.
    TiXmlAttribute* attribute = element->find_attribute(name);
    if (!attribute)
        attribute = element->find_or_create_attribute(name);
    else if (diagnostic)
        apply_diagnostic_registration(*attribute, name);
    *out = attribute;
    return attribute != nullptr;
}
