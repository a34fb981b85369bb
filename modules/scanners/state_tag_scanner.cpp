#include "modules/scanners/state_tag_scanner.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace {

enum class state_tag_scanner_scan_state { initial, after_ip, expecting_address, expecting_port };

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::size_t digits_at(const std::string& text, std::size_t at)
{
    std::size_t n = 0;
    while (at + n < text.size() && is_digit(text[at + n]))
        ++n;
    return n;
}

// Length of an IPv4 form (four groups of 1 to 3 digits) starting at `at`, or 0.
std::size_t ip_at(const std::string& text, std::size_t at)
{
    std::size_t p = at;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (p >= text.size() || text[p] != '.')
                return 0;
            ++p;
        }
        std::size_t n = digits_at(text, p);
        if (n == 0)
            return 0;
        // The last group takes at most three digits; earlier groups must end at a dot.
        if (n > 3) {
            if (group < 3)
                return 0;
            n = 3;
        }
        p += n;
    }
    return p - at;
}

// Length of blanks, the separator, blanks at `at`, or 0.
std::size_t separator_at(const std::string& text, std::size_t at, char separator)
{
    std::size_t p = at;
    while (p < text.size() && is_blank(text[p]))
        ++p;
    if (p >= text.size() || text[p] != separator)
        return 0;
    ++p;
    while (p < text.size() && is_blank(text[p]))
        ++p;
    return p - at;
}

// The leading decimal value, saturated rather than overflowing.
int decimal_value(const std::string& digits)
{
    long long value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(value);
}

struct state_tag_scanner_scanner {
    std::map<std::string, int>* address_of_ip;
    std::map<int, std::string>* ip_of_address;
    std::set<int>* addresses;
    std::string* errors;
    state_tag_scanner_scan_state state = state_tag_scanner_scan_state::initial;
    std::string ip;

    void record(int address)
    {
        if (!address_of_ip || !errors)
            return;
        if (address_of_ip->count(ip)) {
            *errors += "IP is not unique " + ip;
            return;
        }
        if (addresses && addresses->count(address)) {
            *errors += "Tag address is not unique " + std::to_string(address);
            return;
        }
        if (addresses)
            addresses->insert(address);
        (*address_of_ip)[ip] = address;
        if (ip_of_address)
            (*ip_of_address)[address] = ip;
    }

    void scan(const std::string& text)
    {
        std::size_t at = 0;
        while (at < text.size()) {
            // Longest match wins; between equal lengths the earlier rule.
            const std::size_t ip_length = ip_at(text, at);
            std::size_t length = 0;
            switch (state) {
            case state_tag_scanner_scan_state::initial: {
                std::size_t blanks = 0;
                while (at + blanks < text.size() && is_blank(text[at + blanks]))
                    ++blanks;
                if (blanks > 0 && blanks >= ip_length) {
                    at += blanks;
                    continue;
                }
                break;
            }
            case state_tag_scanner_scan_state::after_ip: {
                if (std::size_t colon = separator_at(text, at, ':'); colon > ip_length) {
                    state = state_tag_scanner_scan_state::expecting_port;
                    at += colon;
                    continue;
                }
                if (std::size_t equals = separator_at(text, at, '='); equals > ip_length) {
                    state = state_tag_scanner_scan_state::expecting_address;
                    at += equals;
                    continue;
                }
                break;
            }
            case state_tag_scanner_scan_state::expecting_port:
            case state_tag_scanner_scan_state::expecting_address:
                length = digits_at(text, at);
                if (length > ip_length) {
                    const std::string digits = text.substr(at, length);
                    if (state == state_tag_scanner_scan_state::expecting_port) {
                        ip += ":" + digits;
                        state = state_tag_scanner_scan_state::after_ip;
                    } else {
                        record(decimal_value(digits));
                        state = state_tag_scanner_scan_state::initial;
                    }
                    at += length;
                    continue;
                }
                break;
            }
            if (ip_length > 0) {
                ip = text.substr(at, ip_length);
                state = state_tag_scanner_scan_state::after_ip;
                at += ip_length;
                continue;
            }
            ++at; // a byte no rule takes is skipped
        }
    }
};

} // namespace

int parse_state_tags(const std::string& text, std::map<std::string, int>* address_of_ip,
                     std::map<int, std::string>* ip_of_address, std::set<int>* addresses, std::string* errors)
{
    state_tag_scanner_scanner s{address_of_ip, ip_of_address, addresses, errors, state_tag_scanner_scan_state::initial, {}};
    s.scan(text);
    return 0;
}

int parse_state_tags(const std::string& text, state_tag_tables& tables)
{
    return parse_state_tags(text, &tables.address_of_ip, &tables.ip_of_address, &tables.addresses, &tables.errors);
}

std::set<int> addr_set_difference(const std::set<int>& a, const std::set<int>& b)
{
    std::set<int> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

std::set<int> addr_set_intersection(const std::set<int>& a, const std::set<int>& b)
{
    std::set<int> out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}
