/*
 * Opens, reads, writes and manages files for the runtime. Each open file is a record taken from a
 * memory pool, holding its expanded path, mode, status and descriptor, and the record pointer
 * serves as the handle. Functions without a trailing underscore take runtime names, map them to
 * paths with SysFileGetFullPath2, and then call the underscore functions, which expand %VAR% and
 * call POSIX directly. The public open and close calls post events on two event handles. Writes,
 * deletes and renames keep the SysFileMap cache of sizes and CRCs in step, and SysFileGenerateCRC3
 * fills that cache. The pool is created on the first open and deleted at CH_EXIT, after any files
 * still open are closed.
 */
#include "plc/runtime/SysFile/SysFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpChecksum/CmpChecksum.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/CmpMemPool/CmpMemPool.h"
#include "plc/runtime/SysFile/SysFileLogBackend.h"
#include "plc/runtime/SysFile/SysFilePath.h"
#include "plc/runtime/component.h"

namespace {
constexpr const char* file_tag = "SysFile";

// path holds the expanded path, status holds FS_ values, and fd is -1 once the file has been
// closed.
struct FileRecord {
  char path[SYSFILE_PATH_SIZE];
  RTS_I32 mode;
  RTS_UI32 status;
  RTS_INTPTR fd;
};

// Created by the first SysFileOpen_ and deleted at CH_EXIT.
RTS_HANDLE file_pool = RTS_INVALID_HANDLE;
// Why the last write (or open for writing) of this thread failed, for its caller's message.
thread_local int last_write_error = 0;
RTS_HANDLE file_events[2] = {RTS_INVALID_HANDLE, RTS_INVALID_HANDLE};  // file opened, file closed
RTS_HANDLE& opened_event = file_events[0];
RTS_HANDLE& closed_event = file_events[1];

FileRecord* record(RTS_HANDLE h) {
  // Returns null for a null or invalid handle, when there is no pool, or when the pool does not
  // accept the block, so every public call can reject a bad handle with ERR_PARAMETER.
  if (rts_null_or_invalid(h) || rts_invalid(file_pool) || MemPoolIsValidBlock(file_pool, h) != ERR_OK) return nullptr;
  return static_cast<FileRecord*>(h);
}

// Environment variables between two '%' are replaced by their value. A path
// that does not fit the platform's limit comes back empty, which names no
// file: a cut path would name another one.
std::string file_expand(const char* path) {
  std::string p(path);
  std::size_t a = p.find('%');
  // Only the first pair of '%' is considered. Example: "%HOME%/x" with HOME=/root gives "/root/x".
  // An unset variable, or a name of 260 or more characters, leaves the text unchanged.
  std::size_t b = a == std::string::npos ? a : p.find('%', a + 1);
  if (b != std::string::npos && b - a - 1 < 260) {
    std::string name = p.substr(a + 1, b - a - 1);
    if (const char* value = std::getenv(name.c_str())) p = p.substr(0, a) + value + p.substr(b + 1);
  }
  if (p.size() >= SYSFILE_PATH_SIZE) {
    errno = ENAMETOOLONG;
    return std::string();
  }
  return p;
}

// The generic layer maps runtime names to paths with the FilePath tables; a name that the
// mapping refuses names nothing.
std::string map_name(const char* name, RTS_RESULT* result = nullptr) {
  // Preset so that a null name reports ERR_PARAMETER; otherwise the mapping's own result is
  // reported.
  rts_set_result(result, ERR_PARAMETER);
  if (name == nullptr) return std::string();
  char path[SYSFILE_PATH_SIZE];
  RTS_RESULT r = SysFileGetFullPath2(name, 0, path, sizeof path);
  rts_set_result(result, r);
  return r == ERR_OK ? std::string(path) : std::string();
}

void file_post(RTS_HANDLE event, void* payload) {
  // Posts only while the events exist, that is between CH_INIT3 and CH_EXIT2.
  if (!rts_invalid(event)) EventPost2(event, 1, 1, payload);
}

bool create_parent_directories(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  // A path with no directory part, or one whose file sits directly in "/", creates nothing and
  // returns false.
  if (slash == std::string::npos || slash == 0) return false;
  std::string dir = path.substr(0, slash);
  // Creates every prefix of the directory in turn. Example: "/a/b/c.txt" makes "/a" and then
  // "/a/b"; an existing directory (EEXIST) is accepted.
  for (std::size_t pos = 1; pos != std::string::npos;) {
    pos = dir.find('/', pos + 1);
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}
}  // namespace

RTS_HANDLE SysFileOpen_(const char* path, RTS_I32 mode, RTS_RESULT* result) {
  // Indexed by mode, so the range check below and this table need the AM_ constants to run from 0
  // to 5 in this order.
  static constexpr int flags[] = {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY, O_RDWR, O_RDWR | O_CREAT | O_TRUNC,
                                  O_RDWR | O_CREAT};
  if (path == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  if (mode < AM_READ || mode > AM_APPEND_PLUS) {
    rts_set_result(result, ERR_FAILED);
    return RTS_INVALID_HANDLE;
  }
  // The pool is created on the first open.
  if (rts_invalid(file_pool)) file_pool = MemPoolCreateDynamic(file_tag, 1, sizeof(FileRecord), nullptr);
  auto* f = static_cast<FileRecord*>(MemPoolGetBlock2(file_pool, 1, file_tag, nullptr));
  if (f == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  std::string expanded = file_expand(path);
  // An empty result from a non-empty path means the expanded path was too long. An empty input
  // path goes on to open(), which fails with ERR_NO_OBJECT.
  if (expanded.empty() && path[0] != 0) {
    // Said to the writer as the system would: the name is too long.
    if (mode != AM_READ) last_write_error = ENAMETOOLONG;
    MemPoolPutBlock(f);
    rts_set_result(result, ERR_BUFFERSIZE);
    return RTS_INVALID_HANDLE;
  }
  CMUtlSafeStrCpy(f->path, sizeof f->path, expanded.c_str());
  f->mode = mode;
  f->status = FS_NO_FILE;
  // O_CLOEXEC keeps the descriptor out of child processes; the 0666 mode is narrowed by the
  // process umask.
  int fd = ::open(expanded.c_str(), flags[mode] | O_CLOEXEC, 0666);
  struct stat st{};
  // A directory opens under POSIX but is refused here, reported as ERR_NO_OBJECT.
  if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    // Only an over-long name is recorded for the writer; other open errors leave last_write_error
    // as it was.
    if (mode != AM_READ && errno == ENAMETOOLONG) last_write_error = errno;
    MemPoolPutBlock(f);
    rts_set_result(result, ERR_NO_OBJECT);
    return RTS_INVALID_HANDLE;
  }
  if (mode == AM_APPEND || mode == AM_APPEND_PLUS) lseek(fd, 0, SEEK_END);
  f->fd = fd;
  f->status = FS_OK;
  // The block is marked used only after a successful open; every failure path returns it with
  // MemPoolPutBlock instead.
  MemPoolAddUsedBlock(f);
  rts_set_result(result, ERR_OK);
  return f;
}

RTS_RESULT SysFileClose_(RTS_HANDLE h) {
  FileRecord* f = record(h);
  if (f == nullptr) return ERR_PARAMETER;
  // The record is returned to the pool even when close() fails; only the result reports the
  // failure.
  int rc = f->fd >= 0 ? ::close(static_cast<int>(f->fd)) : 0;
  f->fd = -1;
  f->status = FS_NO_FILE;
  MemPoolRemoveUsedBlock(f);
  MemPoolPutBlock(f);
  return rc == 0 ? ERR_OK : ERR_FAILED;
}

RTS_HANDLE SysFileOpen(const char* name, RTS_I32 mode, RTS_RESULT* result) {
  // The public entry refuses an empty name, unlike SysFileOpen_.
  if (name == nullptr || name[0] == 0) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  RTS_RESULT mapped = ERR_OK;
  std::string path = map_name(name, &mapped);
  // Other mapping failures leave the path empty, which the open below refuses.
  if (mapped == ERR_BUFFERSIZE) {
    if (mode != AM_READ) last_write_error = ENAMETOOLONG;
    rts_set_result(result, ERR_BUFFERSIZE);
    return RTS_INVALID_HANDLE;
  }
  // What is written changes: its cached size and CRC no longer hold.
  if (mode == AM_WRITE || mode == AM_APPEND || mode == AM_WRITE_PLUS || mode == AM_APPEND_PLUS)
    SysFileMapRemove(path.c_str());
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE h = SysFileOpen_(path.c_str(), mode, &r);
  // Only modes that create the file get a retry after the missing parent directories are made. The
  // directories come from the expanded path, because SysFileOpen_ expands the path itself.
  if (rts_invalid(h) && r == ERR_NO_OBJECT && (mode == AM_WRITE || mode == AM_WRITE_PLUS || mode == AM_APPEND_PLUS) &&
      create_parent_directories(file_expand(path.c_str())))
    h = SysFileOpen_(path.c_str(), mode, &r);
  rts_set_result(result, r);
  if (!rts_invalid(h)) {
    struct {
      RTS_HANDLE file;
      const char* path;
      RTS_I32 mode;
    } payload{h, static_cast<FileRecord*>(h)->path, mode};
    file_post(opened_event, &payload);
  }
  return h;
}

RTS_RESULT SysFileClose(RTS_HANDLE h) {
  if (record(h) == nullptr) return ERR_PARAMETER;
  struct {
    RTS_HANDLE file;
  } payload{h};
  // Posted before closing, so listeners still see a valid handle.
  file_post(closed_event, &payload);
  return SysFileClose_(h);
}

RTS_SIZE SysFileRead(RTS_HANDLE h, void* buffer, RTS_SIZE size, RTS_RESULT* result) {
  FileRecord* f = record(h);
  if (f == nullptr || buffer == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  RTS_SIZE total = 0;
  // Loops until size bytes are read or the file ends, retrying on EINTR. Example: asking for 10
  // bytes with 4 left returns 4 and sets FS_EOF. A size of 0 returns 0 with ERR_OK.
  while (total < size) {
    ssize_t n = ::read(static_cast<int>(f->fd), static_cast<char*>(buffer) + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      f->status = FS_EOF;
      rts_set_result(result, ERR_FAILED);
      // Bytes already read are dropped from the count on an error.
      return 0;
    }
    if (n == 0) break;
    total += RTS_SIZE(n);
  }
  if (total < size) f->status = FS_EOF;
  rts_set_result(result, ERR_OK);
  return total;
}

int SysFileTakeWriteError() {
  // Reads and clears the value. It is thread-local, so each thread only sees its own failures.
  const int error = last_write_error;
  last_write_error = 0;
  return error;
}

RTS_SIZE SysFileWrite(RTS_HANDLE h, const void* buffer, RTS_SIZE size, RTS_RESULT* result) {
  FileRecord* f = record(h);
  if (f == nullptr || buffer == nullptr || size == 0) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  // Writing clears an FS_EOF left by an earlier short read.
  f->status = FS_OK;
  RTS_SIZE total = 0;
  while (total < size) {
    ssize_t n = ::write(static_cast<int>(f->fd), static_cast<const char*>(buffer) + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    // A write() that returns 0 is treated as a full disk. The count returned on failure is the
    // number of bytes already written.
    if (n <= 0) {
      last_write_error = n < 0 ? errno : ENOSPC;
      rts_set_result(result, errno == ENOSPC ? ERR_DISK_FULL : ERR_FAILED);
      return total;
    }
    total += RTS_SIZE(n);
  }
  rts_set_result(result, ERR_OK);
  return total;
}

RTS_RESULT SysFileSetPos(RTS_HANDLE h, RTS_SIZE position) {
  FileRecord* f = record(h);
  if (f == nullptr) return ERR_PARAMETER;
  // Clears FS_EOF even if the seek then fails.
  f->status = FS_OK;
  return lseek(static_cast<int>(f->fd), off_t(position), SEEK_SET) < 0 ? ERR_FAILED : ERR_OK;
}

RTS_RESULT SysFileGetPos(RTS_HANDLE h, RTS_SIZE* position) {
  FileRecord* f = record(h);
  if (f == nullptr || position == nullptr) return ERR_PARAMETER;
  off_t p = lseek(static_cast<int>(f->fd), 0, SEEK_CUR);
  if (p < 0) return ERR_FAILED;
  *position = RTS_SIZE(p);
  return ERR_OK;
}

RTS_SIZE SysFileGetSizeByHandle(RTS_HANDLE h, RTS_RESULT* result) {
  FileRecord* f = record(h);
  if (f == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  struct stat st{};
  if (fstat(static_cast<int>(f->fd), &st) != 0) {
    rts_set_result(result, ERR_FAILED);
    return 0;
  }
  rts_set_result(result, ERR_OK);
  return RTS_SIZE(st.st_size);
}

RTS_RESULT SysFileEOF(RTS_HANDLE h) {
  FileRecord* f = record(h);
  if (f == nullptr) return ERR_PARAMETER;
  // End of file needs both conditions: an earlier short read set FS_EOF, and the position is now
  // at or past the size.
  if (f->status != FS_EOF) return ERR_FAILED;
  RTS_SIZE pos = 0;
  if (SysFileGetPos(h, &pos) != ERR_OK) return ERR_FAILED;
  RTS_RESULT r = ERR_OK;
  RTS_SIZE size = SysFileGetSizeByHandle(h, &r);
  if (r != ERR_OK) return r;
  return pos >= size ? ERR_OK : ERR_FAILED;
}

RTS_RESULT SysFileFlush(RTS_HANDLE h) {
  FileRecord* f = record(h);
  if (f == nullptr) return ERR_PARAMETER;
  if (f->fd < 0) return ERR_FAILED;
  // fdatasync pushes the file's data to the device.
  return fdatasync(static_cast<int>(f->fd)) == 0 ? ERR_OK : ERR_FAILED;
}

RTS_RESULT SysFileTruncate(RTS_HANDLE h, RTS_SIZE size) {
  FileRecord* f = record(h);
  if (f == nullptr) return ERR_PARAMETER;
  if (f->fd < 0) return ERR_FAILED;
  return ftruncate(static_cast<int>(f->fd), off_t(size)) == 0 ? ERR_OK : ERR_FAILED;
}

RTS_UI32 SysFileGetStatus(RTS_HANDLE h, RTS_RESULT* result) {
  FileRecord* f = record(h);
  if (f == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return FS_NO_FILE;
  }
  if (f->fd < 0) {
    rts_set_result(result, ERR_NO_OBJECT);
    return FS_NO_FILE;
  }
  rts_set_result(result, ERR_OK);
  // Only the low 16 bits of the status are reported.
  return f->status & 0xFFFF;
}

const char* SysFileGetName(RTS_HANDLE h, RTS_RESULT* result) {
  FileRecord* f = record(h);
  rts_set_result(result, f ? ERR_OK : ERR_PARAMETER);
  // The returned path lives in the record and is valid only until the file is closed.
  return f ? f->path : nullptr;
}

RTS_RESULT SysFileDelete_(const char* path) {
  if (path == nullptr) return ERR_PARAMETER;
  return ::unlink(file_expand(path).c_str()) == 0 ? ERR_OK : ERR_FAILED;
}
RTS_RESULT SysFileDelete(const char* name) {
  if (name == nullptr) return ERR_PARAMETER;
  std::string path = map_name(name);
  // The cache entry is dropped even if the unlink that follows fails.
  SysFileMapRemove(path.c_str());
  return SysFileDelete_(path.c_str());
}

RTS_RESULT SysFileDeleteByHandle(RTS_HANDLE h) {
  FileRecord* f = record(h);
  if (f == nullptr) return ERR_PARAMETER;
  // Copied first because SysFileClose_ returns the record to the pool. No close event is posted on
  // this path.
  std::string path = f->path;
  SysFileClose_(h);
  return SysFileDelete_(path.c_str());
}

RTS_RESULT SysFileRename_(const char* oldPath, const char* newPath) {
  if (oldPath == nullptr || newPath == nullptr) return ERR_PARAMETER;
  return ::rename(file_expand(oldPath).c_str(), file_expand(newPath).c_str()) == 0 ? ERR_OK : ERR_FAILED;
}

RTS_RESULT SysFileRename(const char* oldName, const char* newName) {
  if (oldName == nullptr || newName == nullptr || !oldName[0] || !newName[0]) return ERR_PARAMETER;
  // The source must open for reading, so a missing, unreadable or directory source gives
  // ERR_NO_OBJECT. A target that opens for reading gives ERR_DUPLICATE. Each probe posts open and
  // close events.
  RTS_HANDLE h = SysFileOpen(oldName, AM_READ, nullptr);
  if (rts_invalid(h)) return ERR_NO_OBJECT;
  SysFileClose(h);
  h = SysFileOpen(newName, AM_READ, nullptr);
  if (!rts_invalid(h)) {
    SysFileClose(h);
    return ERR_DUPLICATE;
  }
  std::string from = map_name(oldName), to = map_name(newName);
  RTS_RESULT r = SysFileRename_(from.c_str(), to.c_str());
  // The cached size and CRC follow the file to its new name.
  if (r == ERR_OK) SysFileMapMove(from.c_str(), to.c_str());
  return r;
}

RTS_RESULT SysFileCopy_(const char* destination, const char* source, RTS_SIZE* size) {
  if (destination == nullptr || source == nullptr) return ERR_PARAMETER;
  RTS_HANDLE in = SysFileOpen_(source, AM_READ, nullptr);
  if (rts_invalid(in)) return ERR_FAILED;
  // Opening the destination for writing empties it: a copy onto the source itself would
  // lose the file.
  struct stat from{}, to{};
  if (fstat(static_cast<int>(static_cast<FileRecord*>(in)->fd), &from) == 0 &&
      ::stat(file_expand(destination).c_str(), &to) == 0 && from.st_dev == to.st_dev && from.st_ino == to.st_ino) {
    SysFileClose_(in);
    return ERR_FAILED;
  }
  // AM_WRITE creates or empties the destination; parent directories are not created here.
  RTS_HANDLE out = SysFileOpen_(destination, AM_WRITE, nullptr);
  if (rts_invalid(out)) {
    SysFileClose_(in);
    return ERR_FAILED;
  }
  char buffer[4096];
  RTS_SIZE total = 0;
  RTS_RESULT result = ERR_OK;
  for (;;) {
    RTS_RESULT r = ERR_OK;
    RTS_SIZE n = SysFileRead(in, buffer, sizeof buffer, &r);
    // A read error still ends the loop, because SysFileRead returns 0 then, but the copy is
    // reported as failed.
    if (r != ERR_OK) result = ERR_FAILED;
    if (n == 0) break;
    if (SysFileWrite(out, buffer, n, &r) != n) {
      result = ERR_FAILED;
      break;
    }
    total += n;
  }
  SysFileClose_(in);
  SysFileClose_(out);
  // size is set only when the whole copy succeeded.
  if (result == ERR_OK && size) *size = total;
  return result;
}
RTS_RESULT SysFileCopy(const char* destination, const char* source, RTS_SIZE* size) {
  if (destination == nullptr || source == nullptr) return ERR_PARAMETER;
  // The destination comes first, matching SysFileCopy_.
  return SysFileCopy_(map_name(destination).c_str(), map_name(source).c_str(), size);
}

RTS_SIZE SysFileGetSize_(const char* path, RTS_RESULT* result) {
  RTS_HANDLE h = path ? SysFileOpen_(path, AM_READ, nullptr) : RTS_INVALID_HANDLE;
  if (rts_invalid(h)) {
    // A null path and a file that cannot be opened both report ERR_NO_OBJECT.
    rts_set_result(result, ERR_NO_OBJECT);
    return 0;
  }
  RTS_SIZE size = SysFileGetSizeByHandle(h, result);
  SysFileClose_(h);
  return size;
}
RTS_SIZE SysFileGetSize(const char* name, RTS_RESULT* result) {
  if (name == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return 0;
  }
  return SysFileGetSize_(map_name(name).c_str(), result);
}

RTS_RESULT SysFileGetTime_(const char* path, SYS_FILETIME* time) {
  if (path == nullptr || time == nullptr) return ERR_PARAMETER;
  struct stat st{};
  if (::stat(file_expand(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return ERR_PARAMETER;
  // Seconds on the local-time clock, as the controller's file services count them.
  auto local = [](time_t t) {
    tm parts{};
    localtime_r(&t, &parts);
    // Example: in a zone at UTC+2 the offset adds 7200 seconds. The result is cut to 32 bits.
    return static_cast<RTS_UI32>(t + parts.tm_gmtoff);
  };
  // The status-change time (st_ctime) is reported as the creation time.
  time->ulCreation = local(st.st_ctime);
  time->ulLastAccess = local(st.st_atime);
  time->ulLastModification = local(st.st_mtime);
  return ERR_OK;
}
RTS_RESULT SysFileGetTime(const char* name, SYS_FILETIME* time) {
  if (name == nullptr || time == nullptr) return ERR_PARAMETER;
  return SysFileGetTime_(map_name(name).c_str(), time);
}

// Always reports ERR_NOTIMPLEMENTED, so SysFileGenerateCRC3 always falls through to reading the
// file.
RTS_RESULT SysFileGenerateCRC2_(const char*, RTS_SIZE, RTS_UI32*) { return ERR_NOTIMPLEMENTED; }

namespace {
// CRC-32 over the first `length` bytes (all for 0 or more than the file), read in 256-byte blocks.
template <typename Update, typename Finish>
RTS_RESULT file_crc(const char* name, RTS_SIZE length, RTS_UI32* crc, Update update, Finish finish,
                    RTS_SIZE* covered = nullptr) {
  if (name == nullptr || crc == nullptr) return ERR_PARAMETER;
  // Takes a runtime name, because SysFileOpen maps it; the open and the close post their events.
  RTS_HANDLE h = SysFileOpen(name, AM_READ, nullptr);
  if (rts_invalid(h)) return ERR_PARAMETER;
  RTS_SIZE size = SysFileGetSizeByHandle(h, nullptr);
  // Example: for a 1000-byte file and length 0, three 256-byte blocks and one of 232 bytes are
  // read.
  if (length == 0 || length > size) length = size;
  RTS_UI32 state = CRC32Init();
  RTS_UI8 block[256];
  RTS_RESULT r = ERR_OK;
  for (RTS_SIZE done = 0; done < length;) {
    RTS_SIZE want = length - done < sizeof block ? length - done : sizeof block;
    RTS_SIZE got = SysFileRead(h, block, want, &r);
    state = update(state, block, got);
    done += got;
    // A short read ends the loop. The result is that of the last read, and covered reports the
    // clamped length rather than the bytes actually read.
    if (got < want) break;
  }
  SysFileClose(h);
  *crc = finish(state);
  if (covered) *covered = length;
  return r;
}
}  // namespace

RTS_RESULT SysFileGenerateCRC(const char* name, RTS_SIZE length, RTS_UI32* crc) {
  // Uses the CRC32Update and CRC32Finish pair and never touches the cache.
  return file_crc(name, length, crc, &CRC32Update, &CRC32Finish);
}
RTS_RESULT SysFileGenerateCRC2(const char* name, RTS_SIZE length, RTS_UI32* crc) {
  return SysFileGenerateCRC3(name, length, crc, 1);
}
RTS_RESULT SysFileGenerateCRC3(const char* name, RTS_SIZE length, RTS_UI32* crc, RTS_I32 useCache) {
  if (name == nullptr || crc == nullptr) return ERR_PARAMETER;
  std::string path = map_name(name);
  // The cache is keyed by mapped path and length. Only SysFileGenerateCRC3 fills it, with the
  // CRC32Update2 and CRC32Finish2 values.
  if (useCache && SysFileMapLookup(path.c_str(), length, crc) == ERR_OK) return ERR_OK;
  if (SysFileGenerateCRC2_(path.c_str(), length, crc) == ERR_OK) return ERR_OK;
  RTS_SIZE covered = 0;
  // The unmapped name is passed, because file_crc maps it itself.
  RTS_RESULT r = file_crc(name, length, crc, &CRC32Update2, &CRC32Finish2, &covered);
  if (r == ERR_OK) SysFileMapStore(path.c_str(), covered, *crc);
  return r;
}

RTS_RESULT SysFileIsInvisible(const char* name) {
  if (name == nullptr) return ERR_PARAMETER;
  const char* last = std::strrchr(name, '/');
  last = last ? last + 1 : name;
  // Example: ".hidden" gives ERR_OK; ".", ".." and "..x" give ERR_FAILED.
  return (last[0] == '.' && last[1] != '.' && last[1] != 0) ? ERR_OK : ERR_FAILED;
}

namespace {
RTS_RESULT file_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  switch (h) {
    // A failure to read the path settings is returned as the hook result.
    case CH_INIT2: return SysFilePathReadSettings();
    case CH_INIT3: EventCreateRow(file_events, 2, 0x10001, CMPID_SysFile); break;
    case CH_EXIT2: EventDeleteRow(file_events, 2); break;
    case CH_EXIT:
      SysFilePathRelease();
      sysfile_log_backend_exit();
      if (!rts_invalid(file_pool)) {
        while (void* f = MemPoolGetFirstBlock(file_pool, nullptr)) SysFileClose_(f);
        MemPoolDelete(file_pool, file_tag);
        file_pool = RTS_INVALID_HANDLE;
      }
      break;
    default: break;
  }
  return ERR_OK;
}

RTS_HANDLE file_open_iec(const char* name, RTS_I32 mode, RTS_RESULT* result) { return SysFileOpen(name, mode, result); }
// Drop the result pointer for the shorter IEC signatures; the "2" exports take it.
RTS_UI32 status_iec(RTS_HANDLE h) { return SysFileGetStatus(h, nullptr); }
const char* name_iec(RTS_HANDLE h) { return SysFileGetName(h, nullptr); }

constexpr RTS_UI32 FILE_V = 0x03050500;
const CMP_EXT_FUNCTION_REF file_iec_exports[] = {
    RTS_IEC_EXPORT("sysfileclose", SysFileClose, 0, FILE_V),
    RTS_IEC_EXPORT("sysfilecopy", SysFileCopy, 0, FILE_V),
    RTS_IEC_EXPORT("sysfiledelete", SysFileDelete, 0, FILE_V),
    RTS_IEC_EXPORT("sysfiledeletebyhandle", SysFileDeleteByHandle, 0, FILE_V),
    RTS_IEC_EXPORT("sysfileeof", SysFileEOF, 0, FILE_V),
    RTS_IEC_EXPORT("sysfileflush", SysFileFlush, 0, FILE_V),
    RTS_IEC_EXPORT("sysfilegetname", name_iec, 0, FILE_V),
    RTS_IEC_EXPORT("sysfilegetname2", SysFileGetName, 0, FILE_V),
    RTS_IEC_EXPORT("sysfilegetpos", SysFileGetPos, 0, FILE_V),
    RTS_IEC_EXPORT("sysfilegetsize", SysFileGetSize, 0, FILE_V),
    RTS_IEC_EXPORT("sysfilegetsizebyhandle", SysFileGetSizeByHandle, 0, FILE_V),
    RTS_IEC_EXPORT("sysfilegetstatus", status_iec, 0, FILE_V),
    RTS_IEC_EXPORT("sysfilegetstatus2", SysFileGetStatus, 0, FILE_V),
    RTS_IEC_EXPORT("sysfilegettime", SysFileGetTime, 0, FILE_V),
    RTS_IEC_EXPORT("sysfileopen", file_open_iec, 0, FILE_V),
    RTS_IEC_EXPORT("sysfileread", SysFileRead, 0, FILE_V),
    RTS_IEC_EXPORT("sysfilerename", SysFileRename, 0, FILE_V),
    RTS_IEC_EXPORT("sysfilesetpos", SysFileSetPos, 0, FILE_V),
    RTS_IEC_EXPORT("sysfiletruncate", SysFileTruncate, 0, 0x03050600),
    RTS_IEC_EXPORT("sysfilewrite", SysFileWrite, 0, FILE_V),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF file_c_exports[] = {
    RTS_C_EXPORT(SysFileOpen), RTS_C_EXPORT(SysFileClose), RTS_C_EXPORT(SysFileRead), RTS_C_EXPORT(SysFileWrite),
    RTS_C_EXPORT(SysFileSetPos), RTS_C_EXPORT(SysFileGetPos), RTS_C_EXPORT(SysFileGetSizeByHandle),
    RTS_C_EXPORT(SysFileEOF), RTS_C_EXPORT(SysFileFlush), RTS_C_EXPORT(SysFileTruncate),
    RTS_C_EXPORT(SysFileGetStatus), RTS_C_EXPORT(SysFileGetName), RTS_C_EXPORT(SysFileDelete),
    RTS_C_EXPORT(SysFileDeleteByHandle), RTS_C_EXPORT(SysFileRename), RTS_C_EXPORT(SysFileCopy),
    RTS_C_EXPORT(SysFileGetSize), RTS_C_EXPORT(SysFileGetTime), RTS_C_EXPORT(SysFileGenerateCRC),
    RTS_C_EXPORT(SysFileGenerateCRC2), RTS_C_EXPORT(SysFileGenerateCRC3), RTS_C_EXPORT(SysFileIsInvisible),
    RTS_C_EXPORT(SysFileOpen_), RTS_C_EXPORT(SysFileClose_), RTS_C_EXPORT(SysFileDelete_),
    RTS_C_EXPORT(SysFileRename_), RTS_C_EXPORT(SysFileGetSize_), RTS_C_EXPORT(SysFileGetTime_),
    RTS_C_EXPORT(SysFileCopy_), RTS_C_EXPORT(SysFileGenerateCRC2_), RTS_C_EXPORT(SysFileGetFullPath2),
    RTS_C_EXPORT(SysFileGetFullPath), RTS_C_EXPORT(SysFileGetPath2), RTS_C_EXPORT(SysFileGetPath),
    RTS_C_EXPORT(SysFileGetIecPath2), RTS_C_EXPORT(SysFileGetIecPath), RTS_C_EXPORT(SysFileSetIecPath),
    RTS_C_EXPORT(SysFileGetFirstConfiguredPath), RTS_C_EXPORT(SysFileGetNextConfiguredPath),
    RTS_C_EXPORT(SysFileGetNextConfiguredPath2), RTS_C_EXPORT(SysFileGetPlcLogicPrefix),
    RTS_C_EXPORT(SysFilePlcLogicPrefix), RTS_C_EXPORT(SysFileAddToBlacklist), RTS_C_EXPORT(SysFileIsBlacklisted),
    RTS_END_EXPORTS,
};
// Zero-terminated list of the classes this component provides instances of.
const RTS_UI32 file_classes[] = {CMPID_SysFile, 0};
ComponentDescription file_description{"SysFile", CMPID_SysFile, RTS_VERSION, file_iec_exports, file_c_exports, &file_hook,
                                 &sysfile_create_instance, &sysfile_delete_instance, nullptr, file_classes};
}  // namespace

RTS_RESULT SysFile__Entry(CMInitStruct* init) { return RtsComponent<file_description>::Entry(init); }
