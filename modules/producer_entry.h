#pragma once
// A child entry (host, server, device) whose producer tags live in its own
// data element: they load in document order, Insert appends a new element,
// and the entry releases them when it goes.
#include <memory>
#include <string>

#include "model/tree_entry.h"

class simp_xpath_c;

class producer_entry_c : public tree_entry_c {
public:
    ~producer_entry_c() override;

    std::shared_ptr<tag_prop_c> add_new_tag(int row) override;
    bool is_producer() override { return true; }
    bool has_editable_tags() override { return true; }

    // Sets the tag-list path (entry_path + ".data") and loads its tags.
    void load_tags(simp_xpath_c& document, const std::string& entry_path);

protected:
    // The text of a new tag element at the address under the tag list.
    virtual std::string new_tag_text(int address) = 0;
    // A new tag element appended under the tag list and loaded at row; null
    // when the text could not be appended.
    std::shared_ptr<tag_prop_c> append_tag(const std::string& text, int row);
};
