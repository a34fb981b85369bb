#pragma once
// The tags of a PROFIBUS slave device: each maps one value to an offset, an
// optional bit and a data type in the slave's input and output images.
#include <memory>
#include <string>

#include "model/tag_prop.h"
#include "modules/tag_table.h"

// The device's checks of typed offsets and bit indexes.
class tag_owner_pb {
public:
    virtual ~tag_owner_pb() = default;
    // Empty, or beginning with a signed decimal integer.
    virtual bool check_input_offset(const std::string& text);
    virtual bool check_input_bit_index(const std::string& offset, const std::string& bit_index);
    virtual bool check_output_offset(const std::string& text);
    virtual bool check_output_bit_index(const std::string& offset, const std::string& bit_index);
};

enum pb_column {
    pb_col_input_offset = 3,
    pb_col_input_bit_index = 4,
    pb_col_input_type = 5,
    pb_col_output_offset = 6,
    pb_col_output_bit_index = 7,
    pb_col_output_type = 8,
};

const tag_schema& pb_schema();

class tag_prop_bunch_pb_c : public tag_prop_bunch_table_c {
public:
    explicit tag_prop_bunch_pb_c(bool producer) : tag_prop_bunch_table_c(pb_schema(), producer) {}
};

class tag_prop_bunch_pb_m : public tag_prop_bunch_pb_c {
public:
    tag_prop_bunch_pb_m() : tag_prop_bunch_pb_c(true) {}
};

class tag_prop_pb : public tag_prop_table_c<tag_prop_producer_c> {
public:
    tag_prop_pb(tree_entry_c* module, tree_entry_c* owner, tag_owner_pb* checks, tag_c* tag, TiXmlAttribute* addr,
                TiXmlAttribute* name, TiXmlElement* element);
    std::string value_text(int column) override;
    bool validate(int column, const std::string& text, std::string& message) override;

private:
    tag_owner_pb* checks_;
};

class tag_prop_pb_m : public tag_prop_pb {
public:
    using tag_prop_pb::tag_prop_pb;
    bool is_producer_tag() override { return true; }
};

// Bytes a value of the type takes in the image; 0 for strings, the empty
// text and any type the table does not know.
int pb_type_size(const std::string& type);

// The offset after the row holding the largest offset of the side (input:
// columns 3 and 5, output: 6 and 8); the first such row wins, rows without
// an offset are passed over, and no rows give 0.
long long next_pb_offset(tag_prop_bunch_c* bunch, int offset_column, int type_column);

// The text of a new tag element at the address and the two offsets.
std::string pb_tag_text(int address, long long input_offset, long long output_offset);
