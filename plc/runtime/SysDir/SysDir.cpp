/*
 * Maps directory names from C and IEC callers onto platform paths and lists, creates, deletes,
 * renames and copies directories there with POSIX calls. Most public functions that take a name
 * map it with map_directory and then work on the raw path, largely through the underscore
 * functions; the IEC wrappers first map through the IEC path. A listing handle owns a heap
 * Listing: SysDirOpen_ reads the first matching entry at once and either returns it or parks it
 * for the first read, and SysDirRead appends configured placeholders once the real entries run
 * out. SysDirClose frees a listing and also accepts SYSDIR_EMPTY.
 */
#include "plc/runtime/SysDir/SysDir.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "plc/runtime/SysFile/SysFilePath.h"
#include "plc/runtime/component.h"

namespace {
// A listing: the open directory, the pattern its entries must match, a first entry parked
// for the first read, and for the root or a placeholder folder the configured placeholders
// that follow the real entries.
struct Listing {
  DIR* dir = nullptr;
  std::string path, pattern;
  // Set when SysDirOpen_ had no buffer for the first entry; SysDirRead_ hands out parkedName and
  // parkedInfo before reading on.
  bool parked = false;
  std::string parkedName;
  DirInfo parkedInfo{};
  bool virtualEntries = false;
  // Configured-path iterator that SysDirRead advances one placeholder per call; it stays invalid
  // once used up.
  RTS_HANDLE iterator = RTS_INVALID_HANDLE;
  std::string listedName;  // the name as passed, without a trailing '/'
};

// SYSDIR_EMPTY is a sentinel, not a Listing, so it maps to nullptr like a null or invalid handle;
// every caller must check the result.
Listing* listing_of(RTS_HANDLE h) {
  return rts_null_or_invalid(h) || h == SYSDIR_EMPTY ? nullptr : static_cast<Listing*>(h);
}

// Seconds as the runtime has always shown file times: local time, daylight saving left out.
RTS_UI32 local_seconds(time_t t) {
  tm local{};
  // localtime_r yields the local wall clock, which timegm then reads as if it were UTC, so the
  // result is t moved by the local offset: one hour ahead of UTC turns 12:00 UTC into the count
  // for 13:00. A failed conversion gives 0.
  if (localtime_r(&t, &local) == nullptr) return 0;
  local.tm_isdst = 0;
  return RTS_UI32(timegm(&local));
}

// stat follows symbolic links, so a link to a folder reports DIR_ENTRY_DIRECTORY; the size keeps
// only its low 32 bits, so a file of 4 GiB plus 10 bytes shows 10.
bool info_of(const std::string& path, DirInfo* info) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  *info = {local_seconds(st.st_ctime), local_seconds(st.st_atime), local_seconds(st.st_mtime),
           RTS_UI32(st.st_size & 0xFFFFFFFFu), S_ISDIR(st.st_mode) ? DIR_ENTRY_DIRECTORY : DIR_ENTRY_FILE};
  return true;
}

// The next real entry that matches the pattern.
bool next_entry(Listing* l, std::string* name, DirInfo* info) {
  while (dirent* e = readdir(l->dir)) {
    // With no pattern every entry passes, "." and ".." included; fnmatch runs without flags, so
    // "*" also matches those and other names starting with a dot.
    if (!l->pattern.empty() && fnmatch(l->pattern.c_str(), e->d_name, 0) != 0) continue;
    *name = e->d_name;
    // An entry stat cannot read is still listed, as a file with zero times and size.
    if (!info_of(l->path + "/" + e->d_name, info)) *info = {0, 0, 0, 0, DIR_ENTRY_FILE};
    return true;
  }
  return false;
}

// A name or path is handed out whole or not at all: a cut one would name another entry.
RTS_RESULT hand_whole(const char* text, char* out, RTS_SIZE size) {
  if (out == nullptr || size == 0) return ERR_PARAMETER;
  // The terminator needs room too: "abc" fits a size of 4 but not 3, and then out is emptied
  // rather than left with a partial name.
  if (std::strlen(text) >= size) {
    out[0] = 0;
    return ERR_BUFFERSIZE;
  }
  return CMUtlSafeStrCpy(out, size, text);
}

RTS_RESULT hand_out(const std::string& name, const DirInfo& entry, char* out, RTS_I32 size, DirInfo* info) {
  // info is filled even when the name then fails to fit.
  if (info) *info = entry;
  return hand_whole(name.c_str(), out, RTS_SIZE(size));
}

// "." is the default directory, "visu" the visu folder below it; then the FilePath mapping.
RTS_RESULT map_directory(const char* name, std::string* path) {
  if (name == nullptr) return ERR_PARAMETER;
  // Only the exact names "." and "visu" are rewritten; "./x" or "visu/" go to the mapping as
  // given. A mapping failure is passed on with path untouched.
  std::string n = std::strcmp(name, ".") == 0 ? "" : std::strcmp(name, "visu") == 0 ? "./visu" : name;
  char mapped[SYSFILE_PATH_SIZE];
  RTS_RESULT r = SysFileGetFullPath2(n.c_str(), 2, mapped, sizeof mapped);
  if (r != ERR_OK) return r;
  *path = mapped;
  return ERR_OK;
}

bool is_placeholder_name(const std::string& n) {
  // "$A$" and "$A$/" qualify; "$x", "A$" and "$$/" (too short for the "$/" form) do not.
  if (n.size() < 3 || n[0] != '$') return false;
  return n.back() == '$' || (n.size() > 3 && n.compare(n.size() - 2, 2, "$/") == 0);
}

bool opens(const std::string& path) {
  struct stat st {};
  // An empty path is taken as the working directory; a file or a missing name both give false.
  return stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string with_slash(std::string p) {
  // An empty path stays empty rather than becoming "/", which would name the file system root.
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}
}  // namespace

// Works on a raw platform path; name mapping and placeholder entries are added by SysDirOpen.
RTS_HANDLE SysDirOpen_(const char* path, char* firstName, RTS_I32 size, DirInfo* info, RTS_RESULT* result) {
  if (path == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  // The platform's limit, not a shorter one: a deep folder can still be listed.
  if (std::strlen(path) >= SYSFILE_PATH_SIZE) {
    rts_set_result(result, ERR_DIR_NAME_TOO_LONG);
    return RTS_INVALID_HANDLE;
  }
  auto* l = new (std::nothrow) Listing;
  if (l == nullptr) {
    rts_set_result(result, ERR_NOMEMORY);
    return RTS_INVALID_HANDLE;
  }
  // A name with '*' or '?' ends in its pattern; any other names the directory itself.
  std::string p(path);
  if (p.find_first_of("*?") != std::string::npos) {
    std::size_t slash = p.rfind('/');
    l->pattern = slash == std::string::npos ? p : p.substr(slash + 1);
    p = slash == std::string::npos ? "" : p.substr(0, slash);
  }
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  l->path = p.empty() ? "." : p;
  l->dir = opendir(l->path.c_str());
  // Any opendir failure is reported as ERR_PARAMETER, and the Listing is freed since no handle
  // leaves.
  if (l->dir == nullptr) {
    delete l;
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  std::string name;
  DirInfo entry{};
  // No matching entry means no handle at all, only ERR_NO_MORE_ENTRIES; SysDirOpen turns that into
  // SYSDIR_EMPTY when no first-name buffer was given.
  if (!next_entry(l, &name, &entry)) {
    closedir(l->dir);
    delete l;
    rts_set_result(result, ERR_NO_MORE_ENTRIES);
    return RTS_INVALID_HANDLE;
  }
  if (firstName && size > 0) {
    // The handle is returned even when the name did not fit; result then carries ERR_BUFFERSIZE.
    rts_set_result(result, hand_out(name, entry, firstName, size, info));
  } else {
    l->parked = true;
    l->parkedName = name;
    l->parkedInfo = entry;
    rts_set_result(result, ERR_OK);
  }
  return l;
}

RTS_RESULT SysDirRead_(RTS_HANDLE dir, char* name, RTS_I32 size, DirInfo* info) {
  Listing* l = listing_of(dir);
  if (l == nullptr || name == nullptr || size <= 0) return ERR_PARAMETER;
  // The parked entry is handed out exactly once, before readdir is called again.
  if (l->parked) {
    l->parked = false;
    return hand_out(l->parkedName, l->parkedInfo, name, size, info);
  }
  std::string found;
  DirInfo entry{};
  if (!next_entry(l, &found, &entry)) return ERR_NO_MORE_ENTRIES;
  return hand_out(found, entry, name, size, info);
}

RTS_RESULT SysDirClose_(RTS_HANDLE dir) {
  Listing* l = listing_of(dir);
  // Closing a null, invalid or SYSDIR_EMPTY handle does nothing and still reports ERR_OK.
  if (l == nullptr) return ERR_OK;
  closedir(l->dir);
  delete l;
  return ERR_OK;
}

RTS_RESULT SysDirCreate_(const char* path) {
  if (path == nullptr) return ERR_PARAMETER;
  // The mode is narrowed by the process umask. ERR_NO_OBJECT means a parent is missing;
  // SysDirCreate2 starts creating prefixes on exactly this code.
  if (mkdir(path, 0777) == 0) return ERR_OK;
  return errno == ENOENT ? ERR_NO_OBJECT : errno == EEXIST ? ERR_DUPLICATE : ERR_FAILED;
}
// rmdir removes only an empty directory; SysDirDelete2 empties it first when asked to recurse.
RTS_RESULT SysDirDelete_(const char* path) { return path && rmdir(path) == 0 ? ERR_OK : ERR_FAILED; }
RTS_RESULT SysDirRename_(const char* oldPath, const char* newPath) {
  return oldPath && newPath && rename(oldPath, newPath) == 0 ? ERR_OK : ERR_FAILED;
}
RTS_RESULT SysDirGetCurrent_(char* buffer, RTS_SIZE size) {
  if (buffer == nullptr || size == 0) return ERR_PARAMETER;
  char cwd[PATH_MAX];
  // getcwd fails rather than truncating when the path exceeds the buffer.
  if (getcwd(cwd, sizeof cwd) == nullptr) return ERR_FAILED;
  return hand_whole(cwd, buffer, size);
}
RTS_RESULT SysDirSetCurrent_(const char* path) { return path && chdir(path) == 0 ? ERR_OK : ERR_FAILED; }

RTS_HANDLE SysDirOpen(const char* directory, char* firstName, RTS_I32 size, DirInfo* info, RTS_RESULT* result) {
  std::string path;
  RTS_RESULT r = map_directory(directory, &path);
  if (r != ERR_OK) {
    rts_set_result(result, r);
    return RTS_INVALID_HANDLE;
  }
  RTS_HANDLE h = SysDirOpen_(path.c_str(), firstName, size, info, &r);
  if (rts_invalid(h)) {
    // An empty folder opened with firstName null gives ERR_OK and SYSDIR_EMPTY, which SysDirRead
    // answers with ERR_NO_MORE_ENTRIES; opened with a buffer it gives ERR_NO_MORE_ENTRIES and an
    // invalid handle.
    bool empty = r == ERR_NO_MORE_ENTRIES && (firstName == nullptr || size <= 0);
    rts_set_result(result, empty ? ERR_OK : r);
    return empty ? SYSDIR_EMPTY : RTS_INVALID_HANDLE;
  }
  std::string passed(directory);
  // Only the empty name and names shaped like "$X$" or "$X$/" get virtual entries; "." maps to the
  // same folder as "" but is not empty, so it lists real entries only.
  if (passed.empty() || is_placeholder_name(passed)) {
    Listing* l = listing_of(h);
    l->virtualEntries = true;
    RTS_RESULT first = ERR_OK;
    l->iterator = SysFileGetFirstConfiguredPath(nullptr, 0, nullptr, 0, &first);
    while (passed.size() > 1 && passed.back() == '/') passed.pop_back();
    l->listedName = passed;
  }
  rts_set_result(result, r);
  return h;
}

namespace {
// Does this placeholder entry's virtual parent name the listed placeholder folder?
bool child_of(const std::string& parent, const std::string& listed) {
  // A virtual parent "x/$A$/" gives last "$A$/", a listed "$A$" gives listed_last "$A$"; only the
  // start of last is compared, so they match. A parent without any '$' is never a placeholder
  // folder.
  if (parent.find('$') == std::string::npos) return false;
  std::size_t at = parent.rfind("/$");
  std::string last = at == std::string::npos ? parent : parent.substr(at + 1);
  std::string listed_last = listed.substr(listed.rfind('/') == std::string::npos ? 0 : listed.rfind('/') + 1);
  return last.compare(0, listed_last.size(), listed_last) == 0;
}
}  // namespace

RTS_RESULT SysDirRead(RTS_HANDLE dir, char* name, RTS_I32 size, DirInfo* info) {
  // Checked before listing_of, which would turn the sentinel into ERR_PARAMETER.
  if (dir == SYSDIR_EMPTY) return ERR_NO_MORE_ENTRIES;
  Listing* l = listing_of(dir);
  if (l == nullptr || name == nullptr || size <= 0) return ERR_PARAMETER;
  RTS_RESULT r = SysDirRead_(dir, name, size, info);
  // Errors such as ERR_BUFFERSIZE on a real entry are returned as they are; only the end of the
  // real entries leads on to placeholders.
  if (r != ERR_NO_MORE_ENTRIES || !l->virtualEntries) return r;
  // After the real entries: the configured placeholders, each shown as a directory.
  bool root = l->listedName.empty();
  char directory[SYSFILE_PATH_SIZE], placeholder[SYSFILE_PATH_SIZE];
  while (!rts_invalid(l->iterator)) {
    RTS_RESULT found = ERR_OK;
    // The root walks every configured path; a placeholder folder uses the second variant with the
    // ALL and VPARENT flags and keeps only entries whose directory passes child_of. Storing the
    // iterator back lets the next call resume after the entry returned.
    l->iterator = root ? SysFileGetNextConfiguredPath(l->iterator, directory, sizeof directory, placeholder,
                                                      sizeof placeholder, &found)
                       : SysFileGetNextConfiguredPath2(l->iterator, directory, sizeof directory, placeholder,
                                                       sizeof placeholder, CONFIGURED_PATH_ALL | CONFIGURED_PATH_VPARENT,
                                                       &found);
    // An exhausted iterator stays invalid in the Listing, so later reads go straight to
    // ERR_NO_MORE_ENTRIES.
    if (rts_invalid(l->iterator)) break;
    if (!root && !child_of(directory, l->listedName)) continue;
    return hand_out(placeholder, DirInfo{0, 0, 0, 0, DIR_ENTRY_DIRECTORY}, name, size, info);
  }
  return ERR_NO_MORE_ENTRIES;
}

RTS_RESULT SysDirClose(RTS_HANDLE dir) { return SysDirClose_(dir); }

RTS_RESULT SysDirCreate2(const char* directory, RTS_I32 recursive) {
  std::string path;
  RTS_RESULT r = map_directory(directory, &path);
  if (r != ERR_OK) return r;
  // An empty mapped path names the default directory, so nothing is created and ERR_OK is
  // returned.
  if (path.empty()) return ERR_OK;
  r = SysDirCreate_(path.c_str());
  // Only a missing parent with recursive set goes on; ERR_DUPLICATE and other failures are
  // returned as they are.
  if (r != ERR_NO_OBJECT || !recursive) return r;
  // From the first missing prefix on, every prefix is made.
  path = with_slash(path);
  // "/data/a/b" becomes "/data/a/b/"; starting at index 1 keeps a leading '/' from giving an empty
  // prefix, so the prefixes are "/data", "/data/a" and "/data/a/b", and those that already open as
  // folders are skipped.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (opens(prefix)) continue;
    r = SysDirCreate_(prefix.c_str());
    // ERR_DUPLICATE is tolerated for a prefix that exists without opening as a folder; if it is a
    // file, the next prefix fails instead.
    if (r != ERR_OK && r != ERR_DUPLICATE) return r;
  }
  // The result is that of the last creation attempted.
  return r;
}
RTS_RESULT SysDirCreate(const char* directory) { return SysDirCreate2(directory, 0); }

RTS_RESULT SysDirDelete(const char* directory) {
  std::string path;
  RTS_RESULT r = map_directory(directory, &path);
  return r != ERR_OK ? r : SysDirDelete_(path.c_str());
}

namespace {
// Empties path depth first and, unless keep is set, removes path itself; nested folders always go,
// since the recursion passes keep as false. The first failure ends the walk and is returned,
// leaving the rest in place.
RTS_RESULT delete_below(const std::string& path, bool keep) {
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE h = SysDirOpen_(path.c_str(), nullptr, 0, nullptr, &r);
  if (rts_invalid(h)) {
    // A folder that cannot be opened is reported as ERR_NO_OBJECT whatever the cause.
    if (r != ERR_NO_MORE_ENTRIES) return ERR_NO_OBJECT;
    return keep ? ERR_OK : SysDirDelete_(path.c_str());
  }
  // NAME_MAX plus the terminator holds any single entry name, so hand_whole never refuses one.
  char name[NAME_MAX + 1];
  DirInfo info{};
  RTS_RESULT walk = ERR_OK, read = ERR_OK;
  while (walk == ERR_OK && (read = SysDirRead_(h, name, sizeof name, &info)) == ERR_OK) {
    // Recursing into "." or ".." would revisit this folder or climb to its parent.
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    std::string entry = with_slash(path) + name;
    // A symbolic link to a folder is removed as a file: the walk never follows it out.
    struct stat st {};
    // info.eType comes from stat, which follows links, so a link to a folder looks like a
    // directory; only lstat tells it apart.
    bool link = lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (info.eType == DIR_ENTRY_DIRECTORY && !link) walk = delete_below(entry, false);
    else walk = SysFileDelete_(entry.c_str());
  }
  SysDirClose_(h);
  // An entry that could not be read ends the walk as a failure, never as a whole one.
  if (walk == ERR_OK && read != ERR_NO_MORE_ENTRIES) walk = read;
  if (walk != ERR_OK) return walk;
  return keep ? ERR_OK : SysDirDelete_(path.c_str());
}

// Copies the files of source into destination, creating destination if it does not open as a
// folder, and descends into sub-folders only when recursive.
RTS_RESULT copy_into(const std::string& destination, const std::string& source, bool recursive, bool overwrite) {
  if (!opens(destination)) {
    RTS_RESULT r = SysDirCreate2(destination.c_str(), 1);
    // ERR_DUPLICATE and ERR_NO_MORE_ENTRIES from the creation are not failures; any other error
    // ends the copy before source is opened.
    if (r != ERR_OK && r != ERR_DUPLICATE && r != ERR_NO_MORE_ENTRIES) return r;
  }
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE h = SysDirOpen_(source.c_str(), nullptr, 0, nullptr, &r);
  // An empty source copies nothing and succeeds; any other open failure becomes ERR_NO_OBJECT.
  if (rts_invalid(h)) return r == ERR_NO_MORE_ENTRIES ? ERR_OK : ERR_NO_OBJECT;
  char name[NAME_MAX + 1];
  DirInfo info{};
  RTS_RESULT walk = ERR_OK, read = ERR_OK;
  while (walk == ERR_OK && (read = SysDirRead_(h, name, sizeof name, &info)) == ERR_OK) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    std::string from = with_slash(source) + name, to = with_slash(destination) + name;
    // Without recursive, sub-folders are skipped entirely and only this level's files are copied.
    if (info.eType == DIR_ENTRY_DIRECTORY) {
      if (recursive) walk = copy_into(to, from, recursive, overwrite);
      continue;
    }
    // Existence is tested only by opening the destination file for reading; if that succeeds the
    // file is kept.
    if (!overwrite) {
      RTS_RESULT exists = ERR_OK;
      RTS_HANDLE f = SysFileOpen_(to.c_str(), AM_READ, &exists);
      if (!rts_invalid(f)) {
        SysFileClose_(f);
        continue;  // kept as it is
      }
    }
    walk = SysFileCopy_(to.c_str(), from.c_str(), nullptr);
  }
  SysDirClose_(h);
  if (walk == ERR_OK && read != ERR_NO_MORE_ENTRIES) walk = read;
  return walk;
}
}  // namespace

RTS_RESULT SysDirDelete2(const char* directory, RTS_I32 recursive, RTS_I32 keepDirectory) {
  if (!recursive) return SysDirDelete(directory);
  // Recursive deletion refuses empty names and a bare root in either slash style, before any
  // mapping.
  if (directory == nullptr || directory[0] == 0 || std::strcmp(directory, "/") == 0 || std::strcmp(directory, "\\") == 0)
    return ERR_PARAMETER;
  std::string path;
  RTS_RESULT r = map_directory(directory, &path);
  if (r != ERR_OK) return r;
  // The same refusal applies to the mapped path, whatever name produced it.
  if (path.empty() || path == "/") return ERR_PARAMETER;  // never the whole machine
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return delete_below(path, keepDirectory != 0);
}

RTS_RESULT SysDirRename(const char* oldName, const char* newName) {
  // Both names must be non-empty; each is mapped separately before the platform rename.
  if (oldName == nullptr || newName == nullptr || oldName[0] == 0 || newName[0] == 0) return ERR_PARAMETER;
  std::string from, to;
  RTS_RESULT r = map_directory(oldName, &from);
  if (r == ERR_OK) r = map_directory(newName, &to);
  return r != ERR_OK ? r : SysDirRename_(from.c_str(), to.c_str());
}

RTS_RESULT SysDirCopy(const char* destination, const char* source, RTS_I32 recursive, RTS_I32 overwrite) {
  std::string to, from;
  RTS_RESULT r = map_directory(destination, &to);
  if (r == ERR_OK) r = map_directory(source, &from);
  if (r != ERR_OK) return r;
  // Both mapped paths get a trailing slash; recursive and overwrite count as true for any non-zero
  // value.
  return copy_into(with_slash(to), with_slash(from), recursive != 0, overwrite != 0);
}

RTS_RESULT SysDirGetCurrent(char* buffer, RTS_SIZE size) {
  if (buffer == nullptr || size == 0) return ERR_PARAMETER;
  char mapped[SYSFILE_PATH_SIZE];
  // Reports the mapping of "", not the process working directory that SysDirGetCurrent_ reads; on
  // failure the buffer is emptied.
  RTS_RESULT r = SysFileGetFullPath2("", 2, mapped, sizeof mapped);
  if (r != ERR_OK) {
    buffer[0] = 0;
    return r;
  }
  return hand_whole(mapped, buffer, size);
}

// C callers cannot change the directory here; the IEC sysdirsetcurrent goes to SysFileSetIecPath
// instead.
RTS_RESULT SysDirSetCurrent(const char*) { return ERR_NOTIMPLEMENTED; }

namespace {
// IEC callers name directories through the IEC path; a refusal there (39) ends the call.
template <typename F>
RTS_RESULT with_iec_path(const char* name, F call) {
  char mapped[SYSFILE_PATH_SIZE];
  // A null name skips mapping and reaches call as null; every callee here refuses it with
  // ERR_PARAMETER.
  RTS_RESULT r = name ? SysFileGetIecPath2(name, 2, mapped, sizeof mapped) : ERR_PARAMETER;
  if (r == ERR_NO_ACCESS_RIGHTS) return r;
  // Any other mapping failure is not an error: the name is used as given.
  return call(r == ERR_OK ? mapped : name);
}
RTS_HANDLE dir_open_iec(const char* directory, char* firstName, RTS_I32 size, DirInfo* info, RTS_RESULT* result) {
  RTS_HANDLE h = RTS_INVALID_HANDLE;
  // h is set only inside the call, so it stays invalid when access is refused; result is then
  // ERR_NO_ACCESS_RIGHTS, otherwise SysDirOpen's own result.
  RTS_RESULT r = with_iec_path(directory, [&](const char* mapped) {
    RTS_RESULT opened = ERR_OK;
    h = SysDirOpen(mapped, firstName, size, info, &opened);
    return opened;
  });
  rts_set_result(result, r);
  return r == ERR_NO_ACCESS_RIGHTS ? RTS_INVALID_HANDLE : h;
}
RTS_RESULT dir_create_iec(const char* d) { return with_iec_path(d, [](const char* m) { return SysDirCreate(m); }); }
RTS_RESULT create2_iec(const char* d, RTS_I32 recursive) {
  return with_iec_path(d, [recursive](const char* m) { return SysDirCreate2(m, recursive); });
}
RTS_RESULT delete_iec(const char* d) { return with_iec_path(d, [](const char* m) { return SysDirDelete(m); }); }
RTS_RESULT delete2_iec(const char* d, RTS_I32 recursive, RTS_I32 keep) {
  // The root guard runs on the IEC name before mapping, and SysDirDelete2 repeats it on the mapped
  // name.
  if (recursive && (d == nullptr || d[0] == 0 || std::strcmp(d, "/") == 0 || std::strcmp(d, "\\") == 0)) return ERR_PARAMETER;
  return with_iec_path(d, [recursive, keep](const char* m) { return SysDirDelete2(m, recursive, keep); });
}
RTS_RESULT rename_iec(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || from[0] == 0 || to[0] == 0) return ERR_PARAMETER;
  // Each name is mapped on its own, and a refusal of either ends the rename; the mapped old name
  // is copied before the second mapping runs.
  return with_iec_path(from, [to](const char* f) {
    std::string old_name(f);
    return with_iec_path(to, [&old_name](const char* t) { return SysDirRename(old_name.c_str(), t); });
  });
}
RTS_RESULT copy_iec(const char* to, const char* from, RTS_I32 recursive, RTS_I32 overwrite) {
  return with_iec_path(to, [&](const char* t) {
    std::string destination(t);
    return with_iec_path(from, [&](const char* f) { return SysDirCopy(destination.c_str(), f, recursive, overwrite); });
  });
}
RTS_RESULT getcurrent_iec(char* buffer, RTS_SIZE size) {
  if (buffer == nullptr || size == 0) return ERR_PARAMETER;
  char mapped[SYSFILE_PATH_SIZE];
  // Unlike SysDirGetCurrent this reports the IEC mapping of "", not the full-path mapping.
  RTS_RESULT r = SysFileGetIecPath2("", 2, mapped, sizeof mapped);
  if (r != ERR_OK) {
    buffer[0] = 0;
    return r;
  }
  return hand_whole(mapped, buffer, size);
}
// Sets the IEC path rather than the process working directory.
RTS_RESULT setcurrent_iec(const char* d) { return SysFileSetIecPath(d); }

constexpr RTS_UI32 DIR_V = RTS_VERSION;
// sysdirclose and sysdirread take a handle, not a name, so they are exported without an IEC-path
// wrapper.
const CMP_EXT_FUNCTION_REF dir_iec_exports[] = {
    RTS_IEC_EXPORT("sysdirclose", SysDirClose, 0, DIR_V),     RTS_IEC_EXPORT("sysdircopy", copy_iec, 0, DIR_V),
    RTS_IEC_EXPORT("sysdircreate", dir_create_iec, 0, DIR_V),     RTS_IEC_EXPORT("sysdircreate2", create2_iec, 0, DIR_V),
    RTS_IEC_EXPORT("sysdirdelete", delete_iec, 0, DIR_V),     RTS_IEC_EXPORT("sysdirdelete2", delete2_iec, 0, DIR_V),
    RTS_IEC_EXPORT("sysdirgetcurrent", getcurrent_iec, 0, DIR_V), RTS_IEC_EXPORT("sysdiropen", dir_open_iec, 0, DIR_V),
    RTS_IEC_EXPORT("sysdirread", SysDirRead, 0, DIR_V),       RTS_IEC_EXPORT("sysdirrename", rename_iec, 0, DIR_V),
    RTS_IEC_EXPORT("sysdirsetcurrent", setcurrent_iec, 0, DIR_V), RTS_END_EXPORTS,
};
// C callers get the mapped functions and the raw underscore ones; none of them goes through the
// IEC path.
const CMP_EXT_FUNCTION_REF dir_c_exports[] = {
    RTS_C_EXPORT(SysDirOpen),     RTS_C_EXPORT(SysDirRead),       RTS_C_EXPORT(SysDirClose),
    RTS_C_EXPORT(SysDirCreate),   RTS_C_EXPORT(SysDirCreate2),    RTS_C_EXPORT(SysDirDelete),
    RTS_C_EXPORT(SysDirDelete2),  RTS_C_EXPORT(SysDirRename),     RTS_C_EXPORT(SysDirCopy),
    RTS_C_EXPORT(SysDirGetCurrent), RTS_C_EXPORT(SysDirSetCurrent), RTS_C_EXPORT(SysDirOpen_),
    RTS_C_EXPORT(SysDirRead_),    RTS_C_EXPORT(SysDirClose_),     RTS_C_EXPORT(SysDirCreate_),
    RTS_C_EXPORT(SysDirDelete_),  RTS_C_EXPORT(SysDirRename_),    RTS_C_EXPORT(SysDirGetCurrent_),
    RTS_C_EXPORT(SysDirSetCurrent_), RTS_END_EXPORTS,
};
// Passed to RtsComponent as a template argument, which needs an object with static storage like
// this one.
ComponentDescription dir_description{"SysDir", CMPID_SysDir, RTS_VERSION, dir_iec_exports, dir_c_exports};
}  // namespace

RTS_RESULT SysDir__Entry(CMInitStruct* init) { return RtsComponent<dir_description>::Entry(init); }
