#pragma once
// The toolkit takes menu item ids below 0x7fff only; the command ids above
// (57600 File New, 32785 and up for the tree nodes) travel as their low 15
// bits. No two commands of one menu share those bits.
constexpr int menu_item_id(int command)
{
    return command & 0x7fff;
}
// A tree menu's item back to its command (every tree command lies above 0x7fff).
constexpr int tree_command_of_item(int item)
{
    return item | 0x8000;
}
