#pragma once
// Texts of the schema library (UTF-16) as the program keeps them (UTF-8).
#include <string>

#include <xercesc/util/XercesDefs.hpp>

// Empty for null.
std::string utf8_of(const XMLCh* text);
