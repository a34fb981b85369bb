#pragma once
// The three data-type vocabularies of tags (gateway, OPC UA, IEC 60870-5) and
// the conversions used when tags are imported from another module family.
#include <string>

// Fills the tables; called once at start-up. The conversions work without it.
void init_type_name_tables();

// An OPC UA built-in type name for any of the three vocabularies; "Float" when none fits.
std::string to_ua_type_name(const std::string& name);
// An IEC 60870-5 type identification for any of the three vocabularies; "M_ME_TF_1" when none fits.
std::string to_iec_type_id(const std::string& name);
