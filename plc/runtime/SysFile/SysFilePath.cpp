/*
 * Maps runtime file names to device paths using tables read from the settings: file directories,
 * IEC directories, placeholders such as $PlcLogic$, and protected reference names.
 * SysFilePathReadSettings fills the global tables; until it runs, the mapping calls use no table,
 * and SysFilePathRelease empties them again. map_with does the work for both general and IEC
 * mapping. It refuses over-long names, passes protected names through, applies the force rules,
 * then resolves placeholders or matches extensions to directories. The file also keeps a
 * SysFileMap settings section of size and CRC per path, a blacklist of name fragments, and an
 * iterator over placeholder entries.
 */
#include "plc/runtime/SysFile/SysFilePath.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/CmpSettings/CmpSettings.h"
#include "plc/runtime/component.h"

namespace {
// One configured mapping; an empty pattern marks a table's default directory. vparent is
// meaningful only with PLACEHOLDER_VPARENT.
struct PathEntry {
  std::string directory;  // ends with '/' unless empty
  std::string pattern;    // file pattern, or the placeholder with its '$'s
  std::string vparent;
  RTS_UI8 flags = 0;
};
using Table = std::vector<PathEntry>;

// The tables change only at start-up, shutdown and by SysFileSetIecPath; they are read unlocked.
struct Tables {
  // Set only by SysFilePathReadSettings; while it is false, mapping runs without a table and
  // several calls report an error instead.
  bool exist = false;
  Table files, iec, placeholders;
  std::vector<std::string> references, blacklist;
  std::string defaultIec, prefix;
  bool forceFiles = false, forceIec = false;
} tables;

const char* const fpath_section = "SysFile";
// Longest name or mapped path, leaving room for the terminator.
constexpr RTS_SIZE max_name = SYSFILE_PATH_SIZE - 1;

bool starts(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool istarts(const std::string& s, const char* p) { return CMUtlStrNICmp(s.c_str(), p, std::strlen(p)) == 0; }
// Any ':' counts as absolute, so "C:/x" does and "a:b" does too.
bool absolute(const std::string& n) { return starts(n, "/") || n.find(':') != std::string::npos; }
bool relative_with_directory(const std::string& n) {
  // "sub/file" and "./file" count; "/file", "C:/x" and a bare "file" do not.
  return starts(n, "./") || (n.find('/') != std::string::npos && n.find(':') == std::string::npos && !starts(n, "/"));
}
// With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole name comes back.
std::string last_component(const std::string& n) { return n.substr(n.rfind('/') + 1); }

// "$name$" with no '/' between the two '$': its opening and closing position.
bool placeholder_in(const std::string& n, std::size_t* open, std::size_t* close) {
  std::size_t a = n.find('$');
  if (a == std::string::npos) return false;
  std::size_t b = n.find('$', a + 1);
  // Only the first '$' pair is considered, and "$a/b$" is rejected because a '/' comes before the
  // closing '$'.
  if (b == std::string::npos || n.find('/', a) < b) return false;
  *open = a;
  *close = b;
  return true;
}

// A '*' pattern that lists the extension: "*.log, *.txt" lists ".log" and ".txt".
bool pattern_lists(const std::string& pattern, const std::string& extension) {
  for (std::size_t at = pattern.find(extension); at != std::string::npos; at = pattern.find(extension, at + 1)) {
    // The search stops at the first occurrence not preceded by '*', even if a later one would
    // match.
    if (at == 0 || pattern[at - 1] != '*') return false;
    std::size_t end = at + extension.size();
    // The match must end at the pattern's end, a blank, a tab or a comma: "*.log" lists ".log" but
    // "*.logx" does not.
    if (end == pattern.size() || std::strchr(" \t,", pattern[end])) return true;
  }
  return false;
}

// The first entry with an empty pattern; a null table or no such entry gives null.
const PathEntry* default_entry(const Table* t) {
  if (t == nullptr) return nullptr;
  for (const PathEntry& e : *t)
    if (e.pattern.empty()) return &e;
  return nullptr;
}

// Compares the last component, ignoring case, with a fixed config name, the settings database name
// and the FileReference names. For a name starting "$x$/", everything after the placeholder is
// compared instead.
bool is_protected(const std::string& n) {
  std::string last = last_component(n);
  std::size_t a, b;
  if (placeholder_in(n, &a, &b) && a == 0 && b + 1 < n.size() && n[b + 1] == '/') last = n.substr(b + 2);
  char database[SYSFILE_PATH_SIZE] = "";
  SettgGetDatabaseName(database, sizeof database);
  std::vector<std::string> names{"RURAZOVControl.cfg", database};
  names.insert(names.end(), tables.references.begin(), tables.references.end());
  for (const std::string& p : names) {
    if (p.empty()) continue;
    if (CMUtlStrICmp(last.c_str(), p.c_str()) == 0) return true;
    // The settings store's backup copies: the beginning of a name followed by '_'.
    if (last.size() > 1 && last.back() == '_' && CMUtlStrNICmp(p.c_str(), last.c_str(), last.size() - 1) == 0)
      return true;
  }
  return false;
}

// Consulted only under a force setting. An absolute name passes when it lies under a file or IEC
// directory whose pattern is empty, equals its last component, or lists its extension. It also
// passes when it lies under any placeholder directory.
bool in_configured_directory(const std::string& n) {
  std::string extension = n.rfind('.') == std::string::npos ? "" : n.substr(n.rfind('.'));
  for (const Table* t : {&tables.files, &tables.iec})
    for (const PathEntry& e : *t)
      if (!e.directory.empty() && starts(n, e.directory) &&
          (e.pattern.empty() || e.pattern == last_component(n) ||
           (e.pattern.find('*') != std::string::npos && !extension.empty() && pattern_lists(e.pattern, extension))))
        return true;
  for (const PathEntry& e : tables.placeholders)
    if (!e.directory.empty() && starts(n, e.directory)) return true;
  return false;
}

// Puts the name below the default directory. With default "data/", the names "x.txt", "./x.txt",
// "/x.txt" and "data/x.txt" all become "data/x.txt".
std::string join_default(std::string n, const Table* t, bool iec) {
  // In IEC mapping this one name is never moved into a directory.
  if (iec && CMUtlStrICmp(n.c_str(), "Q7.dat") == 0) return n;
  const PathEntry* d = default_entry(t);
  if (d == nullptr || d->directory.empty()) return n;
  if (relative_with_directory(n) && starts(n, d->directory)) n = n.substr(d->directory.size());
  if (starts(n, "./")) n = n.substr(1);
  while (starts(n, "/")) n = n.substr(1);
  return d->directory + n;
}

const PathEntry* placeholder_entry(const std::string& name) {
  for (const PathEntry& e : tables.placeholders)
    if (e.pattern == name) return &e;
  return nullptr;
}

// Expands placeholders recursively and gives up after depth 8, returning the name as it stands. A
// visu name is "visu/x" or "./visu/x" with no further '/', and it is handled as the $visu$
// placeholder. IEC mapping never expands placeholders.
std::string fpath_resolve(const std::string& n, bool visu, const Table* t, bool iec, int depth = 0) {
  bool is_visu = false;
  if (visu && n.size() > 3) {
    std::size_t start = istarts(n, "visu/") ? 5 : istarts(n, "./visu/") ? 7 : 0;
    is_visu = start != 0 && n.find('/', start) == std::string::npos;
  }
  std::size_t open = 0, close = 0;
  bool placeholder = placeholder_in(n, &open, &close);
  if (absolute(n) && !placeholder) return n;
  if (!placeholder && !is_visu) return join_default(n, t, iec);
  if (iec || depth > 8) return n;  // a placeholder that names itself again ends here
  std::string wanted = is_visu ? "$visu$" : n.substr(open, close - open + 1);
  if (const PathEntry* e = placeholder_entry(wanted)) {
    std::string rest;
    if (is_visu) {
      // Searching from index 2 skips the '/' of a leading "./": for "./visu/a.png" and
      // "visu/a.png" alike, rest is "a.png".
      std::size_t slash = n.find('/', 2);
      rest = slash == std::string::npos ? "" : n.substr(slash + 1);
    } else {
      // For "$trend$/a.csv" with $trend$ at "trend/", rest is "a.csv". "trend/a.csv" is resolved
      // again and gets the default directory there.
      rest = close + 2 <= n.size() ? n.substr(std::min(close + 2, n.size())) : "";
    }
    return fpath_resolve(e->directory + rest, false, t, iec, depth + 1);
  }
  if (is_visu) return join_default(n, t, iec);
  // An unknown placeholder loses its '$'s and is resolved again: "$foo$/a" becomes "foo/a".
  return fpath_resolve(n.substr(0, open) + wanted.substr(1, wanted.size() - 2) + n.substr(close + 1), false, t, iec, depth + 1);
}

// Shared by the general mapping (files table) and the IEC mapping (iec table); t is null before
// the settings are read. On each refusal below, out is emptied.
RTS_RESULT map_with(const Table* t, bool iec, const char* name, char* out, RTS_SIZE size) {
  if (name == nullptr || out == nullptr || size == 0) return ERR_PARAMETER;
  // An empty name yields the default directory itself, or an empty string when there is none.
  if (name[0] == 0) {
    const PathEntry* d = default_entry(t);
    return CMUtlSafeStrCpy(out, size, d ? d->directory.c_str() : "");
  }
  // A name too long to be a path is refused whole: a cut one would name another file.
  if (std::strlen(name) > max_name) {
    out[0] = 0;
    return ERR_BUFFERSIZE;
  }
  std::string n(name);
  std::replace(n.begin(), n.end(), '\\', '/');
  // Protected names skip mapping and the force rules; only their backslashes become '/'.
  if (is_protected(n)) return CMUtlSafeStrCpy(out, size, n.c_str());
  bool force = tables.forceFiles || (iec && tables.forceIec);
  // Under a force setting, a name with '%', any "..", or an absolute path outside the configured
  // directories is refused. ForceIecFilePath applies to IEC mapping only; ForceFilePath applies to
  // both.
  if (force && (n.find('%') != std::string::npos || n.find("..") != std::string::npos ||
                (absolute(n) && !in_configured_directory(n)))) {
    out[0] = 0;
    return ERR_NO_ACCESS_RIGHTS;
  }
  if (n.find('%') != std::string::npos) return CMUtlSafeStrCpy(out, size, n.c_str());
  std::size_t open, close;
  std::string mapped;
  // Names that are absolute, have a directory or hold a placeholder go through fpath_resolve. A
  // bare name without extension, or any bare name without tables, just gets the default directory.
  if (absolute(n) || relative_with_directory(n) || placeholder_in(n, &open, &close)) {
    mapped = fpath_resolve(n, true, t, iec);
  } else if (n.rfind('.') == std::string::npos || t == nullptr) {
    mapped = join_default(n, t, iec);
  } else {
    std::string extension = n.substr(n.rfind('.'));
    mapped = join_default(n, t, iec);
    // The first matching entry wins: a '*' pattern listing the extension, or a literal pattern
    // equal to the whole name. With entry "logs/, *.log" and default "data/", "a.log" becomes
    // "logs/a.log" and then "data/logs/a.log".
    for (const PathEntry& e : *t) {
      bool match = e.pattern.find('*') != std::string::npos ? pattern_lists(e.pattern, extension)
                                                            : !e.pattern.empty() && e.pattern == n;
      if (!match) continue;
      mapped = absolute(e.directory) ? e.directory + n : join_default(e.directory + n, t, iec);
      break;
    }
  }
  // The result must fit both the path limit and the caller's buffer; otherwise nothing is
  // returned.
  if (mapped.size() > max_name || mapped.size() >= size) {
    out[0] = 0;
    return ERR_BUFFERSIZE;
  }
  return CMUtlSafeStrCpy(out, size, mapped.c_str());
}

// Keeps the drive and directory part of a mapped path.
RTS_RESULT directory_part(const char* name, RTS_I32 kind, char* path, RTS_SIZE size) {
  std::string full(path);
  std::size_t length = std::strlen(name);
  // The path is left whole when the name ends in '%', the path is empty, or kind is 2 or 3.
  if ((length > 0 && name[length - 1] == '%') || full.empty() || kind == 2 || kind == 3) return ERR_OK;
  std::size_t cut = full.find_last_of("/:");
  // "C:file" keeps "C:" and "a/b/c.txt" keeps "a/b/". A path with neither '/' nor ':' fails and
  // stays the full mapped path.
  if (cut == std::string::npos) return ERR_FAILED;
  return CMUtlSafeStrCpy(path, size, full.substr(0, cut + 1).c_str());
}

// "dir, pattern" or "dir": the directory with '/'s and one at its end.
PathEntry parse_entry(const std::string& value) {
  PathEntry e;
  std::size_t comma = value.find(',');
  e.directory = value.substr(0, comma);
  std::replace(e.directory.begin(), e.directory.end(), '\\', '/');
  if (!e.directory.empty() && e.directory.back() != '/') e.directory += '/';
  // Kept whole: a folder too long for a path makes the names mapped into it fail, never shortens it.
  if (comma != std::string::npos) {
    // Leading blanks of the pattern are dropped: "logs, *.log" gives directory "logs/" and pattern
    // "*.log".
    std::size_t start = value.find_first_not_of(" \t", comma + 1);
    e.pattern = start == std::string::npos ? "" : value.substr(start);
  }
  return e;
}

bool read_string(const std::string& key, std::string* value, RTS_I32 size = SYSFILE_PATH_SIZE) {
  // One byte more than the size given to the settings call, so the text stays terminated.
  std::vector<char> buffer(RTS_SIZE(size) + 1, 0);
  RTS_I32 n = size;
  if (SettgGetStringValue(fpath_section, key.c_str(), buffer.data(), &n, "", 0) != ERR_OK) return false;
  *value = buffer.data();
  return true;
}
RTS_I32 read_int(const std::string& key, RTS_I32 fallback) {
  RTS_I32 v = fallback;
  // The call's result is ignored; v is preloaded with the fallback and the fallback is also passed
  // as the default.
  SettgGetIntValue(fpath_section, key.c_str(), &v, fallback, 0);
  return v;
}
// Index 0 is the bare key; from 1 on "key.n"; the list ends at the first missing n of 1 or more.
template <typename F>
void numbered(const char* key, F each) {
  for (int n = 0;; ++n) {
    std::string base = n == 0 ? key : std::string(key) + "." + std::to_string(n);
    std::string value;
    if (!read_string(base, &value)) {
      // A missing bare key does not end the list: with "FilePath" absent, "FilePath.1" onward is
      // still read.
      if (n == 0) continue;
      return;
    }
    each(base, value);
  }
}

// A built-in placeholder, added when the settings do not configure it. With the prefix on,
// belowPrefix entries go under "$PlcLogic$/" and the others use directory. With the prefix off
// they use withoutPrefix, which is empty for several.
struct Standard {
  const char* name;
  const char* directory;
  bool belowPrefix;
  const char* withoutPrefix;
  RTS_UI8 flags;
};
const Standard standards[] = {
    {"$PlcLogic$", "PlcLogic/", false, "PlcLogic/", 0},     {"$visu$", "visu/", true, "visu/", 0},
    {"$trend$", "trend/", true, "", 0},                      {"$alarms$", "alarms/", true, "", 0},
    {"$ac_persistence$", "ac_persistence/", true, "", 0},   {"$TBF$", "TBF/", false, "TBF/", PLACEHOLDER_CREATE_ON_WRITE},
    {"$_cnc$", "_cnc/", true, "_cnc/", 0},
};

// True only for an existing directory.
bool directory_exists(const std::string& d) {
  struct stat st {};
  return !d.empty() && stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

namespace {
const char* const map_section = "SysFileMap";

// Protected or empty names never get map entries.
bool map_key_usable(const char* path) { return path != nullptr && path[0] != 0 && !is_protected(path); }

bool map_entry(const char* path, std::string* value) {
  char text[100];
  RTS_I32 size = sizeof text;
  // The value is read into 100 bytes; an empty value counts as absent.
  if (SettgGetStringValue(map_section, path, text, &size, "", 0) != ERR_OK || text[0] == 0) return false;
  *value = text;
  return true;
}
}  // namespace

RTS_RESULT SysFileMapStore(const char* path, RTS_SIZE size, RTS_UI32 crc) {
  if (!map_key_usable(path)) return ERR_PARAMETER;
  // Value: size, CRC and a short name (the CRC's digits and the name's extension).
  std::string name(path), extension;
  std::size_t dot = name.rfind('.');
  // The extension is taken only when the last dot lies in the last component, and it is cut to
  // four characters with the dot: "a.json" gives ".jso".
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos) extension = name.substr(dot, 4);
  char value[100];
  // Size 0x10 and CRC 0xAB for "a.txt" give "0x10, 0xAB, AB.txt".
  CMUtlsnprintf(value, sizeof value, "0x%lX, 0x%X, %X%s", static_cast<unsigned long>(size), unsigned(crc), unsigned(crc),
                extension.c_str());
  return SettgSetStringValue(map_section, path, value, -1);
}

// Succeeds only when the stored size equals length. The third part must be present but is not
// read.
RTS_RESULT SysFileMapLookup(const char* path, RTS_SIZE length, RTS_UI32* crc) {
  std::string value;
  if (crc == nullptr || !map_key_usable(path) || !map_entry(path, &value)) return ERR_NO_OBJECT;
  // Three parts at the commas; blanks and further commas between them do not count.
  std::vector<std::string> parts;
  std::string part;
  for (char c : value + ",") {
    if (c == ',') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else if (c != ' ' && c != '\t') {
      part += c;
    }
  }
  if (parts.size() < 3) return ERR_NO_OBJECT;
  char* end = nullptr;
  // Base 16 accepts the "0x" prefix; any character left after the digits makes the entry unusable.
  unsigned long long stored = std::strtoull(parts[0].c_str(), &end, 16);
  if (*end != 0 || stored != length) return ERR_NO_OBJECT;
  unsigned long long value_crc = std::strtoull(parts[1].c_str(), &end, 16);
  // A stored CRC wider than 32 bits makes the entry unusable.
  if (*end != 0 || value_crc > 0xFFFFFFFFull) return ERR_NO_OBJECT;
  *crc = RTS_UI32(value_crc);
  return ERR_OK;
}

RTS_RESULT SysFileMapRemove(const char* path) {
  std::string value;
  // Removing a missing entry also returns ERR_OK, so calling it twice returns ERR_OK both times.
  if (!map_key_usable(path) || !map_entry(path, &value)) return ERR_OK;  // nothing to remove: no write
  return SettgRemoveKey(map_section, path);
}

// The entry is removed under from and stored unchanged under to. A protected or empty target drops
// it, and a missing source changes nothing.
RTS_RESULT SysFileMapMove(const char* from, const char* to) {
  std::string value;
  if (!map_key_usable(from) || !map_entry(from, &value)) return ERR_OK;
  SettgRemoveKey(map_section, from);
  return map_key_usable(to) ? SettgSetStringValue(map_section, to, value.c_str(), -1) : ERR_OK;
}

RTS_RESULT SysFilePathReadSettings() {
  // Rebuilds every table from scratch, discarding a blacklist and any SysFileSetIecPath change
  // made earlier.
  tables = Tables{};
  tables.exist = true;
  numbered("FilePath", [](const std::string&, const std::string& v) { tables.files.push_back(parse_entry(v)); });
  numbered("IecFilePath", [](const std::string&, const std::string& v) {
    tables.iec.push_back(parse_entry(v));
    // The last IEC entry without a pattern sets defaultIec, while default_entry picks the first
    // one.
    if (tables.iec.back().pattern.empty()) tables.defaultIec = tables.iec.back().directory;
  });
  // A positive PlcLogicPrefix turns the $PlcLogic$ prefix on; zero or a negative value (-1 when
  // unset) only logs a notice.
  RTS_I32 prefix = read_int("PlcLogicPrefix", -1);
  if (prefix > 0) tables.prefix = "$PlcLogic$";
  if (prefix == 0)
    LogAdd(nullptr, CMPID_SysFile, LOG_INFO, ERR_OK, 1,
           "PlcLogicPrefix=%d: Execute online command ResetOrginDevice to enable backup/restore feature", int(prefix));
  else if (prefix < 0)
    LogAdd(nullptr, CMPID_SysFile, LOG_INFO, ERR_OK, 2, "PlcLogicPrefix=%d: Be aware backup/restore feature cannot be used",
           int(prefix));
  if (default_entry(&tables.iec) == nullptr) {
    // With the prefix on, the added default is "$PlcLogic$/". Otherwise its directory is empty,
    // which join_default treats as no default.
    tables.iec.push_back(PathEntry{tables.prefix.empty() ? "" : "$PlcLogic$/", "", "", 0});
    if (!tables.prefix.empty()) tables.defaultIec = "$PlcLogic$/";
  }
  RTS_I32 all_view = read_int("PlaceholderFilePath.All.View", 0);
  numbered("PlaceholderFilePath", [all_view](const std::string& key, const std::string& v) {
    PathEntry e = parse_entry(v);
    // ".View" falls back to PlaceholderFilePath.All.View, and a non-empty ".VParent" also sets
    // PLACEHOLDER_VPARENT.
    e.flags = RTS_UI8((read_int(key + ".View", all_view) ? PLACEHOLDER_VIEW : 0) |
                      (read_int(key + ".Volatile", 0) ? PLACEHOLDER_VOLATILE : 0) |
                      (read_int(key + ".CreateOnWrite", 0) ? PLACEHOLDER_CREATE_ON_WRITE : 0));
    if (read_string(key + ".VParent", &e.vparent, 100) && !e.vparent.empty()) e.flags |= PLACEHOLDER_VPARENT;
    tables.placeholders.push_back(e);
  });
  // A configured placeholder takes precedence over the built-in one of the same name. Under the
  // prefix, a configured one without its own VParent gets "$PlcLogic$".
  for (const Standard& s : standards) {
    PathEntry* configured = nullptr;
    for (PathEntry& e : tables.placeholders)
      if (e.pattern == s.name) configured = &e;
    bool prefixed = !tables.prefix.empty() && s.belowPrefix;
    if (configured) {
      if (prefixed && !(configured->flags & PLACEHOLDER_VPARENT)) {
        configured->vparent = "$PlcLogic$";
        configured->flags |= PLACEHOLDER_VPARENT;
      }
      continue;
    }
    PathEntry e{prefixed ? std::string("$PlcLogic$/") + s.directory : (tables.prefix.empty() ? s.withoutPrefix : s.directory),
                s.name, prefixed ? "$PlcLogic$" : "", RTS_UI8((all_view ? PLACEHOLDER_VIEW : 0) | s.flags)};
    if (prefixed) e.flags |= PLACEHOLDER_VPARENT;
    tables.placeholders.push_back(e);
  }
  // Added after every other placeholder, pointing at defaultIec, which may be empty.
  tables.placeholders.push_back(
      PathEntry{tables.defaultIec, "$IecFilePath$", "", RTS_UI8(read_int("IecFilePath.View", all_view) ? PLACEHOLDER_VIEW : 0)});
  // FileReference.n values from the CmpSettings section become protected names, each cut at its
  // first comma; index 0 may be absent.
  for (int n = 0;; ++n) {
    char key[32], value[SYSFILE_PATH_SIZE];
    CMUtlsnprintf(key, sizeof key, "%s.%d", "FileReference", n);
    RTS_I32 size = sizeof value;
    if (SettgGetStringValue("CmpSettings", key, value, &size, "", 0) != ERR_OK) {
      if (n == 0) continue;
      break;
    }
    std::string reference(value);
    tables.references.push_back(reference.substr(0, reference.find(',')));
  }
  tables.forceIec = read_int("ForceIecFilePath", 0) != 0;
  tables.forceFiles = read_int("ForceFilePath", 0) != 0;
  return ERR_OK;
}

void SysFilePathRelease() { tables = Tables{}; }

// kind has no effect on the mapping; only directory_part reads it.
RTS_RESULT SysFileGetFullPath2(const char* name, RTS_I32, char* path, RTS_SIZE size) {
  return map_with(tables.exist ? &tables.files : nullptr, false, name, path, size);
}
RTS_RESULT SysFileGetFullPath(const char* name, char* path, RTS_SIZE size) { return SysFileGetFullPath2(name, 0, path, size); }

RTS_RESULT SysFileGetPath2(const char* name, RTS_I32 kind, char* path, RTS_SIZE size) {
  RTS_RESULT r = SysFileGetFullPath2(name, kind, path, size);
  // Maps the name, then cuts the result to its directory unless directory_part leaves it whole.
  return r != ERR_OK ? r : directory_part(name, kind, path, size);
}
RTS_RESULT SysFileGetPath(const char* name, char* path, RTS_SIZE size) { return SysFileGetPath2(name, 0, path, size); }

// Maps with the IEC table first, then maps that result again with the files table, so a relative
// IEC directory also gets the file default. The cut to a directory is judged by the original name.
RTS_RESULT SysFileGetIecPath2(const char* name, RTS_I32 kind, char* path, RTS_SIZE size) {
  if (name == nullptr || path == nullptr || size == 0) return ERR_PARAMETER;
  char iec[SYSFILE_PATH_SIZE];
  RTS_RESULT r = map_with(tables.exist ? &tables.iec : nullptr, true, name, iec, sizeof iec);
  if (r != ERR_OK) {
    path[0] = 0;
    return r;
  }
  r = SysFileGetFullPath2(iec, kind, path, size);
  return r != ERR_OK ? r : directory_part(name, kind, path, size);
}
RTS_RESULT SysFileGetIecPath(const char* name, char* path, RTS_SIZE size) { return SysFileGetIecPath2(name, 0, path, size); }

// Changes only the first IEC default entry and the $IecFilePath$ placeholder, and the directory
// must already exist. An empty argument restores defaultIec as the settings left it.
RTS_RESULT SysFileSetIecPath(const char* directory) {
  if (!tables.exist) return ERR_INVALID_POOL;
  char mapped[SYSFILE_PATH_SIZE];
  if (directory && directory[0]) {
    // kind 2 keeps the full mapped path instead of cutting it to its directory.
    RTS_RESULT r = SysFileGetIecPath2(directory, 2, mapped, sizeof mapped);
    if (r != ERR_OK) return r;
  } else {
    CMUtlSafeStrCpy(mapped, sizeof mapped, tables.defaultIec.c_str());
  }
  std::string d(mapped);
  // An empty mapping fails here, before d.back() is read.
  if (!directory_exists(d)) return ERR_NO_OBJECT;
  if (d.back() != '/') d += '/';
  PathEntry* entry = nullptr;
  for (PathEntry& e : tables.iec)
    if (e.pattern.empty() && entry == nullptr) entry = &e;
  if (entry == nullptr) return ERR_NOTINITIALIZED;
  entry->directory = d;
  for (PathEntry& e : tables.placeholders)
    if (e.pattern == "$IecFilePath$") e.directory = d;
  return ERR_OK;
}

// The handle is the placeholder table itself for "before the first"; otherwise it is the last
// returned entry, and its index plus one is the next. Handles point into the table and hold only
// while it is unchanged. Unviewed entries are skipped unless CONFIGURED_PATH_ALL is set. Volatile
// or create-on-write entries whose directory is missing are skipped in every case.
RTS_HANDLE SysFileGetNextConfiguredPath2(RTS_HANDLE handle, char* directory, RTS_SIZE directorySize, char* name,
                                         RTS_SIZE nameSize, RTS_UI32 flags, RTS_RESULT* result) {
  if (rts_null_or_invalid(handle) || !tables.exist) {
    rts_set_result(result, rts_invalid(handle) || handle == nullptr ? ERR_PARAMETER : ERR_NOTINITIALIZED);
    return RTS_INVALID_HANDLE;
  }
  auto& list = tables.placeholders;
  std::size_t next = handle == static_cast<void*>(&list) ? 0 : RTS_SIZE(static_cast<PathEntry*>(handle) - list.data()) + 1;
  for (; next < list.size(); ++next) {
    const PathEntry& e = list[next];
    bool viewed = (flags & CONFIGURED_PATH_ALL) || (e.flags & PLACEHOLDER_VIEW);
    bool there = !(e.flags & (PLACEHOLDER_VOLATILE | PLACEHOLDER_CREATE_ON_WRITE)) || directory_exists(e.directory);
    if (!viewed || !there) continue;
    RTS_RESULT r = ERR_OK;
    // With CONFIGURED_PATH_VPARENT, an entry that has a virtual parent reports it in place of its
    // directory.
    const std::string& d = (flags & CONFIGURED_PATH_VPARENT) && (e.flags & PLACEHOLDER_VPARENT) ? e.vparent : e.directory;
    if (directory && directorySize) r = CMUtlSafeStrCpy(directory, directorySize, d.c_str());
    if (name && nameSize) {
      RTS_RESULT n = CMUtlSafeStrCpy(name, nameSize, e.pattern.c_str());
      // The first copy error is the one reported, and the entry is returned even then.
      if (r == ERR_OK) r = n;
    }
    rts_set_result(result, r);
    return const_cast<PathEntry*>(&e);
  }
  rts_set_result(result, ERR_NO_MORE_ENTRIES);
  return RTS_INVALID_HANDLE;
}

RTS_HANDLE SysFileGetNextConfiguredPath(RTS_HANDLE handle, char* directory, RTS_SIZE directorySize, char* name,
                                        RTS_SIZE nameSize, RTS_RESULT* result) {
  return SysFileGetNextConfiguredPath2(handle, directory, directorySize, name, nameSize, 0, result);
}

RTS_HANDLE SysFileGetFirstConfiguredPath(char* directory, RTS_SIZE directorySize, char* name, RTS_SIZE nameSize,
                                         RTS_RESULT* result) {
  if (!tables.exist) {
    rts_set_result(result, ERR_NOTINITIALIZED);
    return RTS_INVALID_HANDLE;
  }
  RTS_HANDLE start = &tables.placeholders;
  // With no buffers at all, only the start handle is returned, for the caller to pass to the next
  // call.
  if (directory == nullptr && directorySize == 0 && name == nullptr && nameSize == 0) {
    rts_set_result(result, ERR_OK);
    return start;
  }
  return SysFileGetNextConfiguredPath(start, directory, directorySize, name, nameSize, result);
}

const char* SysFileGetPlcLogicPrefix() { return tables.prefix.c_str(); }

RTS_RESULT SysFilePlcLogicPrefix(char* buffer, RTS_SIZE size, const char* subDirectory, const char* name,
                                 const char* extension) {
  if (buffer == nullptr || size == 0 || name == nullptr || extension == nullptr) return ERR_PARAMETER;
  std::string head;
  // The prefix is applied only when it is on and the name has no '/': "app" with subdirectory "x"
  // and ".bin" gives "$PlcLogic$/x/app.bin".
  if (!tables.prefix.empty() && std::strchr(name, '/') == nullptr) {
    head = tables.prefix + "/";
    if (subDirectory && subDirectory[0]) head += std::string(subDirectory) + "/";
  }
  head += name;
  // The extension always fits: the parts before it give way.
  RTS_SIZE room = size - 1 >= std::strlen(extension) ? size - 1 - std::strlen(extension) : 0;
  return CMUtlSafeStrCpy(buffer, size, (head.substr(0, room) + extension).c_str());
}

RTS_RESULT SysFileAddToBlacklist(const char* text) {
  if (!tables.exist) return ERR_NOTINITIALIZED;
  if (text == nullptr || text[0] == 0) return ERR_PARAMETER;
  if (std::strlen(text) > 254) return 6;
  tables.blacklist.emplace_back(text);
  return ERR_OK;
}

// Any entry found as a substring of the name counts as a hit. ERR_OK means blacklisted and
// ERR_FAILED means not.
RTS_RESULT SysFileIsBlacklisted(const char* name) {
  if (name == nullptr || name[0] == 0) return ERR_PARAMETER;
  if (!tables.exist) return ERR_NOTINITIALIZED;
  for (const std::string& t : tables.blacklist)
    if (std::strstr(name, t.c_str())) return ERR_OK;
  return ERR_FAILED;
}

// Looks up by exact placeholder text including its '$'s; each output is optional.
bool SysFilePlaceholder(const char* placeholder, char* directory, RTS_SIZE size, RTS_UI8* flags, char* vparent,
                        RTS_SIZE vparentSize) {
  if (placeholder == nullptr) return false;
  const PathEntry* e = placeholder_entry(placeholder);
  if (e == nullptr) return false;
  if (directory) CMUtlSafeStrCpy(directory, size, e->directory.c_str());
  if (flags) *flags = e->flags;
  if (vparent) CMUtlSafeStrCpy(vparent, vparentSize, e->vparent.c_str());
  return true;
}
