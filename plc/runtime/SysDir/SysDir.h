/*
 * Declares the directory component's C interface in two layers: functions without a trailing
 * underscore map the names they take, the underscore ones take platform paths as given. A folder
 * with no entry may open as the SYSDIR_EMPTY handle.
 */
#pragma once
// Directories: listing (with the configured placeholders as virtual sub-directories of the
// root and of placeholder folders), creation, deletion, renaming and copying.
#include "plc/runtime/rts_types.h"

// Values of DirInfo.eType; folders and placeholders report DIR_ENTRY_DIRECTORY, any other entry
// DIR_ENTRY_FILE.
inline constexpr RTS_UI32 DIR_ENTRY_FILE = 0, DIR_ENTRY_DIRECTORY = 2;
// Returned by SysDirOpen_ when the path has SYSFILE_PATH_SIZE characters or more.
inline constexpr RTS_RESULT ERR_DIR_NAME_TOO_LONG = 6;
// A directory opened without a first-name buffer that has no entry at all.
inline RTS_HANDLE const SYSDIR_EMPTY = reinterpret_cast<RTS_HANDLE>(~std::uintptr_t{1});

// Times are seconds from local_seconds, zero when unknown or for a placeholder; lSize keeps only
// the low 32 bits of the size.
struct DirInfo {
  RTS_UI32 tCreation;
  RTS_UI32 tLastAccess;
  RTS_UI32 tLastModification;
  RTS_UI32 lSize;
  RTS_UI32 eType;
};

RTS_HANDLE SysDirOpen(const char* directory, char* firstName, RTS_I32 size, DirInfo* info, RTS_RESULT* result);
RTS_RESULT SysDirRead(RTS_HANDLE dir, char* name, RTS_I32 size, DirInfo* info);
RTS_RESULT SysDirClose(RTS_HANDLE dir);
RTS_RESULT SysDirCreate(const char* directory);
RTS_RESULT SysDirCreate2(const char* directory, RTS_I32 recursive);
RTS_RESULT SysDirDelete(const char* directory);
RTS_RESULT SysDirDelete2(const char* directory, RTS_I32 recursive, RTS_I32 keepDirectory);
RTS_RESULT SysDirRename(const char* oldName, const char* newName);
RTS_RESULT SysDirCopy(const char* destination, const char* source, RTS_I32 recursive, RTS_I32 overwrite);
RTS_RESULT SysDirGetCurrent(char* buffer, RTS_SIZE size);
RTS_RESULT SysDirSetCurrent(const char* directory);

RTS_HANDLE SysDirOpen_(const char* path, char* firstName, RTS_I32 size, DirInfo* info, RTS_RESULT* result);
RTS_RESULT SysDirRead_(RTS_HANDLE dir, char* name, RTS_I32 size, DirInfo* info);
RTS_RESULT SysDirClose_(RTS_HANDLE dir);
RTS_RESULT SysDirCreate_(const char* path);
RTS_RESULT SysDirDelete_(const char* path);
RTS_RESULT SysDirRename_(const char* oldPath, const char* newPath);
RTS_RESULT SysDirGetCurrent_(char* buffer, RTS_SIZE size);
RTS_RESULT SysDirSetCurrent_(const char* path);

RTS_RESULT SysDir__Entry(CMInitStruct* init);
