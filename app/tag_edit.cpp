#include "app/tag_edit.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "model/log.h"
#include "model/placeholder.h"
#include "model/shown_part.h"
#include "model/tag.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"
#include "model/xml/simp_xpath.h"
#include "model/xml/xml_node.h"

bool tag_key_accepted(unsigned key)
{
    return key != '\t' && key != '\n' && key != '\r';
}

bool tag_integer_key_accepted(const std::string& text, unsigned key)
{
    if (!tag_key_accepted(key))
        return false;
    // Control characters are the edit's own shortcuts (Ctrl+V pastes), never text.
    if ((key >= '0' && key <= '9') || key == '-' || key < 0x20 || key == 127)
        return true;
    return key == '.' && text.find('.') == std::string::npos;
}

namespace {

tag_prop_c* row_prop(tree_entry_c& node, int row)
{
    tag_prop_bunch_c* bunch = node.bunch();
    return bunch && row >= 0 ? bunch->at_row(row).get() : nullptr;
}

std::shared_ptr<tag_prop_c> row_prop_shared(tree_entry_c& node, int row)
{
    tag_prop_bunch_c* bunch = node.bunch();
    return bunch && row >= 0 ? bunch->at_row(row) : nullptr;
}

} // namespace

bool end_tag_edit(tree_entry_c& node, int column, int row, const std::string& text)
{
    if (row < 0 || !node.bunch())
        return false;
    tag_prop_c* prop = row_prop(node, row);
    if (!prop)
        return false;
    // Checked before anything else: a name edit may already move tags.
    std::string what = prop->property_name(column);
    if (what.empty())
        what = "text";
    if (const std::string refusal = control_character_refusal("The typed " + what, text); !refusal.empty()) {
        log_error_text(refusal);
        return false;
    }
    // An address is read as a number, blanks around it dropped.
    if (column == 2)
        return node.set_tag_address(row_prop_shared(node, row), text);
    // A cell shows one line: what follows a line break would be stored unseen.
    if (const std::string refusal = one_line_text_refusal("The typed " + what, text); !refusal.empty()) {
        log_error_text(refusal);
        return false;
    }
    if (column == 1 && !node.on_tag_name_edited(row, text))
        return false;
    // Passing through a cell changes nothing, even one whose text no check would take
    // (an absent optional number, a value from the file).
    if (column != 1 && text == prop->value_text(column))
        return true;
    if (std::string message; !tag_cell_accepts(*prop, *node.bunch(), column, text, message)) {
        log_error_text(message);
        return false;
    }
    if (TiXmlAttribute* attribute = prop->attribute(column)) {
        attribute->set_value_string(text);
        return true;
    }
    prop->on_value_set(column, text);
    // A row whose element lacks the attribute keeps nothing of the text.
    if (prop->value_text(column) != text) {
        log_error_text("tag " + prop->value_text(1) + " has no " + what +
                       " attribute: the value is not stored");
        return false;
    }
    return true;
}

bool pick_tag_choice(tree_entry_c& node, int column, int row, const std::string& text)
{
    tag_prop_c* prop = row_prop(node, row);
    TiXmlAttribute* attribute = prop ? prop->attribute(column) : nullptr;
    if (!attribute || !node.bunch())
        return false;
    // A pick is an entry like a typed text: the module's rules and its schema decide.
    if (std::string message; text != prop->value_text(column) &&
                             !tag_cell_accepts(*prop, *node.bunch(), column, text, message)) {
        log_error_text(message);
        return false;
    }
    attribute->set_value_string(text);
    return true;
}

namespace {

// A block's consumer rows by tag, held until the block has gone from the node.
using consumers_leaving = std::unordered_map<std::shared_ptr<tag_c>, std::unordered_set<const tag_prop_c*>>;

// The tag forgets the rows; a placeholder tag nobody consumes any more goes.
void leave_tag(tag_c& tag, const std::unordered_set<const tag_prop_c*>& rows)
{
    if (rows.size() == 1)
        tag.remove_consumer(*rows.begin());
    else
        tag.remove_consumers(rows);
    if (kept_by_placeholder(tag) && tag.consumers().empty()) {
        remove_fake_tag(*tag.producer());
        unregister_tag(tag);
    }
}

bool delete_tag_row(tree_entry_c& node, int row, consumers_leaving* leaving)
{
    std::shared_ptr<tag_prop_c> prop = row_prop_shared(node, row);
    if (!prop)
        return false;
    // Held here: the tag may leave the map while its last rows go.
    std::shared_ptr<tag_c> held = prop->tag() ? find_tag(prop->tag()->address()) : nullptr;
    tag_c* tag = prop->tag();
    if (prop->is_producer_tag()) {
        if (tag && !tag->consumers().empty()) {
            // A bounded list, as a row's Consumers shows it: a tag may have any number.
            std::string text;
            const std::size_t shown = std::min(tag->consumers().size(), shown_names_limit);
            for (std::size_t i = 0; i < shown; ++i) {
                const tag_prop_c& consumer = *tag->consumers()[i];
                const std::string* name = consumer.module() ? consumer.module()->name() : nullptr;
                text += (name ? *name : std::string()) + " ";
            }
            if (shown < tag->consumers().size())
                text += more_names_mark(tag->consumers().size() - shown) + " ";
            // A block delete reports each row that stays: the line names its tag.
            std::string tag_name = prop->value_text(1);
            if (tag_name.empty())
                tag_name = std::to_string(tag->address());
            log_error_text("tag " + tag_name + ": " + text + " consumer use this tag, can't remove");
            return false;
        }
        node.remove_tag_at_row(*prop, row);
        if (tag)
            unregister_tag(*tag);
        return true;
    }
    node.remove_tag_at_row(*prop, row);
    if (tag) {
        // A block's rows leave their tag together: one tag may have as many
        // consumers as the block has rows.
        if (leaving && held.get() == tag)
            (*leaving)[held].insert(prop.get());
        else
            leave_tag(*tag, {prop.get()});
    }
    return true;
}

} // namespace

bool delete_tag_row(tree_entry_c& node, int row)
{
    return delete_tag_row(node, row, nullptr);
}

std::vector<long> delete_tag_rows(tree_entry_c& node, long first, long last)
{
    std::vector<long> gone;
    tag_prop_bunch_c* bunch = node.bunch();
    if (!bunch || first < 0)
        return gone;
    last = std::min(last, static_cast<long>(bunch->tag_count()) - 1);
    // Declared first, so it ends last: the documents rebuild their indexes once
    // the rows have gone from the bunch.
    xml_index_batch index_once;
    tag_row_removals rows_once(bunch);
    consumers_leaving leaving;
    for (long row = first; row <= last; ++row)
        if (delete_tag_row(node, static_cast<int>(row), &leaving))
            gone.push_back(row);
    for (const auto& [tag, rows] : leaving)
        leave_tag(*tag, rows);
    return gone;
}
