#include "model/tag.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <limits>

#include "model/module_type_hooks.h"
#include "model/placeholder.h"
#include "model/shown_part.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"

namespace {

// Never destroyed, as the trees' tables: rows that stand until the process
// ends look their tags up as they go.
tag_map_t& map()
{
    static auto* tags = new tag_map_t;
    return *tags;
}

// The entry last looked up. Files list their tags in address order, so the
// next look-up is usually its neighbour; erasing invalidates the memory.
struct lookup_memory {
    tag_map_t::iterator last;
    bool valid = false;
} g_lookup;

long long g_consumer_entries_visited = 0;

void forget_lookup()
{
    g_lookup.valid = false;
}

tag_map_t::iterator lookup(int address)
{
    tag_map_t& tags = map();
    if (g_lookup.valid) {
        if (g_lookup.last->first == address)
            return g_lookup.last;
        auto next = std::next(g_lookup.last);
        if (next != tags.end() && next->first == address)
            return g_lookup.last = next;
    }
    auto it = tags.find(address);
    if (it != tags.end()) {
        g_lookup.last = it;
        g_lookup.valid = true;
    }
    return it;
}

} // namespace

tag_c::~tag_c()
{
    if (producer_ && producer_->tag() == this)
        producer_->set_tag(nullptr);
    for (const auto& consumer : consumers_)
        if (consumer->tag() == this)
            consumer->set_tag(nullptr);
}

void tag_c::add_consumer(const std::shared_ptr<tag_prop_c>& consumer)
{
    consumers_.push_back(consumer);
}

void tag_c::remove_consumer(const tag_prop_c* consumer)
{
    auto it = std::find_if(consumers_.begin(), consumers_.end(),
                           [consumer](const std::shared_ptr<tag_prop_c>& c) { return c.get() == consumer; });
    g_consumer_entries_visited += consumers_.end() - consumers_.begin();
    if (it != consumers_.end())
        consumers_.erase(it);
}

void tag_c::remove_consumers(const std::unordered_set<const tag_prop_c*>& leaving)
{
    g_consumer_entries_visited += static_cast<long long>(consumers_.size());
    std::erase_if(consumers_, [&](const std::shared_ptr<tag_prop_c>& c) { return leaving.count(c.get()) > 0; });
}

std::string tag_c::describe() const
{
    std::string text = "Producer: ";
    text += producer_ ? producer_->describe() : "\r\nUnknown\r\n";
    text += "\r\n\r\nConsumers: ";
    // A bounded number: the description is built on every selection.
    const std::size_t shown = std::min(consumers_.size(), shown_names_limit);
    for (std::size_t i = 0; i < shown; ++i)
        text += consumers_[i]->describe();
    if (shown < consumers_.size())
        text += "\r\n    " + more_names_mark(consumers_.size() - shown);
    return text;
}

std::string tag_c::consumer_names() const
{
    // Every row of every consumer of the tag shows this: a bounded number of
    // names, or the rows of one tag would cost the square of their number.
    std::string names;
    const std::size_t shown = std::min(consumers_.size(), shown_names_limit);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            names += ", ";
        tree_entry_c* module = consumers_[i]->module();
        if (module && module->name())
            names += *module->name();
    }
    if (shown < consumers_.size())
        names += (names.empty() ? "" : " ") + more_names_mark(consumers_.size() - shown);
    return names;
}

long long consumer_entries_visited()
{
    return g_consumer_entries_visited;
}

const tag_map_t& tag_map()
{
    return map();
}

std::shared_ptr<tag_c> find_tag(int address)
{
    auto it = lookup(address);
    return it == map().end() ? nullptr : it->second;
}

tag_c* find_tag_ptr(int address)
{
    auto it = lookup(address);
    return it == map().end() ? nullptr : it->second.get();
}

bool tag_exists(int address)
{
    return lookup(address) != map().end();
}

bool register_tag(const std::shared_ptr<tag_c>& tag)
{
    if (!tag)
        return false;
    tag_map_t& tags = map();
    // Files list their tags in address order mostly: appending needs no search.
    if (tags.empty() || tags.rbegin()->first < tag->address()) {
        tags.emplace_hint(tags.end(), tag->address(), tag);
        return true;
    }
    return tags.emplace(tag->address(), tag).second;
}

void unregister_tag_addr(int address)
{
    forget_lookup();
    map().erase(address);
}

void unregister_tag(const tag_c& tag)
{
    unregister_tag_addr(tag.address());
}

void change_tag_addr(int old_address, int new_address)
{
    auto it = map().find(old_address);
    if (it == map().end())
        return;
    std::shared_ptr<tag_c> tag = it->second;
    forget_lookup();
    map().erase(it);
    map()[new_address] = tag;
    tag->set_address(new_address);
}

bool is_tag_addr_free(int address, std::string* owner_name, bool* fake)
{
    if (fake)
        *fake = false;
    if (map().empty() || map().rbegin()->first < address)
        return true; // above every registered address: no search needed
    auto it = lookup(address);
    if (it == map().end())
        return true;
    tag_prop_c* producer = it->second->producer();
    if (producer && producer->is_fake()) {
        if (fake)
            *fake = true;
        return true;
    }
    if (owner_name) {
        owner_name->clear();
        if (producer && producer->module() && producer->module()->name())
            *owner_name = *producer->module()->name();
    }
    return false;
}

int typed_tag_address(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    long long value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX)
            return 0; // beyond any address the map can hold
    }
    // Blanks may follow; anything else would be dropped from the file but not the cell.
    for (; i < text.size(); ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i])))
            return 0;
    return digits ? static_cast<int>(value) : 0;
}

int next_free_tag_addr()
{
    const int highest = tag_map_highest_addr();
    if (highest < std::numeric_limits<int>::max())
        return highest + 1;
    int candidate = 101;
    for (const auto& [address, tag] : map()) {
        if (address < candidate)
            continue;
        if (address > candidate)
            return candidate;
        if (candidate == std::numeric_limits<int>::max())
            return 0;
        ++candidate;
    }
    return candidate;
}

int next_free_number(const std::set<int>& taken, int first, int step)
{
    if (step < 1)
        step = 1;
    constexpr long long largest = std::numeric_limits<int>::max();
    long long candidate = first;
    if (!taken.empty())
        candidate = std::max<long long>(static_cast<long long>(*taken.rbegin()) + step, first);
    if (candidate + step - 1 <= largest)
        return static_cast<int>(candidate);
    // Each taken number holds step numbers from itself on (a float's two registers).
    candidate = first;
    for (int value : taken) {
        if (static_cast<long long>(value) + step <= candidate)
            continue;
        if (value >= candidate + step)
            break;
        candidate = static_cast<long long>(value) + step;
    }
    return candidate + step - 1 <= largest ? static_cast<int>(candidate) : -1;
}

int tag_map_highest_addr()
{
    if (map().empty())
        return 0;
    return std::max(map().rbegin()->first, 100);
}

void clear_tag_map()
{
    // Moved out first: destroying tags may reach back into the map.
    tag_map_t old;
    forget_lookup();
    old.swap(map());
    old.clear();
    module_type_hooks().reregister_ver_m_tags();
}

void relink_consumer(const std::shared_ptr<tag_prop_c>& consumer, tag_c& from, tag_c& to)
{
    from.remove_consumer(consumer.get());
    to.add_consumer(consumer);
}

namespace {

void move_consumers(std::shared_ptr<tag_c> old_tag, tag_c& new_tag, bool changed)
{
    tree_entry_c* shown = shell().consumer_grid_node();
    for (const auto& consumer : old_tag->consumers()) {
        consumer->set_tag(&new_tag);
        if (shown && consumer->owner() == shown)
            shown->refresh_tag_row(*consumer, changed, 0);
        new_tag.add_consumer(consumer);
    }
    old_tag->clear_consumers();
    if (tag_prop_c* placeholder = old_tag->producer())
        remove_fake_tag(*placeholder);
    old_tag->set_producer(nullptr);
    // Only the old tag's own entry goes; the new tag may already hold the address.
    auto it = map().find(old_tag->address());
    if (it != map().end() && it->second == old_tag) {
        forget_lookup();
        map().erase(it);
    }
}

} // namespace

void move_consumers_to_tag(std::shared_ptr<tag_c> old_tag, tag_c& new_tag)
{
    move_consumers(std::move(old_tag), new_tag, false);
}

void move_consumers_to_producer_tag(std::shared_ptr<tag_c> old_tag, tag_prop_c& producer)
{
    if (tag_c* new_tag = producer.tag())
        move_consumers(std::move(old_tag), *new_tag, true);
}
