#pragma once
// Key codes between the toolkit and the virtual-key codes of the grid's key handling.
#include "platform/win_types.h"

UINT to_virtual_key(int toolkit_code);
int to_toolkit_key(UINT virtual_key);

// The key that asks for help on the window holding the focus: F1 on its own (with a
// modifier it is a command of the application).
bool requests_help(UINT virtual_key, bool shift, bool ctrl, bool alt);
