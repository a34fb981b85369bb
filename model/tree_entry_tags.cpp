// The tag operations of the nodes: binding tag elements to the tag map and
// keeping the node's rows in order.
#include <unordered_map>
#include <unordered_set>

#include "model/log.h"
#include "model/placeholder.h"
#include "model/shell_services.h"
#include "model/tag.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"
#include "model/xml/xml_node.h"

namespace {

// The checks every tag element passes first: the node has a tag list and the
// element a non-zero address (reported when missing). 0 when refused.
int tag_element_address(TiXmlElement* element, const std::string* path)
{
    if (!element || !path || path->empty())
        return 0;
    int address = 0;
    if (!element->attribute_int("addr", &address) || address == 0) {
        log_error("%s attribute \"addr\" is mandatory", path->c_str());
        return 0;
    }
    return address;
}

bool move_producer_tag(tag_prop_c& prop, int address)
{
    tag_c* own = prop.tag();
    if (!own)
        return false;
    if (std::shared_ptr<tag_c> existing = find_tag(address); existing && existing.get() != own) {
        if (!kept_by_placeholder(*existing)) {
            log_error("tag %d already exists", address);
            return false;
        }
        move_consumers_to_producer_tag(existing, prop);
    }
    change_tag_addr(own->address(), address);
    prop.addr_attribute()->set_int_value(address);
    // Consumers name the tag by its address in their own files: they follow
    // it there too, or the next load would leave them without a producer.
    for (const auto& consumer : own->consumers())
        if (TiXmlAttribute* addr = consumer->addr_attribute())
            addr->set_int_value(address);
    return true;
}

bool move_consumer_tag(const std::shared_ptr<tag_prop_c>& prop, int address, const std::string& text)
{
    std::shared_ptr<tag_c> target = find_tag(address);
    // A placeholder only stands in for a producer that is missing.
    if (!target || kept_by_placeholder(*target)) {
        log_error_text("no producer keeps tag addr = " + text + " ");
        return false;
    }
    if (tag_c* old = prop->tag()) {
        std::shared_ptr<tag_c> held = find_tag(old->address());
        relink_consumer(prop, *old, *target);
        if (kept_by_placeholder(*old) && old->consumers().empty()) {
            remove_fake_tag(*old->producer());
            unregister_tag(*old);
        }
    } else {
        target->add_consumer(prop);
    }
    prop->set_tag(target.get());
    prop->addr_attribute()->set_int_value(address);
    return true;
}

} // namespace

bool tree_entry_c::set_tag_address(const std::shared_ptr<tag_prop_c>& prop, const std::string& text)
{
    TiXmlAttribute* addr = prop ? prop->addr_attribute() : nullptr;
    if (!addr || !bunch_)
        return false;
    int stored = 0;
    if (addr->query_int(&stored) != 0) {
        log_error_text("tag " + text + " attribute addr convert to int failed");
        return false;
    }
    const int address = typed_tag_address(text);
    if (address == 0) {
        log_error_text("tag " + text + " addr must be a number");
        return false;
    }
    if (prop->tag() && prop->tag()->address() == address && stored == address)
        return true;
    if (bunch_->is_producer_bunch())
        return move_producer_tag(*prop, address);
    return move_consumer_tag(prop, address, text);
}

std::shared_ptr<tag_prop_c> tree_entry_c::load_producer_tag(TiXmlElement* element)
{
    const std::string* path = tag_list_path();
    const int address = tag_element_address(element, path);
    if (address == 0)
        return nullptr;
    TiXmlAttribute* addr = element->find_attribute("addr");
    std::string owner;
    bool fake = false;
    // A producer is a producer whatever its name: an empty key must not let
    // a second tag take its address.
    const tag_c* held = find_tag_ptr(address);
    if (!is_tag_addr_free(address, &owner, &fake) && (!owner.empty() || (held && held->producer()))) {
        log_error("%s addr %d already exists in %s", path->c_str(), address, owner.c_str());
        return nullptr;
    }
    TiXmlAttribute* name = element->find_or_create_attribute(tag_name_key());
    auto tag = std::make_shared<tag_c>(address);
    std::shared_ptr<tag_prop_c> prop = create_tag_prop(element, tag.get(), name, addr, address);
    if (!prop)
        return nullptr;
    tag->set_producer(prop.get());
    if (fake) {
        if (std::shared_ptr<tag_c> placeholder = find_tag(address))
            move_consumers_to_tag(placeholder, *tag);
    }
    // An address held by a tag without producer keeps that entry; the new row
    // then has no registered tag, and must not point at one that dies here.
    if (!register_tag(tag))
        prop->set_tag(nullptr);
    return prop;
}

std::shared_ptr<tag_prop_c> tree_entry_c::load_consumer_tag(TiXmlElement* element)
{
    const std::string* path = tag_list_path();
    const int address = tag_element_address(element, path);
    if (address == 0)
        return nullptr;
    TiXmlAttribute* addr = element->find_attribute("addr");
    TiXmlAttribute* name = element->find_or_create_attribute(tag_name_key());
    std::shared_ptr<tag_c> created;
    tag_c* tag = find_tag_ptr(address);
    if (!tag) {
        created = create_fake_tag(address, name ? name->value_text() : "");
        tag = created.get();
        if (!tag) {
            log_error("%s tag with addr %d does not exists, creating fake tag FALIED", path->c_str(), address);
            return nullptr;
        }
        log_error("%s tag with addr %d does not exists, fake tag has been created", path->c_str(), address);
    }
    std::shared_ptr<tag_prop_c> prop = create_tag_prop(element, tag, name, addr, address);
    if (prop)
        tag->add_consumer(prop);
    return prop;
}

void tree_entry_c::unsubscribe_tags()
{
    if (!bunch_)
        return;
    // A tag's rows leave it at once: one pass over its consumers, not one per
    // row, as one tag may have as many consumers as the node has rows.
    std::unordered_map<tag_c*, std::unordered_set<const tag_prop_c*>> leaving;
    for (const auto& prop : bunch_->tag_list)
        if (tag_c* tag = prop->tag(); tag && !tag->consumers().empty())
            leaving[tag].insert(prop.get());
    for (auto& [tag, rows] : leaving)
        tag->remove_consumers(rows);
    bunch_->clear();
}

void tree_entry_c::release_producer_tags()
{
    if (!bunch_)
        return;
    for (const auto& prop : bunch_->tag_list) {
        tag_c* tag = prop->tag();
        if (!tag)
            continue;
        if (!tag->consumers().empty()) {
            hand_over_to_fake_producer(*tag, prop->value_text(2));
        } else {
            // Only this row's own tag leaves the map; a tag still held elsewhere
            // forgets the row that is going away.
            if (tag->producer() == prop.get())
                tag->set_producer(nullptr);
            if (find_tag_ptr(tag->address()) == tag)
                unregister_tag_addr(tag->address());
            prop->set_tag(nullptr);
        }
    }
    bunch_->clear();
}

bool tree_entry_c::load_tag(TiXmlElement* element)
{
    std::shared_ptr<tag_prop_c> prop = load_producer_tag(element);
    if (!prop || !bunch_)
        return false;
    bunch_->append(prop);
    return true;
}

std::shared_ptr<tag_prop_c> tree_entry_c::load_tag_at(TiXmlElement* element, int row)
{
    std::shared_ptr<tag_prop_c> prop = load_producer_tag(element);
    if (!prop && element) {
        // A new tag that was refused has no row: its element must not stay
        // behind to be saved unseen.
        remove_xml_node(element);
        return nullptr;
    }
    if (!prop || !bunch_)
        return prop;
    if (row != -1 && bunch_->tag_count() > 0)
        bunch_->insert_at(prop, row);
    else
        bunch_->append(prop);
    return prop;
}

bool tree_entry_c::sort_tags(int column, bool ascending)
{
    if (column < 0 || column > 2 || !bunch_)
        return false;
    if (column == 2)
        bunch_->sort_by_number(ascending, column);
    else
        bunch_->sort_by_text(ascending, column);
    sort_column_ = column;
    return true;
}

int tree_entry_c::find_tag_row(const std::string& key)
{
    // Any column the node sorted by has its index, so Find works on each.
    if (sort_column_ < 0 || !bunch_)
        return -1;
    return bunch_->find_row_by_key(key);
}

int tree_entry_c::row_of_tag_prop(const tag_prop_c& prop) const
{
    return bunch_ ? bunch_->row_of(prop) : -1;
}

void tree_entry_c::rewrite_consumer_grid_row(tag_prop_c& prop, bool redraw)
{
    // The row the grid shows it on, which a sort moves away from its place in the list.
    const int row = row_of_tag_prop(prop);
    if (!bunch_ || row < 0)
        return;
    // Every cell: what changed may be its producer, its address or its name.
    const int columns = bunch_->column_count();
    for (int column = 0; column < columns; ++column)
        shell().update_grid_cell(tree_side::consumer, prop, row, redraw && column == columns - 1, column);
}

void tree_entry_c::remove_tag_prop(tag_prop_c& prop)
{
    remove_tag_at_row(prop, -2);
}

void tree_entry_c::remove_tag_at_row(tag_prop_c& prop, int row)
{
    if (prop.element()) {
        remove_xml_node(prop.element());
        prop.forget_element();
    }
    if (row == -2)
        row = row_of_tag_prop(prop);
    if (bunch_)
        bunch_->remove_with_row(prop, row);
}
