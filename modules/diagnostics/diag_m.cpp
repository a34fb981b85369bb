/*
 * Serves as the diagnostics producer, whose tags are created on behalf of other modules and shown
 * as read-only rows of module, text, address and consumers. Its operations share the global tag
 * map (find_tag, register_tag, unregister_tag_addr) with the bunch's tag_list. is_own_tag gates
 * deletion, readdressing and retexting, so they touch only tags whose producer is one of these
 * rows. A placeholder at an address is taken over by moving its consumers onto the new row.
 * Releasing and deleting a module's tags walk tag_list and handle the rows that go.
 */
#include "modules/diagnostics/diag_m.h"

#include <algorithm>
#include <vector>

#include "model/log.h"
#include "model/placeholder.h"
#include "model/tag.h"
#include "model/xml/xml_node.h"

namespace {

// Empty for a null or nameless module; callers print "unknown" or "Error" for that case.
std::string module_name(tree_entry_c* module)
{
    const std::string* name = module ? module->name() : nullptr;
    return name ? *name : std::string();
}

// A consumer row whose node the consumer grid shows is redrawn.
void refresh_consumer_row(tag_prop_c& consumer)
{
    // Rows are redrawn only when their owner is the node the consumer grid shows now.
    tree_entry_c* owner = consumer.owner();
    if (owner && owner == shell().consumer_grid_node())
        owner->refresh_tag_row(consumer, true, 0);
}

} // namespace

tag_prop_bunch_diag_m::tag_prop_bunch_diag_m()
    : tag_prop_bunch_c({{"Module", column_read_only},
                        {"Name", column_read_only},
                        {"Addr", column_read_only},
                        {"Consumers", column_read_only}})
{
}

tag_prop_diag_m::tag_prop_diag_m(module_c* owner, std::shared_ptr<tag_c> tag, std::string text)
    : diag_tag_holder{tag}, tag_prop_producer_c(owner, owner, tag.get()), owner_module_(owner),
      text_(std::move(text))
{
}

std::string tag_prop_diag_m::value_text(int column)
{
    // Column 0 shows the owner's name, or "unknown" when it is empty. Column 2 shows the tag's
    // address. Column 3 shows its consumer names, or "ERROR" when the row has no tag.
    switch (column) {
    case 0: {
        const std::string name = module_name(owner_module_);
        return name.empty() ? "unknown" : name;
    }
    case 1: return text_;
    case 2: return tag_ ? std::to_string(tag_->address()) : "";
    case 3: return tag_ ? tag_->consumer_names() : "ERROR";
    default: return {};
    }
}

std::string tag_prop_diag_m::describe()
{
    const std::string name = module_name(owner_module_);
    return "\r\n    Diagnostics of " + (name.empty() ? std::string("Error\r\n") : name) + " " + text_;
}

// ---- the producer

diag_m::diag_m()
{
    key_ = "diagnostics";
    set_bunch(std::make_unique<tag_prop_bunch_diag_m>());
}

diag_m::~diag_m()
{
    clear_children();
}

void diag_m::clear_children()
{
    if (bunch())
        bunch()->clear();
}

std::shared_ptr<tag_c> diag_m::create_tag(module_c* owner, int address, const std::string& text)
{
    std::string owner_name;
    bool placeholder = false;
    // A placeholder at the address still counts as free, and is_tag_addr_free flags it. Any other
    // holder refuses the tag and is named in the error.
    if (!is_tag_addr_free(address, &owner_name, &placeholder)) {
        log_error("diagnostics: tag %s addr %d already exists in %s", text.c_str(), address, owner_name.c_str());
        return nullptr;
    }
    auto tag = std::make_shared<tag_c>(address);
    std::shared_ptr<tag_c> old;
    // A placeholder address whose tag the map lacks returns the new tag unregistered and without a
    // row.
    if (placeholder) {
        old = find_tag(address);
        if (!old)
            return tag;
    }
    auto prop = std::make_shared<tag_prop_diag_m>(owner, tag, text);
    // The tag points at its row from here on; is_own_tag recognises the tag by this pointer.
    tag->set_producer(prop.get());
    if (old)
        move_consumers_to_producer_tag(old, *prop);
    register_tag(tag);
    bunch()->append(prop);
    log_output("Created diagnostic tag \"%s\". Addr = %d", text.c_str(), address);
    return tag;
}

bool diag_m::is_own_tag(const tag_c& tag) const
{
    // Linear over the rows: a tag is ours when its producer pointer is one of them.
    const auto& list = bunch()->tag_list;
    return std::any_of(list.begin(), list.end(),
                       [&tag](const std::shared_ptr<tag_prop_c>& prop) { return prop.get() == tag.producer(); });
}

void diag_m::delete_tag(std::shared_ptr<tag_c> tag)
{
    // An address whose diagnostic tag was refused belongs to another module:
    // its tag and its consumers are not ours to delete.
    if (!tag || !is_own_tag(*tag))
        return;
    const int address = tag->address();
    // Copied: removing a row may reach back into the tag.
    const std::vector<std::shared_ptr<tag_prop_c>> consumers = tag->consumers();
    // Each consumer row leaves its owner node before the tag's consumer list is cleared.
    for (const auto& consumer : consumers) {
        log_output("Deleted diagnostic supbscription to tag %d in %s", address,
                   module_name(consumer->module()).c_str());
        if (tree_entry_c* owner = consumer->owner())
            owner->remove_tag_prop(*consumer);
    }
    tag->clear_consumers();
    // The row is found by address; if there is none, only the map entry is handled.
    if (std::shared_ptr<tag_prop_c> prop = bunch()->find_by_addr(address)) {
        bunch()->remove(*prop);
        log_output("Deleted diagnostic tag with addr = %d", address);
    }
    // Unregistered only while the map still holds this very tag, so a different tag at that
    // address is kept.
    if (find_tag(address) == tag)
        unregister_tag_addr(address);
}

void diag_m::change_tag_addr(std::shared_ptr<tag_c> tag, int address)
{
    bool placeholder = false;
    // Nothing changes for a null or foreign tag, or when a real producer holds the new address.
    if (!tag || !is_own_tag(*tag) || !is_tag_addr_free(address, nullptr, &placeholder))
        return;
    std::shared_ptr<tag_prop_c> prop = bunch()->find_by_addr(tag->address());
    if (placeholder && prop)
        if (std::shared_ptr<tag_c> old = find_tag(address))
            move_consumers_to_producer_tag(old, *prop);
    // The old address leaves the map only if it still maps to this tag.
    if (find_tag(tag->address()) == tag)
        unregister_tag_addr(tag->address());
    tag->set_address(address);
    register_tag(tag);
    // Consumers subscribe by address, so moving from 5 to 7 rewrites each consumer's addr
    // attribute to 7 and redraws its row if shown.
    for (const auto& consumer : tag->consumers()) {
        if (TiXmlAttribute* addr = consumer->addr_attribute())
            addr->set_int_value(address);
        refresh_consumer_row(*consumer);
    }
    // The Addr column (2) is redrawn only while this module is the selected entry.
    if (selected_entry == this && prop) {
        const int row = row_of_tag_prop(*prop);
        shell().update_grid_cell(tree_side::producer, *prop, row, true, 2);
    }
}

void diag_m::release_module_tags(module_c* module)
{
    // Rows are collected first because removing them while iterating tag_list would invalidate the
    // loop.
    std::vector<std::shared_ptr<tag_prop_diag_m>> going;
    for (const auto& prop : bunch()->tag_list) {
        auto diag = std::static_pointer_cast<tag_prop_diag_m>(prop);
        if (diag->owning_module() == module)
            going.push_back(diag);
    }
    for (const auto& diag : going) {
        tag_c* tag = diag->tag();
        // A tag still produced by this row and having consumers is handed to
        // hand_over_to_fake_producer with the row's text. An unconsumed tag is not.
        if (tag && tag->producer() == diag.get() && !tag->consumers().empty())
            hand_over_to_fake_producer(*tag, diag->text());
        bunch()->remove(*diag);
    }
    // The rows die here; an unconsumed tag leaves the map with its row.
}

void diag_m::delete_module_tags(module_c* module)
{
    // index grows only when the list did not shrink. With rows A (this module) and B at 0 and 1,
    // removing A moves B to 0, which must be checked next.
    std::size_t index = 0;
    while (index < bunch()->tag_list.size()) {
        auto prop = std::static_pointer_cast<tag_prop_diag_m>(bunch()->tag_list[index]);
        if (prop->owning_module() != module) {
            ++index;
            continue;
        }
        const std::size_t before = bunch()->tag_list.size();
        tag_c* tag = prop->tag();
        std::shared_ptr<tag_c> mapped = tag ? find_tag(tag->address()) : nullptr;
        // The second test matters because mapped.get() == tag also holds when both are null.
        if (mapped.get() == tag && mapped)
            delete_tag(mapped);
        else
            bunch()->remove(*prop); // its address left the map: only the row is left to drop
        if (bunch()->tag_list.size() == before)
            ++index;
    }
}

void diag_m::set_state_tag_ip(int address, const std::string& text)
{
    std::shared_ptr<tag_c> tag = find_tag(address);
    if (!tag || !is_own_tag(*tag))
        return;
    // is_own_tag has shown the producer is a row of this bunch, and create_tag appends only
    // tag_prop_diag_m rows.
    static_cast<tag_prop_diag_m*>(tag->producer())->set_text(text);
    for (const auto& consumer : tag->consumers()) {
        log_output("IP address of state tag changed %s. Consumer %s is subcribed to it", text.c_str(),
                   module_name(consumer->module()).c_str());
        if (TiXmlAttribute* name = consumer->name_attribute())
            name->set_value_text(text.c_str());
        refresh_consumer_row(*consumer);
    }
}

bool diag_m::check_tag_unused(int address, std::string& reasons)
{
    std::shared_ptr<tag_c> tag = find_tag(address);
    // An address with no tag, or with no row here, counts as unused.
    if (!tag || !bunch()->find_by_addr(address))
        return true;
    for (const auto& consumer : tag->consumers()) {
        std::string reason = format_log_line("Can't delete tag %d, consumer %s subcribed", address,
                                             module_name(consumer->module()).c_str());
        // Each consumer adds one line, cut to 200 characters. The answer is true only when the tag
        // has no consumers.
        reasons += reason.substr(0, 200);
    }
    return tag->consumers().empty();
}
