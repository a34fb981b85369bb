/*
 * Holds a setting as an integer, a floating-point number or a text, whichever was set last, with
 * type_ recording which. Numbers are formatted to text only when value_text is called.
 */
#include "model/xml/ini_attribute.h"

#include "model/xml/xml_parsing.h"

const char* ini_attribute_c::value_text() const
{
    switch (type_) {
    case ini_integer:
        // Each call overwrites formatted_, so a pointer this object returned earlier may no longer
        // be valid.
        formatted_ = std::to_string(int_);
        return formatted_.c_str();
    case ini_floating:
        formatted_ = tixml::format_double(double_);
        return formatted_.c_str();
    case ini_text:
        return text_.c_str();
    default:
        return "";
    }
}
void ini_attribute_c::set_value_string(const std::string& value)
{
    type_ = ini_text;
    text_ = value;
}

void ini_attribute_c::set_value_text(const char* value)
{
    type_ = ini_text;
    text_ = value ? value : "";
}

void ini_attribute_c::set_int_value(int value)
{
    // text_ is left as it was, so value_ref still returns the last text set.
    type_ = ini_integer;
    int_ = value;
}

void ini_attribute_c::set_double_value(double value)
{
    type_ = ini_floating;
    double_ = value;
}
