/*
 * Builds the file component's instance for class CMPID_SysFile with three views: a
 * reference-counted base, a log backend that writes each logger's entries to a text file, and a
 * table of the generic file calls. A logger's options give the file name. Open appends to an
 * existing file, or creates one with a header block. Before each entry, write rotates the file if
 * it has outgrown iMaxFileSize, then writes the entry as one CRLF-terminated line. Rotation
 * renames the full file to a numbered or time-stamped sibling and starts a fresh one; each backend
 * handle is a heap Backend that close frees.
 */
#include "plc/runtime/SysFile/SysFileLogBackend.h"

#include <ctime>
#include <string>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "plc/runtime/SysMem/SysMem.h"

namespace {
constexpr const char* flog_tag = "SysFile";
// -1 means no rotation has wrapped yet, so the first wrap computes (-1 + 1) % iMaxFiles = 0.
RTS_I32 rotation_index = -1;  // shared by every logger, as one counter goes on across them

// State of one open log: the current handle (invalid once reopening failed), the logger it serves,
// and the name computed at open and reused for every rotation.
struct Backend {
  RTS_HANDLE file;
  RTS_HANDLE logger;
  std::string name;
};

// Function table of the file interface. Its 24 positions are fixed, and unused positions hold
// null.
struct FileInterface {
  void* instance;
  RTS_VOID_FCTPTR slots[24];
};

// base must stay first: flog_query casts the IBase pointer straight back to the whole Instance.
struct Instance {
  IBase base;
  ICmpLogBackend backend;
  FileInterface file;
};

// Null when the logger's options cannot be read; open and write then fail instead of guessing a
// file.
const LogOptions* options_of(RTS_HANDLE logger) {
  LogOptions* o = nullptr;
  return LogGetOptions(logger, &o) == ERR_OK ? o : nullptr;
}

// The dot test starts after the last '/', so dots in directories don't count. Path "logs" and name
// "app" give "logs/app.log", "my.dir/app" also gets ".log", and "app.txt" stays as is.
std::string file_name(const LogOptions& o) {
  std::string name;
  if (o.pszPath && o.pszPath[0]) {
    name = o.pszPath;
    if (name.back() != '/') name += '/';
  }
  name += o.szName;
  std::size_t slash = name.find_last_of('/');
  if (name.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) name += ".log";
  return name;
}

void put(RTS_HANDLE f, const std::string& line) {
  // Header lines end in CRLF like entries; a failed write is not reported here.
  std::string l = line + "\r\n";
  SysFileWrite(f, l.data(), l.size(), nullptr);
}

template <typename... A>
std::string format(const char* f, A... a) {
  // Formatted text is bounded by the 300-byte buffer.
  char buffer[300];
  CMUtlsnprintf(buffer, sizeof buffer, f, a...);
  return buffer;
}

// The bits are tested in order, so with both highspeed and safe set the type reads "highspeed".
const char* type_text(RTS_UI32 t) { return (t & LT_HIGHSPEED) ? "highspeed" : (t & LT_SAFE) ? "safe" : "normal"; }
// The first set bit in this order wins; with none set the text is "rtc".
const char* timestamp_text(RTS_UI32 t) {
  if (t & LT_TIMESTAMP_RTC) return "rtc";
  if (t & LT_TIMESTAMP_RTC_HIGHRES) return "rtc high resolution";
  if (t & LT_TIMESTAMP_MS) return "milliseconds";
  if (t & LT_TIMESTAMP_US) return "microseconds";
  if (t & LT_TIMESTAMP_NS) return "nanoseconds";
  return "rtc";
}
// A logger that dumps cyclically or on none of these is written as dumping always.
const char* dump_text(RTS_UI32 t) {
  if (t & LT_DUMP_ALWAYS) return "always";
  if (t & LT_DUMP_ON_CLOSE) return "on close";
  if (t & LT_DUMP_ON_REQUEST) return "on request";
  return "always";
}

// Every line begins with ';' and the block is framed by ';' plus 64 stars. With
// LT_STRUCTURED_FORMAT_OFF only the name, maxfiles and maxfilesize remain. The column legend is
// left out because plain entries use a different layout.
void write_header(RTS_HANDLE f, const LogOptions& o) {
  const std::string stars = ";" + std::string(64, '*');
  bool plain = o.uiType & LT_STRUCTURED_FORMAT_OFF;
  put(f, stars);
  put(f, format(";<loggername>%s</loggername>", o.szName));
  put(f, ";<logoptions>");
  if (!plain) {
    put(f, format(";\t<enable>%d</enable>", o.bEnable));
    if (o.pszPath) put(f, format(";\t<path>%s</path>", o.pszPath));
    put(f, format(";\t<type>%s</type>", type_text(o.uiType)));
    put(f, format(";\t<timestamp>%s</timestamp>", timestamp_text(o.uiType)));
    put(f, format(";\t<deactivatable>%d</deactivatable>", (o.uiType & LT_NO_DISABLE) ? 0 : 1));
    put(f, format(";\t<dump>%s</dump>", dump_text(o.uiType)));
    put(f, format(";\t<filter>0x%08x<filter>", o.uiFilter));
    put(f, format(";\t<maxentries>%d</maxentries>", o.iMaxEntries));
  }
  put(f, format(";\t<maxfiles>%d</maxfiles>", o.iMaxFiles));
  put(f, format(";\t<maxfilesize>%d</maxfilesize>", o.iMaxFileSize));
  put(f, ";</logoptions>");
  if (!plain) {
    put(f, ";<entries>");
    put(f, ";Timestamp, CmpId, ClassId, ErrorId, InfoId, InfoText");
    put(f, ";</entries>");
  }
  put(f, stars);
}

RTS_HANDLE create_fresh(const std::string& name, const LogOptions& o) {
  // The header is written only when the open succeeded; an invalid handle goes back to the caller
  // as is.
  RTS_HANDLE f = SysFileOpen(name.c_str(), AM_WRITE, nullptr);
  if (!rts_invalid(f)) write_header(f, o);
  return f;
}

// Existence is tested by a read open, so a file that exists but cannot be read counts as missing.
bool exists(const std::string& name) {
  RTS_HANDLE f = SysFileOpen(name.c_str(), AM_READ, nullptr);
  if (rts_invalid(f)) return false;
  SysFileClose(f);
  return true;
}

// Closes a file that outgrew its limit, moves it aside and starts a fresh one; false when
// the file stays as it is.
bool apply_size_rule(Backend& b, const LogOptions& o) {
  // A limit of zero or less means no rotation. Rotation starts only once the size exceeds the
  // limit, so a file exactly at the limit stays.
  if (o.iMaxFileSize <= 0 || rts_invalid(b.file)) return false;
  if (SysFileGetSizeByHandle(b.file, nullptr) <= RTS_SIZE(o.iMaxFileSize)) return false;
  SysFileClose(b.file);
  std::size_t slash = b.name.find_last_of('/');
  std::size_t dot = b.name.find_last_of('.');
  // The extension must lie in the last component: for "my.dir/app" the extension is empty and the
  // stem is the whole name.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = b.name.size();
  std::string stem = b.name.substr(0, dot), ext = b.name.substr(dot), target;
  // With iMaxFiles = 3, the first missing name of app_0.log, app_1.log and app_2.log is taken.
  // When all three exist, the index after the last one used is taken, wrapping from 2 to 0. That
  // old file is deleted first so the rename can land.
  if (o.iMaxFiles > 0) {
    RTS_I32 index = -1;
    for (RTS_I32 i = 0; i < o.iMaxFiles && index < 0; ++i)
      if (!exists(stem + format("%s%d%s", "_", i, ext.c_str()))) index = i;
    if (index < 0) index = (rotation_index + 1) % o.iMaxFiles;
    rotation_index = index;
    target = stem + format("%s%d%s", "_", index, ext.c_str());
    SysFileDelete(target.c_str());
  } else {
    // Without a file limit, the rotated file gets the UTC time as stem_YYYY-MM-DD_hh.mm.ss plus
    // the extension, and old rotated files are never deleted here.
    time_t now = std::time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    target = stem + format("_%04u-%02u-%02u_%02u.%02u.%02u", unsigned(utc.tm_year + 1900), unsigned(utc.tm_mon + 1),
                           unsigned(utc.tm_mday), unsigned(utc.tm_hour), unsigned(utc.tm_min), unsigned(utc.tm_sec)) +
             ext;
  }
  if (SysFileRename(b.name.c_str(), target.c_str()) != ERR_OK) {
    // The full file could not be moved aside: keep writing to it rather than truncate it.
    b.file = SysFileOpen(b.name.c_str(), AM_APPEND, nullptr);
    return false;
  }
  // If the fresh file cannot be created, the handle stays invalid. apply_size_rule then returns
  // early and later writes report ERR_FAILED.
  b.file = create_fresh(b.name, o);
  return true;
}

// A file that cannot be opened for appending is created afresh with a header. An existing file
// over its limit is rotated, and create_fresh has already written the header then. Otherwise a new
// header block is appended below the old entries. The Backend is freed when no file results.
RTS_HANDLE flog_backend_open(void*, RTS_UI32, RTS_HANDLE logger) {
  const LogOptions* o = options_of(logger);
  if (o == nullptr) return RTS_INVALID_HANDLE;
  auto* b = new Backend{RTS_INVALID_HANDLE, logger, file_name(*o)};
  b->file = SysFileOpen(b->name.c_str(), AM_APPEND, nullptr);
  if (rts_invalid(b->file)) {
    b->file = create_fresh(b->name, *o);
  } else if (!apply_size_rule(*b, *o)) {
    write_header(b->file, *o);  // every open of an existing log adds a header block
  }
  if (rts_invalid(b->file)) {
    delete b;
    return RTS_INVALID_HANDLE;
  }
  return b;
}

// Frees the Backend created by flog_backend_open; the handle must not be used afterwards.
RTS_RESULT flog_backend_close(RTS_HANDLE h) {
  if (rts_null_or_invalid(h)) return ERR_PARAMETER;
  auto* b = static_cast<Backend*>(h);
  if (!rts_invalid(b->file)) SysFileClose(b->file);
  delete b;
  return ERR_OK;
}

// Builds one entry line. The plain format is a timestamp in parentheses, a marker by class and
// then the text. The structured format is comma-separated timestamp, component id, class, error,
// info id and text.
std::string entry_line(const LogEntry& e, const LogOptions& o) {
  std::string line;
  bool highres = o.uiType & LT_TIMESTAMP_RTC_HIGHRES;
  if (o.uiType & LT_STRUCTURED_FORMAT_OFF) {
    if (highres) {
      // tTimestamp is taken as milliseconds: 1500 gives second 1 and ".500".
      time_t seconds = static_cast<time_t>(e.tTimestamp / 1000);
      tm t{};
      if (o.uiType & LT_TIMESTAMP_LOCAL)
        localtime_r(&seconds, &t);
      else
        gmtime_r(&seconds, &t);
      line = format("(%02u.%02u.%04u, %02u:%02u:%02u.%03u) ", unsigned(t.tm_mday), unsigned(t.tm_mon + 1),
                    unsigned(t.tm_year + 1900), unsigned(t.tm_hour), unsigned(t.tm_min), unsigned(t.tm_sec),
                    unsigned(e.tTimestamp % 1000));
    } else {
      line = format("(%08u) ", static_cast<RTS_UI32>(e.tTimestamp));
    }
    // One marker at most, chosen in the order error, exception, warning.
    if (e.iClassId & LOG_ERROR) line += "**** ERROR: ";
    else if (e.iClassId & LOG_EXCEPTION) line += "#### Exception: ";
    else if (e.iClassId & LOG_WARNING) line += "!!!! Warning: ";
  } else if (highres) {
    line = format("%014llu, 0x%08x, %d, %d, %u, ", static_cast<unsigned long long>(e.tTimestamp), e.CmpId,
                  int(e.iClassId), e.iErrorId, e.iInfoId);
  } else {
    line = format("%08u, 0x%08x, %d, %d, %u, ", static_cast<RTS_UI32>(e.tTimestamp), e.CmpId, int(e.iClassId),
                  e.iErrorId, e.iInfoId);
  }
  // Trailing CR and LF are stripped so an entry stays on one line. The line is then capped at 255
  // characters before CRLF, so at most 257 bytes are written.
  std::string text = e.szInfo;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  line += text;
  if (line.size() > 255) line.resize(255);
  return line + "\r\n";
}

// Returns the backend handle in every case; only result tells success. Result is ERR_FAILED when
// no file is open or fewer bytes were written than the line holds.
RTS_HANDLE flog_backend_write(RTS_HANDLE h, RTS_HANDLE logger, const LogEntry* entry, RTS_RESULT* result) {
  if (rts_null_or_invalid(h) || entry == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return h;
  }
  auto* b = static_cast<Backend*>(h);
  const LogOptions* o = options_of(logger);
  if (o == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return h;
  }
  // The size check runs before each entry, so a file can pass its limit by at most one line.
  apply_size_rule(*b, *o);
  std::string line = entry_line(*entry, *o);
  RTS_SIZE written = rts_invalid(b->file) ? 0 : SysFileWrite(b->file, line.data(), line.size(), nullptr);
  rts_set_result(result, written < line.size() ? ERR_FAILED : ERR_OK);
  return h;
}

RTS_UI32 flog_add_ref(IBase* b) { return ++b->refCount; }
// Release never goes below zero and frees nothing; memory is returned only by
// sysfile_delete_instance.
RTS_UI32 flog_release(IBase* b) { return b->refCount ? --b->refCount : 0; }
// Id 0 returns the base without adding a reference; each interface id adds one. Unknown ids give
// null with ERR_NO_OBJECT.
void* flog_query(IBase* b, RTS_UI32 id, RTS_RESULT* result) {
  auto* inst = reinterpret_cast<Instance*>(b);
  rts_set_result(result, ERR_OK);
  switch (id) {
    case 0: return b;
    case ITFID_ICmpLogBackend: flog_add_ref(b); return &inst->backend;
    case ITFID_ISysFile: flog_add_ref(b); return &inst->file;
    default: rts_set_result(result, ERR_NO_OBJECT); return nullptr;
  }
}

// Stores any function as a generic slot pointer; callers must cast it back to the exact signature.
#define SLOT(fn) reinterpret_cast<RTS_VOID_FCTPTR>(&fn)
}  // namespace

// Only CMPID_SysFile is accepted. The block from SysMemAllocData is filled by assignment, with the
// reference count starting at 1. Null slots in the file table are calls this instance does not
// offer.
void* sysfile_create_instance(RTS_UI32 classId, RTS_RESULT* result) {
  if (classId != CMPID_SysFile) {
    rts_set_result(result, ERR_PARAMETER);
    return nullptr;
  }
  auto* inst = static_cast<Instance*>(SysMemAllocData(flog_tag, sizeof(Instance), result));
  if (inst == nullptr) return nullptr;
  inst->base = IBase{&inst->base, 1, nullptr, &flog_add_ref, &flog_release, &flog_query, classId};
  inst->backend = ICmpLogBackend{inst, &flog_backend_open, &flog_backend_close, &flog_backend_write};
  inst->file = FileInterface{inst,
                             {SLOT(SysFileOpen), nullptr, SLOT(SysFileClose), nullptr, SLOT(SysFileGetStatus),
                              SLOT(SysFileGetName), SLOT(SysFileRead), SLOT(SysFileWrite), SLOT(SysFileDelete), nullptr,
                              SLOT(SysFileDeleteByHandle), SLOT(SysFileRename), nullptr, SLOT(SysFileSetPos),
                              SLOT(SysFileGetPos), SLOT(SysFileGetSize), nullptr, SLOT(SysFileGetSizeByHandle),
                              SLOT(SysFileGetTime), nullptr, SLOT(SysFileEOF), SLOT(SysFileCopy), nullptr, nullptr}};
  rts_set_result(result, ERR_OK);
  return inst;
}

RTS_RESULT sysfile_delete_instance(void* instance) {
  if (instance == nullptr) return ERR_PARAMETER;
  // Each creator deletes its own instance once; the query references end with it.
  SysMemFreeData(flog_tag, instance);
  return ERR_OK;
}

void sysfile_log_backend_exit() { LogUnregisterBackend(RTS_INVALID_HANDLE, CMPID_SysFile); }

#undef SLOT  // file-local: no later file of a unity batch sees it
