#pragma once
// The state-tag list option of the client-serving slaves, bound on load.
#include <string>

class TiXmlAttribute;
class module_c;

// Gets or creates the option at path: created, it is set empty; found, each
// client the scanner accepts gets its diagnostic tag, described as the
// module's name, the IP address and " state_tag" (in order of the IP text);
// the pairs it refuses are said on Errors.
// Null, after the Errors list says so, when it cannot be created.
TiXmlAttribute* bind_state_tag_option(module_c& module, const std::string& path);
