#pragma once
// The state_tag option text of the client-serving slaves: entries of an IPv4
// address, an optional ":" and port, "=" and a tag address.
#include <map>
#include <set>
#include <string>

struct state_tag_tables {
    std::map<std::string, int> address_of_ip;
    std::map<int, std::string> ip_of_address;
    std::set<int> addresses;
    std::string errors; // messages of refused pairs, run together
};

// Scans the whole text into the tables (added to, never cleared); answers 0.
// Every call starts afresh: nothing of an unfinished entry carries over.
int parse_state_tags(const std::string& text, std::map<std::string, int>* address_of_ip,
                     std::map<int, std::string>* ip_of_address, std::set<int>* addresses, std::string* errors);
int parse_state_tags(const std::string& text, state_tag_tables& tables);

std::set<int> addr_set_difference(const std::set<int>& a, const std::set<int>& b);
std::set<int> addr_set_intersection(const std::set<int>& a, const std::set<int>& b);
