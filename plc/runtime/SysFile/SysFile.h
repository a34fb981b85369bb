/*
 * Declares the runtime's file calls in two groups: a generic layer that takes runtime names, and a
 * '_' layer that takes mapped paths. It also declares the open modes, status values and file-time
 * record they share. Handle-based calls take the handle that SysFileOpen returned. Name-based
 * calls such as delete, rename, copy, size, time and the CRC helpers need no open handle.
 */
#pragma once
// Files of the runtime: a generic layer on runtime names and a layer ("_") on mapped paths.
#include "plc/runtime/rts_types.h"

// Open modes for SysFileOpen and SysFileOpen_. The log backend uses AM_WRITE to start a file
// empty, AM_APPEND to keep its contents, and AM_READ only to test that a file exists.
enum : RTS_I32 {
  AM_READ = 0, AM_WRITE = 1, AM_APPEND = 2, AM_READ_PLUS = 3, AM_WRITE_PLUS = 4, AM_APPEND_PLUS = 5,
};
// Values returned by SysFileGetStatus; the codes are not consecutive, since FS_EOF is 4.
enum : RTS_UI32 { FS_OK = 0, FS_NO_FILE = 1, FS_EOF = 4 };

// Filled by SysFileGetTime and SysFileGetTime_ with three separate timestamps of a file.
struct SYS_FILETIME {
  RTS_UI32 ulCreation;
  RTS_UI32 ulLastAccess;
  RTS_UI32 ulLastModification;
};

RTS_HANDLE SysFileOpen(const char* name, RTS_I32 mode, RTS_RESULT* result);
RTS_RESULT SysFileClose(RTS_HANDLE file);
RTS_SIZE SysFileRead(RTS_HANDLE file, void* buffer, RTS_SIZE size, RTS_RESULT* result);
RTS_SIZE SysFileWrite(RTS_HANDLE file, const void* buffer, RTS_SIZE size, RTS_RESULT* result);
RTS_RESULT SysFileSetPos(RTS_HANDLE file, RTS_SIZE position);
RTS_RESULT SysFileGetPos(RTS_HANDLE file, RTS_SIZE* position);
RTS_SIZE SysFileGetSizeByHandle(RTS_HANDLE file, RTS_RESULT* result);
RTS_RESULT SysFileEOF(RTS_HANDLE file);
RTS_RESULT SysFileFlush(RTS_HANDLE file);
RTS_RESULT SysFileTruncate(RTS_HANDLE file, RTS_SIZE size);
RTS_UI32 SysFileGetStatus(RTS_HANDLE file, RTS_RESULT* result);
const char* SysFileGetName(RTS_HANDLE file, RTS_RESULT* result);
RTS_RESULT SysFileDelete(const char* name);
RTS_RESULT SysFileDeleteByHandle(RTS_HANDLE file);
RTS_RESULT SysFileRename(const char* oldName, const char* newName);
// Destination comes first and source second, the reverse of SysFileRename's old-then-new order.
RTS_RESULT SysFileCopy(const char* destination, const char* source, RTS_SIZE* size);
RTS_SIZE SysFileGetSize(const char* name, RTS_RESULT* result);
RTS_RESULT SysFileGetTime(const char* name, SYS_FILETIME* time);
RTS_RESULT SysFileGenerateCRC(const char* name, RTS_SIZE length, RTS_UI32* crc);
RTS_RESULT SysFileGenerateCRC2(const char* name, RTS_SIZE length, RTS_UI32* crc);
RTS_RESULT SysFileGenerateCRC3(const char* name, RTS_SIZE length, RTS_UI32* crc, RTS_I32 useCache);
RTS_RESULT SysFileIsInvisible(const char* name);

// The operating system's error of the last write on this thread that failed, 0 when none
// failed since the last call: callers that see only a failed transfer learn the local reason.
int SysFileTakeWriteError();

RTS_HANDLE SysFileOpen_(const char* path, RTS_I32 mode, RTS_RESULT* result);
RTS_RESULT SysFileClose_(RTS_HANDLE file);
RTS_RESULT SysFileDelete_(const char* path);
RTS_RESULT SysFileRename_(const char* oldPath, const char* newPath);
RTS_SIZE SysFileGetSize_(const char* path, RTS_RESULT* result);
RTS_RESULT SysFileGetTime_(const char* path, SYS_FILETIME* time);
RTS_RESULT SysFileCopy_(const char* destination, const char* source, RTS_SIZE* size);
RTS_RESULT SysFileGenerateCRC2_(const char* path, RTS_SIZE length, RTS_UI32* crc);

RTS_RESULT SysFile__Entry(CMInitStruct* init);
