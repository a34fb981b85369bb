/*
 * Maps command ids to the node menus that carry them and answers both ways: the commands of one
 * menu, in table order, and every menu id named anywhere in the table.
 */
#include "app/tree_menus.h"

#include <algorithm>
#include <initializer_list>
#include <set>

namespace {

// One row per command: its id and every menu it appears on, so a command shared by many menus is
// one row, not one per menu.
struct menu_command {
    int command;
    std::initializer_list<int> menus;
};

// In the order of the commands on their menus.
const menu_command menu_table[] = {
    {32785, {311}}, {32786, {311}}, {32788, {311}}, {32790, {311}}, {32792, {311}}, {32794, {311}},
    {32932, {311}}, {32827, {311}}, {32805, {317}}, {32806, {317}}, {32807, {317}}, {32808, {317}},
    {32848, {317}}, {32815, {318}}, {32812, {318}}, {32813, {318}}, {32795, {312}}, {32796, {312}},
    {32797, {313}}, {32799, {313}}, {32801, {314}}, {32802, {315}}, {32803, {316}}, {32804, {316}},
    {32822, {319}}, {32823, {319}}, {32824, {320}}, {32825, {321}}, {32828, {322}}, {32829, {323}},
    {32831, {323}}, {32832, {324}}, {32830, {324}}, {32833, {325}}, {32834, {326}}, {32835, {326}},
    {32836, {327}}, {32837, {328}}, {32838, {328}}, {32839, {329}}, {32840, {330}}, {32841, {331}},
    {32842, {331}}, {32843, {332}}, {32844, {333}}, {32845, {333}}, {32846, {334}}, {32850, {335}},
    {32938, {346}}, {32935, {346}}, {32934, {347}}, {32936, {347}}, {32937, {348}},
    {32899, {314, 316, 320, 321, 322, 325, 327, 328, 330, 332, 334, 335, 348}},
    {32900, {314, 316, 320, 321, 325, 327, 328, 330, 332, 334, 335, 348}},
    {32903, {314, 316, 320, 321, 325, 327, 328, 330, 334, 335, 348}},
    {32911, {314, 316, 320, 321, 325, 327, 328, 330, 334, 335, 348}},
};

} // namespace

std::vector<int> tree_menu_commands(int menu_id)
{
    std::vector<int> commands;
    // Rows are scanned in table order, so menu 322 yields 32828 then 32899; an id in no row yields
    // an empty list.
    for (const menu_command& row : menu_table)
        if (std::find(row.menus.begin(), row.menus.end(), menu_id) != row.menus.end())
            commands.push_back(row.command);
    return commands;
}

std::vector<int> tree_menu_ids()
{
    // The set drops menus named by several rows and sorts them ascending.
    std::set<int> ids;
    for (const menu_command& row : menu_table)
        ids.insert(row.menus.begin(), row.menus.end());
    return {ids.begin(), ids.end()};
}
