#pragma once
// Key codes between the toolkit and the virtual-key codes of the grid's key handling.
#include "platform/win_types.h"

UINT to_virtual_key(int toolkit_code);
int to_toolkit_key(UINT virtual_key);
