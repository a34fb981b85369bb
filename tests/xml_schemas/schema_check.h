// Module file checks for the schema and example tests: the program's own validation of a
// module file, the schemas' own soundness under full constraint checking, and the tag
// attributes of a file.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace schema_check {

struct result {
    bool checked = false;               // the text reached the validating parser
    std::vector<std::string> messages;  // location line and library text, in pairs
};

// Initialises the XML library for its lifetime unless it already is.
class validator {
public:
    validator();
    ~validator();
    validator(const validator&) = delete;
    validator& operator=(const validator&) = delete;

    // repeated_paths: dotted paths separated by blanks, such as "iec_101_m.ports.port
    // iec_101_m.ports.port.links.link"; empty for module types without repeated children.
    result check_text(const std::string& schema_path, const std::string& text,
                      const std::string& repeated_paths, const std::string& file_name = "module.xml") const;
    result check_file(const std::string& schema_path, const std::string& file_path,
                      const std::string& repeated_paths) const;

    // Problems of the schema itself, found with full constraint checking (which the program's
    // own check leaves off, so they would otherwise go unnoticed).
    std::vector<std::string> schema_problems(const std::string& schema_path) const;

    // The attributes of every "tag" element of a well-formed file, in document order; empty
    // when the file does not parse.
    std::vector<std::map<std::string, std::string>> tags_of(const std::string& file_path) const;

private:
    bool owns_platform_;
};

// The repeated-element paths the program passes for a module type; empty when it has none.
std::string repeated_paths_of(const std::string& module_type);

// The schema of a module type in the source tree's xml_schemas folder.
std::string schema_path_of(const std::string& module_type);

// BRIMLET_SOURCE_DIR, or the source tree the test was built from.
std::string source_dir();

std::string read_file(const std::string& path);

} // namespace schema_check
