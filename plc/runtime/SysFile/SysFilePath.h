#pragma once
// The file component's path mapping: runtime names (plain names, relative paths, "$name$"
// placeholders, absolute paths) onto paths of this machine, with the FilePath, IecFilePath and
// PlaceholderFilePath tables of the settings, the protected names and the IEC blacklist.
#include <climits>

#include "plc/runtime/rts_types.h"

// The platform's path limit with its end: a longer path is refused, never cut.
inline constexpr RTS_SIZE SYSFILE_PATH_SIZE = PATH_MAX;
inline constexpr RTS_UI8 PLACEHOLDER_VIEW = 1, PLACEHOLDER_VOLATILE = 2, PLACEHOLDER_VPARENT = 4,
                         PLACEHOLDER_CREATE_ON_WRITE = 8;
inline constexpr RTS_UI32 CONFIGURED_PATH_ALL = 1, CONFIGURED_PATH_VPARENT = 2;

RTS_RESULT SysFileGetFullPath2(const char* name, RTS_I32 kind, char* path, RTS_SIZE size);
RTS_RESULT SysFileGetFullPath(const char* name, char* path, RTS_SIZE size);
RTS_RESULT SysFileGetPath2(const char* name, RTS_I32 kind, char* path, RTS_SIZE size);
RTS_RESULT SysFileGetPath(const char* name, char* path, RTS_SIZE size);
RTS_RESULT SysFileGetIecPath2(const char* name, RTS_I32 kind, char* path, RTS_SIZE size);
RTS_RESULT SysFileGetIecPath(const char* name, char* path, RTS_SIZE size);
RTS_RESULT SysFileSetIecPath(const char* directory);
RTS_HANDLE SysFileGetFirstConfiguredPath(char* directory, RTS_SIZE directorySize, char* name, RTS_SIZE nameSize,
                                         RTS_RESULT* result);
RTS_HANDLE SysFileGetNextConfiguredPath(RTS_HANDLE handle, char* directory, RTS_SIZE directorySize, char* name,
                                        RTS_SIZE nameSize, RTS_RESULT* result);
RTS_HANDLE SysFileGetNextConfiguredPath2(RTS_HANDLE handle, char* directory, RTS_SIZE directorySize, char* name,
                                         RTS_SIZE nameSize, RTS_UI32 flags, RTS_RESULT* result);
const char* SysFileGetPlcLogicPrefix();
RTS_RESULT SysFilePlcLogicPrefix(char* buffer, RTS_SIZE size, const char* subDirectory, const char* name,
                                 const char* extension);
RTS_RESULT SysFileAddToBlacklist(const char* text);
RTS_RESULT SysFileIsBlacklisted(const char* name);
// The configured placeholder of that name (with its '$'s): its directory and flags; false when none.
bool SysFilePlaceholder(const char* placeholder, char* directory, RTS_SIZE size, RTS_UI8* flags, char* vparent,
                        RTS_SIZE vparentSize);

// The file map: sizes and CRCs of files by mapped path, kept in the settings section
// "SysFileMap" so a CRC of an unchanged file need not be computed again. Protected names and
// paths the settings cannot hold as keys get no entry.
RTS_RESULT SysFileMapStore(const char* path, RTS_SIZE size, RTS_UI32 crc);
RTS_RESULT SysFileMapLookup(const char* path, RTS_SIZE length, RTS_UI32* crc);
RTS_RESULT SysFileMapRemove(const char* path);
RTS_RESULT SysFileMapMove(const char* from, const char* to);

// Reads the tables from the settings (hook 2) and releases them (hook 14).
RTS_RESULT SysFilePathReadSettings();
void SysFilePathRelease();
