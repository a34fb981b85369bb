#pragma once
// What the tag grids do with a finished edit, a picked choice, an added or a
// deleted row: checks first, then the module's XML document and the tag map.
// No windows here, so the rules run the same in tests without a display.
#include <memory>
#include <string>
#include <vector>

class tag_prop_c;
class tree_entry_c;

// Cell parameters the tag grids put on integer and choice cells.
enum tag_cell_param { tag_cell_integer = 1005, tag_cell_choice = 1007 };

// Whether a key typed or pasted into any cell is taken: a cell holds one
// line, so line breaks and tabs are not.
bool tag_key_accepted(unsigned key);
// Whether a key typed into an integer cell that now shows text is taken.
bool tag_integer_key_accepted(const std::string& text, unsigned key);

// The end of an edit of cell (column, row) of node's grid; true when the
// text was stored. A refusal leaves document, tag map and row as they were.
bool end_tag_edit(tree_entry_c& node, int column, int row, const std::string& text);

// A choice picked from a choice cell's list goes into the row's attribute.
bool pick_tag_choice(tree_entry_c& node, int column, int row, const std::string& text);

// Removes the tag of one row, unless consumers use it; true when it went.
bool delete_tag_row(tree_entry_c& node, int row);
// Deletes rows first to last as that many deletes of the row first would
// (rows that stay are reported), with one index update for the whole block.
// Answers the rows, numbered as before, whose tags went, in ascending order.
std::vector<long> delete_tag_rows(tree_entry_c& node, long first, long last);
