#pragma once
// The keys of a gateway.conf text, found line by line the way its reader finds
// them (comment cut, blanks trimmed, "[section]" giving the prefix). A line the
// reader would refuse is passed over here, so it hides none of the lines
// around it. Header only: the conf reader uses it without the model.
#include <sstream>
#include <string>

inline std::string conf_trimmed(const std::string& text)
{
    const char* const blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Calls visit(key, trimmed value, line without its '\r') for each "key = value" line.
template <typename Visit>
void for_each_conf_key(const std::string& text, Visit&& visit)
{
    const std::string mark = "\xEF\xBB\xBF";
    std::istringstream stream(text.compare(0, mark.size(), mark) == 0 ? text.substr(mark.size()) : text);
    std::string prefix;
    for (std::string raw; std::getline(stream, raw);) {
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        const std::string line = conf_trimmed(raw.substr(0, raw.find('#')));
        if (line.empty())
            continue;
        if (line.front() == '[' && line.back() == ']') {
            prefix = line.substr(1, line.size() - 2);
            if (prefix.empty() || prefix.back() != '.')
                prefix += '.';
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        visit(prefix + conf_trimmed(line.substr(0, equals)), conf_trimmed(line.substr(equals + 1)), raw);
    }
}
