#pragma once
// What a module's schema takes as the value of an attribute, read from the
// loaded grammar itself (the element declarations, their attribute
// definitions and each one's datatype validator), so an entry refuses what
// the next open's validation would report and nothing else. What a schema
// says of an element's attribute is looked up once and kept; a check then
// costs a few microseconds. The kept grammar is used by one check at a time.
#include <string>
#include <vector>

struct schema_verdict {
    enum outcome {
        taken,                // the schema takes the value
        refused,              // the attribute's type refuses it; reason says why
        undeclared_attribute, // the element has no such attribute; reason says so
        unknown_element,      // the schema declares no such element: the value is not what it judges
        no_schema,            // the schema file is absent or did not load: nothing to judge by
    };
    outcome result = no_schema;
    std::string reason;

    bool accepted() const { return result != refused && result != undeclared_attribute; }
};

// The schema's verdict on value as attribute of the element whose names from
// the root, as the file has them, are element_path; repeated_paths (as
// parse_repeated_paths gives them) name numbered children as the validation
// names them. Thread-safe.
schema_verdict check_schema_value(const std::string& schema_path,
                                  const std::vector<std::vector<std::string>>& repeated_paths,
                                  const std::vector<std::string>& element_path, const std::string& attribute,
                                  const std::string& value);

// The names the validation gives the elements of a path from the root (port3
// becomes port where a repeated path says so), as the module text's renaming
// gives them.
std::vector<std::string> schema_element_names(const std::vector<std::string>& file_names,
                                              const std::vector<std::vector<std::string>>& repeated_paths);

// Values at the edges of what the schema takes for the attribute, read from
// its type: each enumeration value and a near miss of it, each bound and
// the numbers either side of it, a fixed value. For walks that hold every
// attribute to the schema; empty when the schema says nothing of it.
std::vector<std::string> schema_value_samples(const std::string& schema_path,
                                              const std::vector<std::vector<std::string>>& repeated_paths,
                                              const std::vector<std::string>& element_path,
                                              const std::string& attribute);

// Drops every kept grammar and look-up (before the XML library is terminated).
void clear_schema_value_rules();
