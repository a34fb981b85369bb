/*
 * Converts the schema library's UTF-16 text to a UTF-8 string, giving empty for null.
 */
#include "model/xml/xerces_text.h"

#include <xercesc/util/TransService.hpp>

std::string utf8_of(const XMLCh* text)
{
    if (!text)
        return {};
    xercesc::TranscodeToStr bytes(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(bytes.str()), bytes.length());
}
