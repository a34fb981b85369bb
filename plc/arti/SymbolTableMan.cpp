/*
 * Keeps one process-wide manager, created on the CH_INIT3 hook and deleted on CH_EXIT2, that owns
 * a symbol record per controller channel plus offline records, all guarded by one semaphore. A
 * channel's symbols come either from a local .sdb file in the configured folder or from a download
 * of the controller's symbol file in buffer-sized chunks. A download is saved locally through a
 * temporary file, then parsed and sorted into the record. Errors are stored per channel through
 * the ARTI last error, or in a process-wide value when the channel is -1. FillSymbolList holds the
 * lock while LoadSymbolFile and ClearSymbols enter it again, so those calls nest.
 */
#include "plc/arti/SymbolTableMan.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <new>

#include "plc/arti/ARTIDrvBase.h"
#include "plc/arti/ARTIFraming.h"
#include "plc/arti/ARTIInterface.h"
#include "plc/arti/SymVarList.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "plc/runtime/SysSem/SysSem.h"

namespace {
// This is null before the init hook, after the exit hook, or when creation ran out of memory;
// SymManager hands out whatever it holds at the time.
std::atomic<SymbolTableMan*> manager{nullptr};
// This is the error slot for channel -1, which has no ARTI channel to carry an error.
std::atomic<RTS_I32> process_error{0};
// Once this many channels are held, AddChannel adds no more records.
constexpr RTS_SIZE MAX_RECORDS = 200;
// UNKNOWN_FILE_SIZE is the first reservation when the controller lacks the file-info service;
// FILE_GROWTH is the slack added each time the download image must grow.
constexpr RTS_UI32 UNKNOWN_FILE_SIZE = 0x20000, FILE_GROWTH = 0x20000;
// A symbol file larger than this is no symbol file: a peer's size never drives more.
constexpr RTS_SIZE MAX_SYMBOL_FILE = ARTI_MAX_MESSAGE;
const char* const FILL_FAILED = "ARTISymbol: <-SymbolTableMan::FillSymbolList(lResult=0, ...), %s";
const char* const NOT_WRITTEN = "ARTISymbol: <-SymbolTableMan::FillSymbolList(), New local SDB-File could not be written %s";
}  // namespace

SymbolTableMan* SymManager() { return manager.load(); }

RTS_RESULT SymARTIHook(RTS_UI32 hook, RTS_UINTPTR, RTS_UINTPTR) {
  // A second CH_INIT3 keeps the existing manager. CH_EXIT2 takes the pointer out before deleting
  // it, so a later exit deletes null.
  if (hook == CH_INIT3 && manager.load() == nullptr) manager = new (std::nothrow) SymbolTableMan();
  else if (hook == CH_EXIT2) delete manager.exchange(nullptr);
  return ERR_OK;
}

namespace {
// Registers the hook during static initialisation; the destructor names the flag so that it is
// kept.
const bool registered = ZEVIzuduzuRegisterHook(&SymARTIHook) == ERR_OK;
}  // namespace

// Channel -1 writes the process-wide slot; every other channel goes to the ARTI last error.
void SymSetError(RTS_I32 channel, RTS_I32 code) {
  if (channel == -1) process_error = code;
  else ARTISetLastError(channel, code);
}

RTS_I32 SymGetError(RTS_I32 channel) {
  if (channel == -1) return process_error.load();
  RTS_I32 v = 0;
  ARTIGetLastError(channel, &v);
  return v;
}

// A path containing .sdb or .SDB anywhere is kept as it is. Otherwise an extension in the last
// path part is replaced, or one is added: "C:/p/Proj.pro" gives "C:/p/Proj.sdb", and "dir.x/Proj"
// gives "dir.x/Proj.sdb" because its only dot lies before the separator.
std::string SymSdbName(std::string path) {
  if (path.find(".sdb") != std::string::npos || path.find(".SDB") != std::string::npos) return path;
  RTS_SIZE dot = path.find_last_of('.');
  RTS_SIZE sep = path.find_last_of("/\\");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) dot = path.size();
  return path.substr(0, dot) + ".sdb";
}

// Refuses names that are empty or contain "..", a slash, a backslash, a control character or DEL,
// so any name accepted here stays inside one folder.
bool SymSafeFileName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find("..") != std::string::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

SymbolTableMan::SymbolTableMan() { sem_ = SysSemCreate(nullptr); }

SymbolTableMan::~SymbolTableMan() {
  // Lists are deleted under the lock before the records go, and the semaphore is deleted only
  // after Leave.
  Enter();
  for (auto& r : records_) {
    DeleteListsOf(r.get());
    r->symbols.clear();
  }
  records_.clear();
  offline_.clear();
  // The logger is deleted only when SetLogger was told that the manager owns it.
  if (ownLogger_ && !rts_invalid(logger_)) LogDelete(logger_);
  logger_ = RTS_INVALID_HANDLE;
  Leave();
  SysSemDelete(sem_);
  (void)registered;
}

void SymbolTableMan::Enter() { SysSemEnter(sem_); }
void SymbolTableMan::Leave() { SysSemLeave(sem_); }

void SymbolTableMan::SetLogger(RTS_HANDLE logger, bool own) {
  logger_ = logger;
  ownLogger_ = own;
}

void SymbolTableMan::Log(const SymChannelRecord* record, RTS_UI32 cls, const char* format, ...) {
  // Logging stays silent for a null record, for a record without logging, and when there is no
  // logger.
  if (record == nullptr || !record->logging || rts_invalid(logger_)) return;
  va_list args;
  va_start(args, format);
  LogAddArg(logger_, CMPID_CmpZEVIzuduzu, cls, 0, 0, format, args);
  va_end(args);
}

SymChannelRecord* SymbolTableMan::GetSymbolList(RTS_I32 channel) {
  if (channel == -1) return nullptr;
  Enter();
  SymChannelRecord* found = nullptr;
  // AddChannel keeps one record per channel, so at most one record matches here.
  for (auto& r : records_)
    if (r->channel == channel) found = r.get();
  Leave();
  return found;
}

SymChannelRecord* SymbolTableMan::AddChannel(RTS_I32 channel, const void* description, RTS_UI8 adopt) {
  if (channel == -1) return nullptr;
  Enter();
  // Any existing record for the channel is dropped with its lists first, so a failed add below
  // still leaves the channel without a record.
  records_.erase(std::remove_if(records_.begin(), records_.end(),
                                [&](const std::unique_ptr<SymChannelRecord>& r) {
                                  if (r->channel != channel) return false;
                                  DeleteListsOf(r.get());
                                  return true;
                                }),
                 records_.end());
  // A negative buffer size and a full table both make the add fail, and the answer is then null.
  RTS_I32 size = ARTIGetCommBufferSize(channel);
  SymChannelRecord* added = nullptr;
  if (records_.size() < MAX_RECORDS && size >= 0) {
    auto r = std::make_unique<SymChannelRecord>();
    r->channel = channel;
    r->bufferSize = RTS_UI32(size);
    r->adopt = adopt;
    r->description = description;
    added = r.get();
    records_.push_back(std::move(r));
  }
  Leave();
  return added;
}

bool SymbolTableMan::RemoveChannel(RTS_I32 channel) {
  if (channel == -1) {
    SymSetError(channel, SYMARTI_NO_SYMBOLS);
    return false;
  }
  Enter();
  auto it = std::find_if(records_.begin(), records_.end(),
                         [channel](const std::unique_ptr<SymChannelRecord>& r) { return r->channel == channel; });
  bool done = false;
  if (it != records_.end()) {
    // A record with a read in progress is kept and SYMARTI_ACTIVE is stored; an unknown channel
    // just answers false and stores no error.
    if ((*it)->activeRead) {
      SymSetError(channel, SYMARTI_ACTIVE);
    } else {
      DeleteListsOf(it->get());
      records_.erase(it);
      done = true;
    }
  }
  Leave();
  return done;
}

SymChannelRecord* SymbolTableMan::NewOffline() {
  Enter();
  // Offline records carry no channel and are owned here until DeleteOffline, which ends the life
  // of the returned pointer.
  offline_.push_back(std::make_unique<SymChannelRecord>());
  SymChannelRecord* r = offline_.back().get();
  Leave();
  return r;
}

void SymbolTableMan::DeleteOffline(SymChannelRecord* record) {
  Enter();
  offline_.erase(std::remove_if(offline_.begin(), offline_.end(),
                                [record](const std::unique_ptr<SymChannelRecord>& r) { return r.get() == record; }),
                 offline_.end());
  Leave();
}

bool SymbolTableMan::IsOffline(const SymChannelRecord* record) {
  Enter();
  bool found = std::any_of(offline_.begin(), offline_.end(),
                           [record](const std::unique_ptr<SymChannelRecord>& r) { return r.get() == record; });
  Leave();
  return found;
}

bool SymbolTableMan::ClearSymbols(SymChannelRecord* record) {
  // The active-read test runs before the lock is taken; on refusal the symbols stay as they were.
  if (record->activeRead) {
    SymSetError(record->channel, SYMARTI_ACTIVE);
    return false;
  }
  Enter();
  record->symbols.clear();
  record->browseIndex = 0;
  Leave();
  return true;
}

void SymbolTableMan::DeleteListsOf(SymChannelRecord* record) {
  // The active and last-write pointers refer to lists deleted here, so they are reset along with
  // them; callers hold the lock.
  for (SymVarList* l : record->lists) delete l;
  record->lists.clear();
  record->activeRead = record->activeWrite = record->lastWrite = nullptr;
}

void SymbolTableMan::SetSymbolFilePath(const char* folder) {
  Enter();
  // A null folder switches local files off, and LocalPath then answers an empty path.
  hasFolder_ = folder != nullptr;
  folder_ = folder ? folder : "";
  Leave();
}

std::string SymbolTableMan::LocalPath(const char* name) const {
  // Only the last path part of name is kept; it is checked in its .sdb form and joined to the
  // folder. Folder "/data" with name "C:\x\Proj.pro" gives "/data/Proj.sdb". An empty answer means
  // there is no folder or the name is unsafe.
  if (!hasFolder_ || name == nullptr) return {};
  std::string n = name;
  RTS_SIZE sep = n.find_last_of("/\\");
  if (sep != std::string::npos) n = n.substr(sep + 1);
  if (!SymSafeFileName(SymSdbName(n))) return {};
  std::string folder = folder_;
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return SymSdbName(folder + n);
}

bool SymbolTableMan::ReadFile(const std::string& path, std::vector<RTS_UI8>* image) {
  // An empty path, which is how LocalPath refuses, fails without touching the file system.
  if (path.empty()) return false;
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE f = SysFileOpen(path.c_str(), AM_READ, &r);
  if (rts_invalid(f)) return false;
  RTS_SIZE size = SysFileGetSizeByHandle(f, &r);
  // A zero-byte file, a file above MAX_SYMBOL_FILE or a short read fails; image may then hold
  // partial data, which callers do not parse.
  bool ok = r == ERR_OK && size > 0 && size <= MAX_SYMBOL_FILE;
  if (ok) {
    image->resize(size);
    ok = SysFileRead(f, image->data(), size, &r) == size;
  }
  SysFileClose(f);
  return ok;
}

bool SymbolTableMan::ParseAndSort(RTS_I32 channel, SymChannelRecord* record, std::vector<RTS_UI8>& image) {
  // On either failure the half-built table is cleared and the error is stored on the channel.
  if (!ParseBinarySymFile(image.data(), image.size(), &record->symbols, logger_)) {
    record->symbols.clear();
    SymSetError(channel, SYMARTI_PARSE_ERROR);
    Log(record, LOG_ERROR, FILL_FAILED, "SYMARTI_PARSE_ERROR");
    return false;
  }
  if (!SortSymbols(&record->symbols)) {
    record->symbols.clear();
    SymSetError(channel, SYMARTI_SORT_ERROR);
    Log(record, LOG_ERROR, FILL_FAILED, "SYMARTI_SORT_ERROR");
    return false;
  }
  return true;
}

bool SymbolTableMan::LoadSymbolFile(RTS_I32 channel, RTS_UI8 motorola, SymChannelRecord* record, const char* fileName,
                                    const char* localName) {
  Enter();
  // If a read is in progress, ok is false and nothing is read, but motorola is still set.
  bool ok = ClearSymbols(record);
  record->motorola = motorola;
  std::vector<std::string> candidates;
  // Given a file name, the copy in the local folder is tried first and the name itself in .sdb
  // form second. Without a file name, only the local-folder copy of a safe localName is tried. The
  // first readable candidate is parsed, and the others are not tried even if that parse fails.
  if (fileName) {
    candidates.push_back(LocalPath(fileName));
    candidates.push_back(SymSdbName(fileName));
  } else if (hasFolder_ && localName && SymSafeFileName(localName)) {
    candidates.push_back(LocalPath(localName));
  }
  std::vector<RTS_UI8> image;
  bool read = false;
  for (const auto& path : candidates)
    if (ok && !read) read = ReadFile(path, &image);
  ok = ok && read && ParseAndSort(channel, record, image);
  Leave();
  return ok;
}

bool SymbolTableMan::GetSymbolFileSize(const char* fileName, RTS_I32 channel, RTS_UI32* size, RTS_UI32 flags,
                                       RTS_UI32 timeout) {
  RTS_I32 r = ARTIGetRTFileInfo(channel, flags, timeout, fileName);
  if (r >= 0) r = ARTIResultGetRTFileInfo(channel, size);
  // A controller without the file-info service still downloads: the size is taken as
  // UNKNOWN_FILE_SIZE, which only affects the memory reserved.
  if (r == ARTI_ERR_UNKNOWN_SERVICE) {
    *size = UNKNOWN_FILE_SIZE;
    return true;
  }
  // Any other failure is stored on the channel.
  if (r < 0) SymSetError(channel, r);
  return r >= 0;
}

void SymbolTableMan::SaveLocal(const SymChannelRecord* record, const std::string& path,
                               const std::vector<RTS_UI8>& image) {
  // Written whole under a temporary name, then put in place.
  std::string temp = path + ".part";
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE f = SysFileOpen(temp.c_str(), AM_WRITE, &r);
  if (rts_invalid(f)) {
    Log(record, LOG_ERROR, NOT_WRITTEN, "II");
    return;
  }
  RTS_SIZE written = SysFileWrite(f, image.data(), image.size(), &r);
  SysFileClose(f);
  // A short write removes the temporary file and leaves any older local copy untouched.
  if (written != image.size()) {
    SysFileDelete(temp.c_str());
    Log(record, LOG_ERROR, NOT_WRITTEN, "I");
    return;
  }
  // The old copy is removed before the rename; if the rename fails the temporary file is removed
  // too, which leaves no local copy.
  SysFileDelete(path.c_str());
  if (SysFileRename(temp.c_str(), path.c_str()) != ERR_OK) {
    SysFileDelete(temp.c_str());
    Log(record, LOG_ERROR, NOT_WRITTEN, "I");
  }
}

bool SymbolTableMan::FillSymbolList(RTS_I32 channel, RTS_UI8 motorola, RTS_UI32 timeout, SymChannelRecord* record,
                                    const char* controllerFile, const char* localFile, const char* localName) {
  Enter();
  // Releases the lock on every return path below, while LoadSymbolFile and ClearSymbols enter it
  // again inside.
  struct Leaver {
    SymbolTableMan* m;
    ~Leaver() { m->Leave(); }
  } leaver{this};
  if (!ClearSymbols(record)) return false;
  // With motorola set the ARTI flags are 0x10001, otherwise 1; the same flags go to every identity
  // and file call here.
  const RTS_UI32 flags = motorola ? 0x10001u : 1u;
  RTS_UI32 id = 0;
  // The buffer is zeroed and its full 257-byte length is passed to the call; an empty project name
  // falls back to Default.pro.
  char projectName[257] = {};
  RTS_I32 r = ARTIGetIdentity(channel, flags, timeout);
  if (r >= 0) r = ARTIResultGetIdentityEx(channel, &id, projectName, 257);
  if (r < 0) {
    SymSetError(channel, r);
    return false;
  }
  std::string local = localName ? localName : (projectName[0] ? projectName : "Default.pro");

  // A local copy of the same project spares the download.
  if (LoadSymbolFile(channel, motorola, record, localFile, local.c_str())) {
    // Only a local table whose project id equals the controller's is kept; any other is cleared
    // and the download goes ahead.
    if (record->projectId() == id) return true;
    ClearSymbols(record);
  }

  std::string file;
  if (controllerFile && controllerFile[0]) {
    file = controllerFile;
  } else {
    // Without a given file name, hardware type 1 below version 1200 is asked for DEFAULT.SDB and
    // any other hardware for DOWNLOAD.SDB.
    RTS_UI16 type = 0, version = 0;
    ARTIGetHWDesc(channel, &type, &version);
    file = (type == 1 && version < 1200) ? "DEFAULT.SDB" : "DOWNLOAD.SDB";
  }
  RTS_UI32 size = 0;
  if (!GetSymbolFileSize(file.c_str(), channel, &size, flags, timeout)) {
    Log(record, LOG_ERROR, FILL_FAILED, "error in GetSymbolFileSize()");
    return false;
  }
  std::vector<RTS_UI8> image;
  auto fail = [&](const char* call, RTS_I32 code) {
    SymSetError(channel, code);
    Log(record, LOG_ERROR, "ARTISymbol: <-SymbolTableMan::FillSymbolList(lResult=0, ...), error %ld in %s", long(code),
        call);
    return false;
  };
  // The reservation is capped at MAX_SYMBOL_FILE, so a size reported by the peer cannot request
  // more; an allocation failure is reported as ARTI_ERR_MEMORY.
  try {
    image.reserve(std::min<RTS_SIZE>(size, MAX_SYMBOL_FILE));
  } catch (const std::bad_alloc&) {
    return fail("ARTI_ERR_MEMORYFATAL I", ARTI_ERR_MEMORY);
  }
  if ((r = ARTIReadRTFile(channel, flags, timeout, file.c_str())) < 0) return fail("ARTIReadRTFile()", r);
  RTS_I32 bufferSize = ARTIGetCommBufferSize(channel);
  if (bufferSize < 0) return fail("ARTIGetCommBufferSize()", bufferSize);
  void* transfer = nullptr;
  // At least one byte is requested even when the driver reports a buffer size of 0.
  if ((r = ARTIGetBuffer(&transfer, std::max(bufferSize, 1))) < 0) return fail("ARTIGetBuffer()", r);
  auto* chunk = static_cast<RTS_UI8*>(transfer);
  RTS_I32 capacity = std::max(bufferSize, 1), length = 0;
  bool ok = true;
  for (;;) {
    // chunk is passed by address, so the call may hand back another buffer and a length above
    // capacity. capacity follows the largest length seen, and the buffer deleted afterwards is the
    // one chunk points to last. A positive status asks for another ARTIReadRTFile with a null
    // name, 0 ends after this chunk, and a negative status fails.
    RTS_I32 status = ARTIResultReadRTFileExt(channel, &chunk, &length, capacity, 1);
    if (status < 0) {
      ok = fail("ARTIResultReadRTFileExt()", status);
      break;
    }
    capacity = std::max(capacity, length);
    // The running total is capped, so a controller cannot make the image grow past
    // MAX_SYMBOL_FILE.
    if (image.size() + RTS_SIZE(length) > MAX_SYMBOL_FILE) {
      ok = fail("ARTI_ERR_MEMORYFATAL II", ARTI_ERR_MEMORY);
      break;
    }
    // Growth reserves FILE_GROWTH beyond what is needed: with 0x20000 reserved and all of it used,
    // a 512-byte chunk reserves 0x40200, so later chunks append without reallocating until that
    // space is used.
    if (image.capacity() < image.size() + RTS_SIZE(length)) image.reserve(image.size() + RTS_SIZE(length) + FILE_GROWTH);
    image.insert(image.end(), chunk, chunk + length);
    if (status == 0) break;
    if ((r = ARTIReadRTFile(channel, flags, timeout, nullptr)) < 0) {
      ok = fail("ARTIReadRTFile()", r);
      break;
    }
  }
  transfer = chunk;
  ARTIDeleteBuffer(&transfer);
  if (!ok) return false;

  if (hasFolder_) {
    // localFile wins over the derived name; a derived name that fails SymSafeFileName gives an
    // empty path, which only produces a log line.
    std::string path = localFile ? LocalPath(localFile) : (SymSafeFileName(local) ? LocalPath(local.c_str()) : "");
    if (path.empty()) Log(record, LOG_ERROR, NOT_WRITTEN, "II");  // the name would leave the folder
    else SaveLocal(record, path, image);
  }
  record->motorola = motorola;
  if (!ParseAndSort(channel, record, image)) return false;
  if (record->symbols.type_list() == nullptr)
    Log(record, LOG_INFO, "ARTISymbol: <-SymARTILoadSymbols(bResult=1), %ld ProjectId, %ld symbols, TypeList=NULL",
        long(record->projectId()), long(record->symbols.symbols.size()));
  return true;
}

// Compares the controller's project id with the record's. An id of 0 means no project and an equal
// id means unchanged. A record marked adopt takes a new id as its own and also reports unchanged,
// without reloading its symbols. Any other id gives SYMARTI_SDD_CHANGED, and a failed identity
// query stores its error and gives SDD_FAILED.
RTS_I32 SymbolTableMan::ProjectState(RTS_I32 channel, RTS_UI32 timeout, SymChannelRecord* record) {
  RTS_UI32 id = 0;
  RTS_I32 r = ARTIGetIdentity(channel, record->flags(), timeout);
  if (r >= 0) r = ARTIResultGetIdentity(channel, &id);
  if (r < 0) {
    SymSetError(channel, r);
    return SDD_FAILED;
  }
  if (id == 0) return SYMARTI_SDD_NOPROJECT;
  if (id == record->projectId()) return SDD_UNCHANGED;
  if (record->adopt) {
    record->symbols.projectId = id;
    return SDD_UNCHANGED;
  }
  return SYMARTI_SDD_CHANGED;
}
