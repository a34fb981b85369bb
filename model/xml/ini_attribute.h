#pragma once
// An attribute whose value is typed: the GATEWAY settings, which live in
// gateway.conf rather than in a module file but are edited through the same
// attribute interface as the module files' attributes.
#include <cstdint>
#include <string>

#include "model/xml/xml_node.h"

enum ini_value_type : std::int32_t { ini_none = 0, ini_integer = 1, ini_floating = 2, ini_text = 3 };

class ini_attribute_c : public TiXmlAttribute {
public:
    ini_attribute_c() = default;

    void set_value(const std::string& value) override { set_value_string(value); }
    const char* value_text() const override;
    std::string value_ref() const override { return text_; }
    int int_value() const override { return int_; }
    double double_value() const override { return double_; }
    void set_value_string(const std::string& value) override;
    void set_value_text(const char* value) override;
    void set_int_value(int value) override;
    void set_double_value(double value) override;

    const char* string_value() const { return text_.c_str(); }
    ini_value_type value_type() const { return type_; }

private:
    ini_value_type type_ = ini_none;
    std::int32_t int_ = 0;
    double double_ = 0.0;
    std::string text_;
    // Each object formats into its own buffer, so a text handed out stays
    // valid while other settings are read.
    mutable std::string formatted_;
};
