/*
 * Declares the C entry points of the settings component: setting and reading the database name,
 * option bits, a begin and end update pair, typed getters and setters addressed by section and
 * key, removal of a key or a whole section, and the entry the component manager calls.
 */
#pragma once
// Settings in INI-style files held in memory: integer, string and wide-string values by
// section and key, with defaults for what is missing.
#include "plc/runtime/rts_types.h"

RTS_RESULT SettgSetDatabaseName(const char* fileName);
RTS_RESULT SettgGetDatabaseName(char* buffer, RTS_SIZE size);
RTS_RESULT SettgSetOptions(RTS_UI32 options);
RTS_UI32 SettgIsOptionSplitDatabases();
RTS_RESULT SettgBeginUpdate();
RTS_RESULT SettgEndUpdate();
RTS_I32 SettgGetAccessCounter_(RTS_RESULT* result);
RTS_RESULT SettgGetIntValue(const char* section, const char* key, RTS_I32* value, RTS_I32 defaultValue, RTS_I32 reload);
RTS_RESULT SettgSetIntValue(const char* section, const char* key, RTS_I32 value, RTS_I32 radix);
// String getters take the buffer size by pointer, while the setters take length or count by value.
RTS_RESULT SettgGetStringValue(const char* section, const char* key, char* buffer, RTS_I32* size,
                               const char* defaultValue, RTS_I32 reload);
RTS_RESULT SettgSetStringValue(const char* section, const char* key, const char* value, RTS_I32 length);
RTS_RESULT SettgGetWStringValue(const char* section, const char* key, RTS_WCHAR* buffer, RTS_I32* size,
                                const RTS_WCHAR* defaultValue, RTS_I32 reload);
RTS_RESULT SettgSetWStringValue(const char* section, const char* key, const RTS_WCHAR* value, RTS_I32 count);
RTS_RESULT SettgRemoveKey(const char* section, const char* key);
RTS_RESULT SettgClearComponent(const char* section);

RTS_RESULT CmpSettings__Entry(CMInitStruct* init);
