#pragma once
// The context menus of the configuration-tree nodes: which commands each
// menu resource carries, in menu order.
#include <vector>

// The command ids of a node menu (311 to 348); empty for an unknown id.
std::vector<int> tree_menu_commands(int menu_id);
// Every node menu id, ascending.
std::vector<int> tree_menu_ids();
