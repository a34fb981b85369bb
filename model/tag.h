#pragma once
// One gateway-wide tag address: the producer row that feeds it and the
// consumer rows subscribed to it, kept in one global map by address.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

class tag_prop_c;

class tag_c {
public:
    explicit tag_c(int address) : address_(address) {}
    tag_c(const tag_c&) = delete;
    tag_c& operator=(const tag_c&) = delete;
    // Rows still pointing here forget the tag, so none is left dangling.
    virtual ~tag_c();

    int address() const { return address_; }
    void set_address(int address) { address_ = address; }
    tag_prop_c* producer() const { return producer_; }
    void set_producer(tag_prop_c* producer) { producer_ = producer; }
    const std::vector<std::shared_ptr<tag_prop_c>>& consumers() const { return consumers_; }
    void add_consumer(const std::shared_ptr<tag_prop_c>& consumer);
    void remove_consumer(const tag_prop_c* consumer);
    // These rows leave in one pass, in the order the others keep.
    void remove_consumers(const std::unordered_set<const tag_prop_c*>& leaving);
    void clear_consumers() { consumers_.clear(); }

    std::string describe() const;
    std::string consumer_names() const;

private:
    int address_;
    tag_prop_c* producer_ = nullptr;
    std::vector<std::shared_ptr<tag_prop_c>> consumers_;
};

using tag_map_t = std::map<int, std::shared_ptr<tag_c>>;
const tag_map_t& tag_map();

std::shared_ptr<tag_c> find_tag(int address);
// The same without sharing ownership; null when none.
tag_c* find_tag_ptr(int address);
bool tag_exists(int address);
// Inserts unless the address is taken (then nothing happens); true when inserted.
bool register_tag(const std::shared_ptr<tag_c>& tag);
void unregister_tag_addr(int address);
// Erases the entry at the tag's address, whichever tag is registered there.
void unregister_tag(const tag_c& tag);
void change_tag_addr(int old_address, int new_address);
// True when no tag has the address, or (with fake set) when a placeholder
// produces it; otherwise false with the producing module's name.
bool is_tag_addr_free(int address, std::string* owner_name = nullptr, bool* fake = nullptr);
// Reads a typed address: decimal between blanks; 0 for no number, other
// characters, a negative or one beyond int.
int typed_tag_address(const std::string& text);
// 0 for an empty map, else the highest address but at least 100.
int tag_map_highest_addr();
// The address a new tag gets: one above the highest, or, when the highest is
// the largest int, the lowest free address above 100; 0 when none is free.
int next_free_tag_addr();
// The one rule every family's Insert follows for a number it hands out (a
// module's own numbers: Modbus locations, IEC information object addresses):
// step above the highest taken (never below first; first when none is taken),
// or, when that would pass the largest int, the lowest number from first on
// whose run of step numbers no taken number's run of step overlaps; -1 when
// there is none.
int next_free_number(const std::set<int>& taken, int first, int step = 1);
// Empties the map, then the version-status tags are registered again.
void clear_tag_map();

// The consumer-list entries the removals have read, in all, so a test can see
// that rows leave their tag in one pass and not in one search each.
long long consumer_entries_visited();

void relink_consumer(const std::shared_ptr<tag_prop_c>& consumer, tag_c& from, tag_c& to);
// Both take the old (placeholder) tag by value: it leaves the map on the way.
void move_consumers_to_tag(std::shared_ptr<tag_c> old_tag, tag_c& new_tag);
void move_consumers_to_producer_tag(std::shared_ptr<tag_c> old_tag, tag_prop_c& producer);
