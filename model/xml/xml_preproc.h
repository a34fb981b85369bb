#pragma once
// Advisory schema check of a module file. The files number their repeated
// children (port1, port2, …); the check renames them to the schema's single
// name (port) in a DOM copy, serialises it, validates that text and maps the
// validator's positions back to the file's own lines and columns.
#include <string>
#include <vector>

class xml_preproc_c {
public:
    // Without a schema (a new module): nothing to validate.
    xml_preproc_c() = default;
    // repeated_paths: dotted paths separated by single blanks.
    xml_preproc_c(const std::string& schema_name, const std::string& file_name, const std::string& repeated_paths);

    // Validates the file against schema_folder/schema_name; every message is
    // appended to messages (emptied first). False when the file could not be
    // prepared, the schema is missing, or the validation could not start.
    bool validate(std::vector<std::string>& messages, const std::string& schema_folder);

    void set_file_name(const std::string& name) { file_name_ = name; }
    const std::string& file_name() const { return file_name_; }
    const std::string& schema_name() const { return schema_name_; }
    bool has_schema() const { return !schema_name_.empty(); }
    const std::vector<std::vector<std::string>>& repeated_paths() const { return repeated_paths_; }
    // The root element as serialised after renaming (valid after validate).
    const std::string& serialised_text() const { return serialised_text_; }

private:
    bool check_and_serialise(std::vector<std::string>& messages);

    std::string file_text_;
    std::string serialised_text_;
    std::string file_name_;
    std::string schema_name_;
    std::vector<std::vector<std::string>> repeated_paths_;
};

// Parses "a.b.c d.e.f" into paths of components.
std::vector<std::vector<std::string>> parse_repeated_paths(const std::string& text);

// Maps a validator position (line, column of the serialised text) to the
// position in the file text; false when it cannot be mapped.
bool map_position(const std::string& serialised, const std::string& file_text, int line_in, int column_in,
                  int& line_out, int& column_out);

// The XML library is initialised once while the main window exists.
void xml_platform_init();
void xml_platform_terminate();
bool xml_platform_initialised();
