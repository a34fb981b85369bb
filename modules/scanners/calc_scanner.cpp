#include "modules/scanners/calc_scanner.h"

#include <array>
#include <cstddef>

namespace {

enum class char_class : unsigned char { blank, digit, dollar, equals, semicolon, other };

constexpr std::array<char_class, 256> make_classes()
{
    std::array<char_class, 256> classes{};
    for (auto& c : classes)
        c = char_class::other;
    for (unsigned char c : {' ', '\t', '\n', '\r'})
        classes[c] = char_class::blank;
    for (unsigned char c = '0'; c <= '9'; ++c)
        classes[c] = char_class::digit;
    classes['$'] = char_class::dollar;
    classes['='] = char_class::equals;
    classes[';'] = char_class::semicolon;
    return classes;
}

constexpr std::array<char_class, 256> classes = make_classes();

enum class scan_state { initial, after_address, in_expression };

class scanner {
public:
    scanner(std::string_view text, const calc_definition_sink& sink) : text_(text), sink_(sink) {}

    void run()
    {
        while (at_ < text_.size()) {
            // Longest match; on equal length the lower rule wins, so a rule
            // is only taken over an earlier one when strictly longer.
            std::size_t best = 1; // rule 4: one byte
            int rule = 4;
            if (std::size_t n = address_length(); n > 0)
                best = n, rule = 1;
            if (std::size_t n = expression_length(); n > best)
                best = n, rule = 2;
            if (std::size_t n = equals_length(); n > 0 && (n > best || (n == best && rule == 4)))
                best = n, rule = 3;
            take(rule, best);
        }
    }

private:
    char_class class_at(std::size_t i) const { return classes[static_cast<unsigned char>(text_[i])]; }

    // The end of the run of blanks starting at i; remembered, so a long run
    // passed over byte by byte is measured once.
    std::size_t blanks_end(std::size_t i)
    {
        if (!blank_known_ || i < blank_from_ || i > blank_end_) {
            std::size_t end = i;
            while (end < text_.size() && class_at(end) == char_class::blank)
                ++end;
            blank_from_ = i;
            blank_end_ = end;
            blank_known_ = true;
        }
        return blank_end_;
    }

    // Rule 1: at the beginning of a line, "$" and digits that blanks and "="
    // follow; the blanks and "=" are looked at, not taken.
    std::size_t address_length()
    {
        if (!line_start_ || class_at(at_) != char_class::dollar)
            return 0;
        std::size_t end = at_ + 1;
        while (end < text_.size() && class_at(end) == char_class::digit)
            ++end;
        if (end == at_ + 1)
            return 0;
        const std::size_t after = blanks_end(end);
        if (after >= text_.size() || class_at(after) != char_class::equals)
            return 0;
        return end - at_;
    }

    // Rule 2: in an expression, bytes other than ";" up to and including the next ";".
    std::size_t expression_length()
    {
        if (state_ != scan_state::in_expression || class_at(at_) == char_class::semicolon)
            return 0;
        // No ";" after an earlier place means none after this one either.
        if (!searched_ || (semicolon_ != std::string_view::npos && semicolon_ < at_)) {
            semicolon_ = text_.find(';', at_);
            searched_ = true;
        }
        return semicolon_ == std::string_view::npos ? 0 : semicolon_ + 1 - at_;
    }

    // Rule 3: after an address, blanks and "=".
    std::size_t equals_length()
    {
        if (state_ != scan_state::after_address)
            return 0;
        const std::size_t after = blanks_end(at_);
        if (after >= text_.size() || class_at(after) != char_class::equals)
            return 0;
        return after + 1 - at_;
    }

    void take(int rule, std::size_t length)
    {
        const std::string_view token = text_.substr(at_, length);
        switch (rule) {
        case 1:
            address_.assign(token.substr(1));
            state_ = scan_state::after_address;
            break;
        case 2:
            if (sink_)
                sink_(address_, std::string(token));
            state_ = scan_state::initial;
            break;
        case 3:
            state_ = scan_state::in_expression;
            break;
        default: // other bytes are passed over
            break;
        }
        at_ += length;
        line_start_ = token.back() == '\n';
    }

    std::string_view text_;
    const calc_definition_sink& sink_;
    std::size_t at_ = 0;
    scan_state state_ = scan_state::initial;
    bool line_start_ = true;
    std::string address_;
    bool blank_known_ = false;
    std::size_t blank_from_ = 0;
    std::size_t blank_end_ = 0;
    bool searched_ = false;
    std::size_t semicolon_ = std::string_view::npos;
};

} // namespace

int calc_scan(std::string_view text, const calc_definition_sink& sink)
{
    scanner(text, sink).run();
    return 0;
}
