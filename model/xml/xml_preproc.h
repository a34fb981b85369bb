#pragma once
// Advisory schema check of a module file. The files number their repeated
// children (port1, port2, …); the check gives them the schema's single name
// (port) in a copy of the text, validates that copy in one pass against a
// grammar parsed once per process, and maps the validator's positions back to
// the file's own lines and columns. Nothing outside the file is ever loaded:
// no external DTD, no external entity, no schema a file names.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/xml/position_map.h"

class xml_preproc_c {
public:
    // Without a schema (a new module): nothing to validate.
    xml_preproc_c() = default;
    // repeated_paths: dotted paths separated by single blanks.
    xml_preproc_c(const std::string& schema_name, const std::string& file_name, const std::string& repeated_paths);

    // Validates the file against schema_folder/schema_name; every message is
    // appended to messages (emptied first). False when the file could not be
    // prepared, nests deeper than xml_nesting_limit (said in messages), the
    // schema is missing, or the validation could not start. Validators of
    // different files may run on different threads.
    bool validate(std::vector<std::string>& messages, const std::string& schema_folder) const;

    void set_file_name(const std::string& name) { file_name_ = name; }
    const std::string& file_name() const { return file_name_; }
    const std::string& schema_name() const { return schema_name_; }
    bool has_schema() const { return !schema_name_.empty(); }
    const std::vector<std::vector<std::string>>& repeated_paths() const { return repeated_paths_; }

private:
    std::string file_name_;
    std::string schema_name_;
    std::vector<std::vector<std::string>> repeated_paths_;
};

// Where text opens an element nested deeper than limit (the root alone is 1),
// as the offset of its "<"; npos when it nests no deeper. Comments, CDATA,
// processing instructions, declarations and quoted attribute values are
// passed over, so their "<" and ">" count for nothing. One pass, whatever the depth.
std::size_t nested_deeper_than(std::string_view text, int limit);

// Parses "a.b.c d.e.f" into paths of components.
std::vector<std::vector<std::string>> parse_repeated_paths(const std::string& text);

// The XML library is initialised once while the main window exists.
void xml_platform_init();
void xml_platform_terminate();
bool xml_platform_initialised();
