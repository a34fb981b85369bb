#pragma once
// The rows of the Properties pane as data: the shell renders them and reports
// an edit with on_prop_changed; each row is bound to the value it edits.
#include <map>
#include <memory>
#include <string>
#include <vector>

class TiXmlAttribute;
class device_services_i;
class tree_entry_c;

enum class prop_row_kind { text, integer, choice, password, button };

class prop_row {
public:
    prop_row(prop_row_kind kind, std::string label, std::string description, std::string value)
        : kind(kind), label(std::move(label)), description(std::move(description)), value(std::move(value))
    {
    }

    // What the value area shows: a password row masks a non-empty value.
    std::string shown_text() const;
    // A button row runs its device command; nothing while it has no device.
    void click_button() const;

    prop_row_kind kind;
    std::string label;
    std::string description;
    std::string value; // integers as decimal text
    bool editable = true;
    bool allow_free_text = true;
    std::vector<std::string> choices;
    device_services_i* device = nullptr; // button rows
    int command = 0;                     // button rows: 0 state, 1 start, 2 stop, 3 password
};

class prop_group {
public:
    explicit prop_group(std::string name) : name(std::move(name)) {}
    prop_row& add(std::unique_ptr<prop_row> row)
    {
        rows.push_back(std::move(row));
        return *rows.back();
    }

    std::string name;
    std::vector<std::unique_ptr<prop_row>> rows;
};

enum prop_binding_kind {
    bind_int_attribute = 1,
    bind_text_attribute = 4,
    bind_label_string = 5,
    bind_string = 6,
    bind_connection_method = 8,
};

struct prop_binding {
    prop_binding_kind kind;
    TiXmlAttribute* attribute = nullptr; // kinds 1 and 4
    std::string* text = nullptr;         // kinds 5 and 6
    int* number = nullptr;               // kind 8
    bool check = false;
    tree_entry_c* owner = nullptr;
};

// Row → binding, for the rows currently in the Properties pane.
std::map<const prop_row*, prop_binding>& prop_binding_map();

// Hands a finished group to the Properties pane; the pane keeps it until cleared.
void add_group_to_properties(std::unique_ptr<prop_group> group);
// The groups the pane shows now.
const std::vector<std::unique_ptr<prop_group>>& properties_page();
// Empties the binding map and the pane.
void clear_properties_pane();

// Called by the pane after the user changed a row's value.
void on_prop_changed(prop_row& row);
// After an edit of member was refused and member set back: its rows and its
// tree label show the value again.
void show_member_again(const std::string& member);
