/*
 * Reads state-tag option text one pair at a time. ip_at, digits_at and blanks_at measure runs of
 * characters from a position. read_pair turns one "IP[:port]=address" into a pair_reading, or into
 * a refusal that records where reading stopped. state_tag_scanner walks the text, skips
 * separators, records each accepted pair into the caller's maps and set, and appends one message
 * per refused or duplicate pair to the error text. The two set helpers at the end give differences
 * and intersections of address sets.
 */
#include "modules/scanners/state_tag_scanner.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <iterator>
#include <string_view>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// What may stand between two pairs.
bool is_separator(char c) { return is_blank(c) || c == ',' || c == ';' || c == '\r' || c == '\n'; }

std::size_t digits_at(std::string_view text, std::size_t at)
{
    std::size_t n = 0;
    while (at + n < text.size() && is_digit(text[at + n]))
        ++n;
    return n;
}

std::size_t blanks_at(std::string_view text, std::size_t at)
{
    std::size_t n = 0;
    while (at + n < text.size() && is_blank(text[at + n]))
        ++n;
    return n;
}

// Length of an IPv4 form (four groups of 1 to 3 digits, no more digits after
// the last) at `at`, or 0.
std::size_t ip_at(std::string_view text, std::size_t at)
{
    std::size_t p = at;
    // Each group must have 1 to 3 digits. Groups of 1, 2, 1 and 3 digits give 7 digits plus 3
    // dots, so the length is 10. A last group of 4 digits makes digits_at return 4, and the whole
    // form is refused with 0.
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (p >= text.size() || text[p] != '.')
                return 0;
            ++p;
        }
        const std::size_t n = digits_at(text, p);
        if (n == 0 || n > 3)
            return 0;
        p += n;
    }
    return p - at;
}

// One pair read, or why it could not be read whole (then `stop` is where
// reading it failed).
struct pair_reading {
    std::string ip;
    int address = 0;
    const char* refusal = nullptr;
    std::size_t stop = 0;
};

// Reads "IP[:port]=address" at `at` (blanks around ":" and "=") up to the
// next separator or the end; `end` receives where the pair stops.
pair_reading read_pair(std::string_view text, std::size_t at, std::size_t& end)
{
    pair_reading pair;
    // On refusal `end` is left as the caller passed it, and the copy returned carries the reason
    // and the stop position.
    auto refuse = [&](std::size_t where, const char* why) {
        pair.refusal = why;
        pair.stop = where;
        return pair;
    };
    const std::size_t ip_length = ip_at(text, at);
    if (ip_length == 0)
        return refuse(at, "it does not start with an IPv4 address");
    pair.ip = std::string(text.substr(at, ip_length));
    std::size_t p = at + ip_length;
    // The port is read only when a ":" follows, with blanks allowed around it. The port digits
    // join the key as "ip:port" with the blanks dropped, so one IP with two ports gives two
    // distinct keys.
    if (std::size_t colon = p + blanks_at(text, p); colon < text.size() && text[colon] == ':') {
        const std::size_t port = colon + 1 + blanks_at(text, colon + 1);
        const std::size_t port_length = digits_at(text, port);
        if (port_length == 0)
            return refuse(port, "no port after \":\"");
        pair.ip += ":" + std::string(text.substr(port, port_length));
        p = port + port_length;
    }
    const std::size_t equals = p + blanks_at(text, p);
    if (equals >= text.size() || text[equals] != '=')
        return refuse(p, "no \"=\" and tag address after the IP address");
    const std::size_t digits = equals + 1 + blanks_at(text, equals + 1);
    const std::size_t length = digits_at(text, digits);
    const char* first = text.data() + digits;
    // An empty digit run fails in from_chars, and so does a run too long for an int. Zero is
    // refused by the <= 0 test, so only 1 to 2147483647 passes.
    const auto [last, error] = std::from_chars(first, first + length, pair.address);
    if (length == 0 || error != std::errc() || last != first + length || pair.address <= 0)
        return refuse(digits, "the tag address is not a whole number from 1 to 2147483647");
    end = digits + length;
    // Text such as "=12x" is refused at the "x", because the address must end at a separator or at
    // the end of the text.
    if (end < text.size() && !is_separator(text[end]))
        return refuse(end, "it goes on after the tag address");
    return pair;
}

struct state_tag_scanner {
    std::map<std::string, int>* address_of_ip;
    std::map<int, std::string>* ip_of_address;
    std::set<int>* addresses;
    std::string* errors;

    // Messages are joined with "; ", and the first one has no leading separator.
    void error(const std::string& text)
    {
        if (errors)
            *errors += (errors->empty() ? "" : "; ") + text;
    }

    void record(const std::string& ip, int address)
    {
        // Without both the IP map and the error text, nothing is recorded. The uniqueness checks
        // below need that map to find a duplicate IP.
        if (!address_of_ip || !errors)
            return;
        // A duplicate IP or address is reported and skipped, so the first pair to claim it keeps
        // it.
        if (address_of_ip->count(ip)) {
            error("IP is not unique " + ip);
            return;
        }
        // Duplicate addresses are caught only when the caller passes the address set.
        if (addresses && addresses->count(address)) {
            error("Tag address is not unique " + std::to_string(address));
            return;
        }
        if (addresses)
            addresses->insert(address);
        (*address_of_ip)[ip] = address;
        if (ip_of_address)
            (*ip_of_address)[address] = ip;
    }

    void scan(std::string_view text)
    {
        std::size_t at = 0;
        while (at < text.size()) {
            if (is_separator(text[at])) {
                ++at;
                continue;
            }
            std::size_t end = at;
            const pair_reading pair = read_pair(text, at, end);
            if (!pair.refusal) {
                record(pair.ip, pair.address);
                at = end;
                continue;
            }
            // The pair as written, up to the first separator after where it
            // failed; the scan goes on after it, so one bad pair hides no other.
            end = pair.stop;
            while (end < text.size() && !is_separator(text[end]))
                ++end;
            if (end == at)
                ++end;
            // Refusals are reported under the same condition as accepted pairs are recorded.
            if (address_of_ip && errors)
                error("State tag \"" + std::string(text.substr(at, end - at)) + "\" can't be read: " + pair.refusal);
            at = end;
        }
    }
};

} // namespace

int parse_state_tags(const std::string& text, std::map<std::string, int>* address_of_ip,
                     std::map<int, std::string>* ip_of_address, std::set<int>* addresses, std::string* errors)
{
    state_tag_scanner s{address_of_ip, ip_of_address, addresses, errors};
    s.scan(text);
    // The result is 0 whatever was refused; refusals show only in the error text.
    return 0;
}

int parse_state_tags(const std::string& text, state_tag_tables& tables)
{
    return parse_state_tags(text, &tables.address_of_ip, &tables.ip_of_address, &tables.addresses, &tables.errors);
}

std::set<int> addr_set_difference(const std::set<int>& a, const std::set<int>& b)
{
    std::set<int> out;
    // std::set keeps both inputs sorted, as set_difference needs. The output holds the members of
    // a that are not in b.
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

std::set<int> addr_set_intersection(const std::set<int>& a, const std::set<int>& b)
{
    std::set<int> out;
    // Same as the difference, but keeps the members that both sets hold.
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}
