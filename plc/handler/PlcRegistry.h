#pragma once
// The handler's small store of named strings and 32-bit numbers under sub-keys, kept for the
// current user in "plc-registry.ini" of the user's config folder ($XDG_CONFIG_HOME/brimlet,
// else ~/.config/brimlet). Every name and value is written escaped, so any text loads back.
#include <string>

#include "plc/runtime/rts_types.h"

// 1 when written (the sub-key is created when needed), 0 when the store cannot be written.
// byteCount bytes of text are stored, up to its first zero.
RTS_I32 RegWriteString(const char* subKey, const char* valueName, const char* text, RTS_UI32 byteCount);
// 1 with the value copied (at most size-1 bytes, terminated) when it exists as a string.
RTS_I32 RegReadString(const char* subKey, const char* valueName, char* out, RTS_UI32 size);
RTS_I32 RegWriteDword(const char* subKey, const char* valueName, RTS_UI32 value);
RTS_UI32 RegReadDword(const char* subKey, const char* valueName, RTS_UI32 def);

// The file of the store.
std::string PlcRegistryFile();
