/*
 * Keeps settings files as raw text in memory and answers reads and writes by scanning that text
 * case-insensitively for "[section]" headers and "key=value" lines. The main database comes first;
 * FileReference entries in its CmpSettings section open further files that serve only the sections
 * they list, and the split option opens one file per section. Each write edits the text and saves
 * the whole file through a temporary file and a rename, unless an update batch is open, in which
 * case saves wait for the last SettgEndUpdate. All state lives in one store guarded by a recursive
 * mutex, and writes need the store to exist, which SettgSetDatabaseName or any read brings about.
 */
#include "plc/runtime/CmpSettings/CmpSettings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "plc/runtime/SysFile/SysFilePath.h"
#include "plc/runtime/component.h"

namespace {
constexpr std::size_t npos = std::string::npos;

struct Database {
  std::string text;
  bool loaded = false;  // the text came from a file (or was created)
  // Set when the file could not be opened for appending; writes then return ERR_NO_ACCESS.
  bool readOnly = false;
  // Set when an open update batch deferred a save; the last SettgEndUpdate saves such databases.
  bool savePending = false;
  std::string fileName;
  std::string sections;  // "[a][b]" for a referenced file; empty: any section
};

struct Store {
  std::recursive_mutex mutex;
  // True once a database name has been set or a read has run; until then writes return
  // ERR_NOTINITIALIZED.
  bool exists = false;
  std::vector<std::unique_ptr<Database>> databases;  // in order of opening; the first is the main one
  Database* main = nullptr;
  // Line end used for new lines; SettgSetDatabaseName resets it, and find_key switches it to "\n"
  // when it meets a key after a bare line feed.
  std::string separator = "\r\n";
  // Nesting depth of update batches; atomic because SettgBeginUpdate changes it without the mutex.
  std::atomic<RTS_I32> updates{0};
  // Bit 0 enables split databases, one file per section.
  RTS_UI32 options = 0;
} store;

bool blank(char c) { return c == ' ' || c == '\t'; }
// Case-insensitive comparison of exactly n characters.
bool iequal(const char* a, const char* b, std::size_t n) { return CMUtlStrNICmp(a, b, n) == 0; }

// --- the text -----------------------------------------------------------------------------

std::size_t line_start(const std::string& t, std::size_t pos) {
  while (pos > 0 && t[pos - 1] != '\n' && t[pos - 1] != '\r') --pos;
  return pos;
}
std::size_t skip_blanks(const std::string& t, std::size_t pos) {
  while (pos < t.size() && blank(t[pos])) ++pos;
  return pos;
}
std::size_t line_end(const std::string& t, std::size_t pos) {
  while (pos < t.size() && t[pos] != '\n' && t[pos] != '\r') ++pos;
  return pos;
}
// Skips one line end, counting "\r\n", "\r" or "\n" as one; in "a\r\nb", starting from 0, it
// returns 3.
std::size_t next_line(const std::string& t, std::size_t pos) {
  pos = line_end(t, pos);
  if (pos < t.size() && t[pos] == '\r') ++pos;
  if (pos < t.size() && t[pos] == '\n') ++pos;
  return pos;
}
// A "[" that opens a section: the first thing on its line apart from blanks, so a commented
// line never starts or ends a section.
bool is_header_at(const std::string& t, std::size_t pos) {
  return t[pos] == '[' && skip_blanks(t, line_start(t, pos)) == pos;
}

// Position just after the "]" of the section's header, or npos.
std::size_t find_section(const std::string& t, const char* section) {
  std::size_t n = std::strlen(section);
  // Only the first "[" of a line can open a section: the rest of its line is skipped, so a
  // line full of "[" costs one pass and not one look back per bracket.
  for (std::size_t pos = t.find('['); pos != npos; pos = t.find('[', next_line(t, pos))) {
    if (!is_header_at(t, pos)) continue;
    // The name must be followed directly by "]", so section "Net" does not match "[Network]"; a
    // "[Net]" at 0 returns 5, just past the bracket.
    if (pos + 1 + n < t.size() && iequal(t.c_str() + pos + 1, section, n) && t[pos + 1 + n] == ']') return pos + 2 + n;
  }
  return npos;
}
// End of a section body: the next header or the end of the text.
std::size_t section_end(const std::string& t, std::size_t body) {
  // Uses the same line-skipping scan as find_section; the first header after body ends the
  // section.
  for (std::size_t pos = t.find('[', body); pos != npos; pos = t.find('[', next_line(t, pos)))
    if (is_header_at(t, pos)) return pos;
  return t.size();
}

struct KeyPlace {
  std::size_t line = npos;   // start of the key's line
  std::size_t value = npos;  // first character after "=" and its blanks
};
KeyPlace find_key(const std::string& t, std::size_t body, const char* key) {
  std::size_t end = section_end(t, body), n = std::strlen(key);
  // Starts at the line after the header, so text on the header line after "]" is never read as a
  // key.
  for (std::size_t line = next_line(t, body); line < end; line = next_line(t, line)) {
    std::size_t k = skip_blanks(t, line);
    // The key must be the first thing on its line apart from blanks, so ";Port=1" is not found,
    // and only blanks may come before "=": key "Port" matches "Port = 5" but not "PortX=1".
    if (k + n > end || !iequal(t.c_str() + k, key, n)) continue;
    std::size_t eq = skip_blanks(t, k + n);
    if (eq >= end || t[eq] != '=') continue;
    // A key line that follows a lone line feed switches the whole store to "\n".
    if (line > 0 && t[line - 1] == '\n' && (line < 2 || t[line - 2] != '\r')) store.separator = "\n";
    return {line, skip_blanks(t, eq + 1)};
  }
  return {};
}
// Leading blanks and quotes are skipped; the value ends at a line end, a quote, ";" or after limit
// characters, and trailing blanks are dropped, so the text "abc" ; note gives abc.
std::string value_text(const std::string& t, std::size_t pos, std::size_t limit) {
  while (pos < t.size() && (blank(t[pos]) || t[pos] == '"')) ++pos;
  std::size_t end = pos;
  while (end < t.size() && end - pos < limit && t[end] != '\r' && t[end] != '\n' && t[end] != '"' && t[end] != ';') ++end;
  while (end > pos && blank(t[end - 1])) --end;
  return t.substr(pos, end - pos);
}
// The old value that a write replaces: up to ";", a quote or the line end, without trailing blanks.
std::size_t old_value_end(const std::string& t, std::size_t pos) {
  std::size_t end = pos;
  while (end < t.size() && t[end] != '\r' && t[end] != '\n' && t[end] != '"' && t[end] != ';') ++end;
  while (end > pos && blank(t[end - 1])) --end;
  return end;
}

// --- files --------------------------------------------------------------------------------

// The file of a database; empty when it does not fit the platform's path limit: a cut
// name would be another file.
std::string with_extension(const char* name) {
  std::string file(name);
  // Names that contain ".ini" or ".cfg" anywhere, in any case, are kept; others get ".cfg", e.g.
  // "Gateway" becomes "Gateway.cfg".
  if (!CMUtlStrIStr(file.c_str(), ".ini") && !CMUtlStrIStr(file.c_str(), ".cfg")) file += ".cfg";
  if (file.size() >= SYSFILE_PATH_SIZE) return std::string();
  return file;
}
std::string temporary_name(const std::string& file) {
  std::string t = file;
  // The temporary name differs only in its last character, e.g. "a.cfg" becomes "a.cf_", so it
  // stays in the same directory.
  if (!t.empty()) t.back() = '_';
  return t;
}
bool file_present(const std::string& name) {
  RTS_RESULT r = ERR_OK;
  // An empty file counts as absent, since only a positive size counts.
  return SysFileGetSize(name.c_str(), &r) > 0;
}

RTS_RESULT settg_load(Database& db) {
  // A name without a directory that is not found as given is looked up next to the main database;
  // the main database itself never takes this path.
  if (!file_present(db.fileName) && db.fileName.find_first_of("/\\") == npos && store.main && store.main != &db) {
    std::size_t slash = store.main->fileName.find_last_of("/\\");
    if (slash != npos) {
      std::string there = store.main->fileName.substr(0, slash + 1) + db.fileName;
      if (file_present(there)) db.fileName = there;
    }
  }
  std::string temp = temporary_name(db.fileName);
  // With neither the file nor a leftover temporary file, the caller decides whether to create it.
  if (!file_present(db.fileName) && !file_present(temp)) return ERR_NO_OBJECT;
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE f = SysFileOpen(db.fileName.c_str(), AM_READ, &r);
  if (rts_invalid(f)) {
    // A save that stopped between writing and renaming left the temporary file.
    if (SysFileRename(temp.c_str(), db.fileName.c_str()) != ERR_OK) return ERR_NO_OBJECT;
    f = SysFileOpen(db.fileName.c_str(), AM_READ, &r);
    if (rts_invalid(f)) return ERR_NO_OBJECT;
  }
  // The whole file is read at once; on a short read db is left unchanged.
  RTS_SIZE size = SysFileGetSizeByHandle(f, nullptr);
  std::string text(size, '\0');
  RTS_SIZE got = size ? SysFileRead(f, text.data(), size, &r) : 0;
  SysFileClose(f);
  if (got != size) return ERR_NO_OBJECT;
  db.text = std::move(text);
  db.loaded = true;
  return ERR_OK;
}

RTS_RESULT save(Database& db) {
  // A database never read from a file and holding no text is refused with ERR_PARAMETER.
  if (!db.loaded && db.text.empty()) return ERR_PARAMETER;
  // Inside an update batch the save only sets savePending.
  if (store.updates > 0) {
    db.savePending = true;
    return ERR_OK;
  }
  std::string temp = temporary_name(db.fileName);
  RTS_RESULT r = ERR_OK;
  // The text goes to the temporary file first and the real file is replaced only after a complete
  // write, so an interrupted save leaves either the old file or the temporary file that settg_load
  // recovers.
  RTS_HANDLE f = SysFileOpen(temp.c_str(), AM_WRITE, &r);
  if (rts_invalid(f)) return ERR_NO_ACCESS;
  RTS_SIZE written = db.text.empty() ? 0 : SysFileWrite(f, db.text.data(), db.text.size(), &r);
  SysFileFlush(f);
  SysFileClose(f);
  if (written != db.text.size()) {
    SysFileDelete(temp.c_str());
    return ERR_FAILED;
  }
  SysFileDelete(db.fileName.c_str());
  r = SysFileRename(temp.c_str(), db.fileName.c_str());
  db.savePending = false;
  return r == ERR_OK ? ERR_OK : ERR_NO_ACCESS;
}

Database* find_open(const char* name) {
  std::string file = with_extension(name);
  // A name without a dot also matches any open file whose name starts with it, e.g. "Gate" finds
  // "Gateway.cfg".
  bool bare = std::strchr(name, '.') == nullptr;
  for (auto& db : store.databases)
    if (db->fileName == file || db->fileName == name || (bare && db->fileName.rfind(name, 0) == 0)) return db.get();
  return nullptr;
}

RTS_RESULT open_database(const char* name, bool create, Database** out) {
  // An already open database is returned as it is, even when create is set.
  if (Database* db = find_open(name)) {
    *out = db;
    return ERR_OK;
  }
  auto db = std::make_unique<Database>();
  db->fileName = with_extension(name);
  // A name too long for the platform path gives ERR_BUFFERSIZE, which SettgSetDatabaseName passes
  // on unchanged.
  if (db->fileName.empty()) return ERR_BUFFERSIZE;
  RTS_RESULT r = settg_load(*db);
  if (r == ERR_NO_OBJECT) {
    if (create) {
      // With create, a missing file is made empty on disk, and the database starts with no text
      // but counts as loaded, so later saves accept it.
      RTS_HANDLE f = SysFileOpen(db->fileName.c_str(), AM_WRITE, nullptr);
      if (rts_invalid(f)) return ERR_NO_ACCESS;
      SysFileClose(f);
      db->loaded = true;
      r = ERR_OK;
    } else {
      // Without create, save returns ERR_PARAMETER for this never-loaded, empty database, and that
      // error is returned.
      r = save(*db);
      if (r == ERR_OK) r = ERR_NO_OBJECT;
    }
  } else if (r == ERR_OK) {
    // Opening for append and closing at once probes write access; a failure makes the database
    // read-only.
    RTS_HANDLE f = SysFileOpen(db->fileName.c_str(), AM_APPEND, nullptr);
    if (rts_invalid(f))
      db->readOnly = true;
    else
      SysFileClose(f);
  }
  if (r != ERR_OK) return r;
  *out = db.get();
  // Only a database that opened successfully joins the store; on any earlier return the unique_ptr
  // frees it.
  store.databases.push_back(std::move(db));
  return ERR_OK;
}

bool is_manager_section(const char* section) {
  return CMUtlStrICmp(section, "ComponentManager") == 0 || CMUtlStrICmp(section, "CmpSettings") == 0;
}

struct SectionPlace {
  Database* db = nullptr;
  std::size_t body = npos;
};
SectionPlace find_database(const char* section) {
  // With split databases, a section other than the manager sections first tries to open a file
  // named after it without creating it; a failure is ignored and the search goes on.
  if ((store.options & 1) && !is_manager_section(section) && !find_open(section)) {
    Database* ignored;
    open_database(section, false, &ignored);
  }
  std::string bracketed = std::string("[") + section + "]";
  for (auto& db : store.databases) {
    // A file with a section list is searched only for those sections; bracketed names keep "A"
    // from matching inside "[AB]".
    if (!db->sections.empty() && !CMUtlStrIStr(db->sections.c_str(), bracketed.c_str())) continue;
    // Databases are tried in store order, main first, and the first that has the header wins.
    std::size_t body = find_section(db->text, section);
    if (body != npos) return {db.get(), body};
  }
  return {};
}

RTS_RESULT reload_all() {
  for (auto& db : store.databases) {
    // Stops at the first database that fails to load, and later ones keep their text; reloading
    // replaces in-memory text, including edits whose save an update batch has deferred.
    RTS_RESULT r = settg_load(*db);
    if (r != ERR_OK) return r;
  }
  return ERR_OK;
}

// Reads need a store even without any file, so that they answer their defaults.
RTS_RESULT prepare_read(RTS_I32 reload) {
  store.exists = true;
  return reload == 1 ? reload_all() : ERR_OK;
}

// Finds the raw value text of a key; false when the section or key is missing.
bool read_value(const char* section, const char* key, std::size_t limit, std::string* value) {
  SectionPlace s = find_database(section);
  if (s.db == nullptr) return false;
  KeyPlace k = find_key(s.db->text, s.body, key);
  if (k.line == npos) return false;
  *value = value_text(s.db->text, k.value, limit);
  return true;
}

RTS_RESULT write_value(const char* section, const char* key, const std::string& value) {
  SectionPlace s = find_database(section);
  Database* db = s.db;
  const std::string& sep = store.separator;
  if (db) {
    // A read-only database is refused before anything changes.
    if (db->readOnly) return ERR_NO_ACCESS;
    std::string& t = db->text;
    KeyPlace k = find_key(t, s.body, key);
    if (k.line != npos) {
      // Only the old value is replaced; the key, the "=" and anything after the value, such as a
      // ";" comment, stay.
      t.replace(k.value, old_value_end(t, k.value) - k.value, value);
    } else {
      std::string line = std::string(key) + "=" + value + sep;
      std::size_t end = section_end(t, s.body), at = npos;
      // A new key goes in front of the section's first empty line, so a blank line separating
      // sections stays below it; with no empty line it goes at the section end.
      for (std::size_t l = next_line(t, s.body); l < end; l = next_line(t, l)) {
        if (line_end(t, l) == l) {
          at = l;  // the first empty line stays after the new line
          break;
        }
      }
      if (at == npos) {
        at = end;
        // If the section ends without a line end, as "[A]\r\nx=1" at the end of the text does, the
        // separator is put first so the new line does not join "x=1".
        if (at > 0 && t[at - 1] != '\n') line = sep + line;
      }
      t.insert(at, line);
    }
  } else {
    // A missing section under split databases creates a file named after the section; otherwise
    // the section goes into the first writable database without a section list, in store order.
    if ((store.options & 1) && !is_manager_section(section)) {
      if (open_database(section, true, &db) != ERR_OK) return ERR_FAILED;
    } else {
      for (auto& d : store.databases)
        if (!d->readOnly && (d->sections.empty())) {
          db = d.get();
          break;
        }
      if (db == nullptr) return ERR_FAILED;
    }
    std::string& t = db->text;
    auto ends_with = [&t](const char* s) { return t.size() >= std::strlen(s) && t.compare(t.size() - std::strlen(s), npos, s) == 0; };
    // Keeps one blank line before the new header: text not ending in a line feed gets two
    // separators, text ending in a single line end gets one, and text already ending in a blank
    // line gets none.
    if (!t.empty() && !ends_with("\n"))
      t += sep + sep;
    else if (!t.empty() && !ends_with("\n\n") && !ends_with("\n\r\n"))
      t += sep;
    t += "[" + std::string(section) + "]" + sep + key + "=" + value + sep;
  }
  // Each write ends in a save, which an open update batch defers.
  return save(*db);
}

// Characters that would end or break a line of the file are refused. In a value, ";" and a
// double quote would also be read back as the end of the value, so they are refused too
// rather than stored and silently cut off.
bool valid_text(const char* text, RTS_I32 length, bool value) {
  // A negative length checks up to the terminating zero; otherwise at most length characters are
  // checked, stopping early at a zero.
  for (RTS_I32 i = 0; (length < 0 || i < length) && text[i]; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F || c == '=' || c == '[' || c == ']') return false;
    if (value && (c == ';' || c == '"')) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Reverses encode_wide: quotes are dropped, each "\hh" becomes one byte, other characters stay
// bytes as they are, and byte pairs form little-endian 16-bit units; an odd last byte is dropped,
// and "A\00" gives the single unit 'A'.
std::u16string decode_wide(const std::string& v) {
  std::string bytes;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '"') continue;
    // Needs two hex digits after the backslash; otherwise the backslash is kept as a plain byte.
    if (v[i] == '\\' && i + 2 < v.size() + 0 && hex_digit(v[i + 1]) >= 0 && hex_digit(v[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(v[i + 1]) * 16 + hex_digit(v[i + 2]));
      i += 2;
    } else {
      bytes += v[i];
    }
  }
  std::u16string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return out;
}
std::string encode_wide(const RTS_WCHAR* value, RTS_I32 count) {
  std::string out;
  char hex[8];
  // A negative count encodes nothing; otherwise encoding stops after count units or at a zero.
  for (RTS_I32 i = 0; i < count && value[i]; ++i) {
    RTS_WCHAR c = value[i];
    // Printable ASCII is written as itself followed by "\00" for its zero high byte, and other
    // units as two escapes with the low byte first, e.g. 0x00E9 becomes "\e9\00"; each unit takes
    // 4 or 6 characters of text.
    if (c >= 32 && c <= 126) {
      out += static_cast<char>(c);
      out += "\\00";
    } else {
      CMUtlsnprintf(hex, sizeof hex, "\\%02x\\%02x", unsigned(c & 0xFF), unsigned(c >> 8));
      out += hex;
    }
  }
  return out;
}

// Only inside an update batch is the value read back to skip an identical write; outside a batch
// each write is saved.
bool unchanged(const char* section, const char* key, const std::string& value) {
  std::string old;
  // Compared whole: two long values (paths) that differ only at their end are not the same.
  return store.updates > 0 && read_value(section, key, npos, &old) && old == value;
}
}  // namespace

RTS_RESULT SettgSetDatabaseName(const char* fileName) {
  if (fileName == nullptr) return ERR_PARAMETER;
  std::lock_guard lock(store.mutex);
  store.exists = true;
  // Each new main database starts with "\r\n"; find_key may switch it to "\n" while reading.
  store.separator = "\r\n";
  Database* db = nullptr;
  RTS_RESULT r = open_database(fileName, false, &db);
  // Any failure other than an overlong name calls SysFileCopy with the database file and
  // "Master.cfg", then tries to open once more.
  if (r != ERR_OK && r != ERR_BUFFERSIZE) {
    SysFileCopy(with_extension(fileName).c_str(), "Master.cfg", nullptr);
    r = open_database(fileName, false, &db);
  }
  if (r != ERR_OK) {
    // On final failure the whole store is dropped, including databases opened earlier, and writes
    // are refused until a name is set or a read runs.
    store.databases.clear();
    store.main = nullptr;
    store.exists = false;
    return r == ERR_BUFFERSIZE ? ERR_BUFFERSIZE : ERR_NO_OBJECT;
  }
  store.main = db;
  // Move the main database to the front: it is the first one searched.
  for (auto& d : store.databases)
    if (d.get() == db) std::swap(d, store.databases.front());
  // References are read as FileReference.0, .1 and so on until the first missing number from 1 on;
  // a missing .0 alone is skipped, so numbering may start at 0 or at 1.
  for (int n = 0;; ++n) {
    char key[32];
    CMUtlsnprintf(key, sizeof key, "%s.%d", "FileReference", n);
    // Read whole: a reference is never cut into the name of another file.
    std::string list;
    if (!read_value("CmpSettings", key, npos, &list)) {
      if (n >= 1) break;
      continue;
    }
    // A reference reads "file, section, section, ..."; the file is opened, and created if missing,
    // then each listed section is checked.
    std::size_t comma = list.find(',');
    std::string file = list.substr(0, comma);
    Database* referenced = nullptr;
    // A reference whose file cannot be opened is skipped, and its sections stay wherever they are.
    if (file.empty() || open_database(file.c_str(), true, &referenced) != ERR_OK) continue;
    std::string sections;
    while (comma != npos) {
      std::size_t next = list.find(',', comma + 1);
      std::string name = list.substr(comma + 1, next == npos ? npos : next - comma - 1);
      name.erase(0, name.find_first_not_of(" \t"));
      comma = next;
      if (name.empty()) continue;
      // A listed section found in no database gets an empty header appended to the referenced
      // file, which is saved at once; that file's own list is not set yet, so here it is searched
      // for any section.
      if (find_database(name.c_str()).db == nullptr) {
        referenced->text += (referenced->text.empty() ? "" : store.separator) + "[" + name + "]" + store.separator;
        save(*referenced);
      }
      sections += "[" + name + "]";
    }
    // From now on this file answers only the listed sections.
    referenced->sections = sections;
  }
  return ERR_OK;
}

RTS_RESULT SettgGetDatabaseName(char* buffer, RTS_SIZE size) {
  if (buffer == nullptr || size == 0) return ERR_PARAMETER;
  std::lock_guard lock(store.mutex);
  if (store.main == nullptr) return ERR_NOTINITIALIZED;
  // Whole or not at all.
  if (store.main->fileName.size() >= size) {
    buffer[0] = 0;
    return ERR_BUFFERSIZE;
  }
  return CMUtlSafeStrCpy(buffer, size, store.main->fileName.c_str());
}

RTS_RESULT SettgSetOptions(RTS_UI32 options) {
  // Takes effect for later lookups and is not guarded by the mutex.
  store.options = options;
  return ERR_OK;
}
// Returns the whole options word, not just the split bit.
RTS_UI32 SettgIsOptionSplitDatabases() { return store.options; }

RTS_RESULT SettgBeginUpdate() {
  // Runs outside the mutex and relies on the atomic counter; each call needs a matching
  // SettgEndUpdate before deferred saves happen.
  ++store.updates;
  return ERR_OK;
}

RTS_RESULT SettgEndUpdate() {
  std::lock_guard lock(store.mutex);
  if (store.updates <= 0) return ERR_NOTINITIALIZED;
  // Nested batches only count down and report ERR_PENDING; the outermost end saves.
  if (--store.updates > 0) return ERR_PENDING;
  RTS_RESULT first = ERR_OK;
  for (auto& db : store.databases) {
    if (!db->savePending) continue;
    RTS_RESULT r = save(*db);
    // Each pending database is tried, and the first failure is returned.
    if (first == ERR_OK) first = r;
  }
  return first;
}

RTS_I32 SettgGetAccessCounter_(RTS_RESULT* result) {
  rts_set_result(result, ERR_OK);
  return store.updates;
}

RTS_RESULT SettgGetIntValue(const char* section, const char* key, RTS_I32* value, RTS_I32 defaultValue, RTS_I32 reload) {
  if (section == nullptr || key == nullptr || value == nullptr) return ERR_PARAMETER;
  std::lock_guard lock(store.mutex);
  RTS_RESULT r = prepare_read(reload);
  if (r != ERR_OK) return r;
  std::string text;
  // At most 49 characters of the value are read.
  if (!read_value(section, key, 49, &text)) {
    *value = defaultValue;
    return ERR_FAILED;
  }
  // Any "0x" in the text selects hex, and strtoul also accepts it as a prefix, so "0x1F" gives 31;
  // otherwise decimal, so "-12" gives -12; text without digits gives 0 and still ERR_OK.
  if (text.find("0x") != npos)
    *value = static_cast<RTS_I32>(std::strtoul(text.c_str(), nullptr, 16));
  else
    *value = static_cast<RTS_I32>(std::strtol(text.c_str(), nullptr, 10));
  return ERR_OK;
}

RTS_RESULT SettgSetIntValue(const char* section, const char* key, RTS_I32 value, RTS_I32 radix) {
  // Any radix other than 2 or 16 writes decimal.
  if (radix != 2 && radix != 16) radix = 10;
  char text[48];
  RTS_RESULT r = ERR_OK;
  CMUtlLtoa(value, text, sizeof text, radix, &r);
  return SettgSetStringValue(section, key, text, static_cast<RTS_I32>(std::strlen(text)));
}

RTS_RESULT SettgGetStringValue(const char* section, const char* key, char* buffer, RTS_I32* size,
                               const char* defaultValue, RTS_I32 reload) {
  // A null buffer asks for the size; for a found key, *size becomes the value length plus one.
  if (section == nullptr || key == nullptr || size == nullptr || (buffer && *size <= 0)) return ERR_PARAMETER;
  std::lock_guard lock(store.mutex);
  RTS_RESULT r = prepare_read(reload);
  if (r != ERR_OK) return r;
  std::string text;
  bool found = read_value(section, key, npos, &text);
  // A missing key returns ERR_FAILED even when the default is copied, so callers can tell the
  // default was used; ERR_BUFFERSIZE means it was cut.
  if (!found) {
    if (defaultValue == nullptr) {
      *size = 0;
      return ERR_FAILED;
    }
    RTS_I32 len = static_cast<RTS_I32>(std::strlen(defaultValue));
    if (buffer == nullptr) {
      *size = (*size > 0 && *size < len + 1) ? *size : len + 1;
      return ERR_FAILED;
    }
    r = CMUtlSafeStrCpy(buffer, RTS_SIZE(*size), defaultValue);
    *size = static_cast<RTS_I32>(std::strlen(buffer));
    return r == ERR_BUFFERSIZE ? ERR_BUFFERSIZE : ERR_FAILED;
  }
  if (buffer == nullptr) {
    *size = static_cast<RTS_I32>(text.size() + 1);
    return ERR_OK;
  }
  r = CMUtlSafeStrCpy(buffer, RTS_SIZE(*size), text.c_str());
  *size = static_cast<RTS_I32>(std::strlen(buffer));
  return r == ERR_BUFFERSIZE ? ERR_BUFFERSIZE : ERR_OK;
}

RTS_RESULT SettgSetStringValue(const char* section, const char* key, const char* value, RTS_I32 length) {
  if (section == nullptr || key == nullptr || value == nullptr) return ERR_PARAMETER;
  // Invalid text or an empty key is refused with ERR_NOT_SUPPORTED before the mutex is taken.
  if (!valid_text(value, length, true) || !valid_text(key, -1, false) || !valid_text(section, -1, false) || key[0] == 0)
    return ERR_NOT_SUPPORTED;
  std::lock_guard lock(store.mutex);
  // Writes need SettgSetDatabaseName or a read to have run first.
  if (!store.exists) return ERR_NOTINITIALIZED;
  // A non-negative length takes at most length characters, stopping at a zero.
  std::string v(value, length < 0 ? std::strlen(value) : CMUtlStrNLen(value, RTS_SIZE(length)));
  if (unchanged(section, key, v)) return ERR_OK;
  return write_value(section, key, v);
}

RTS_RESULT SettgGetWStringValue(const char* section, const char* key, RTS_WCHAR* buffer, RTS_I32* size,
                                const RTS_WCHAR* defaultValue, RTS_I32 reload) {
  if (section == nullptr || key == nullptr || size == nullptr || (buffer && *size <= 0)) return ERR_PARAMETER;
  std::lock_guard lock(store.mutex);
  RTS_RESULT r = prepare_read(reload);
  if (r != ERR_OK) return r;
  std::string text;
  // 512 characters of raw text hold at most 128 printable characters, since each is stored as 4.
  if (!read_value(section, key, 512, &text)) {
    if (defaultValue == nullptr) {
      *size = 0;
      return ERR_FAILED;
    }
    RTS_I32 len = static_cast<RTS_I32>(CMUtlwstrlen(defaultValue));
    if (buffer == nullptr) {
      *size = len + 1;
      return ERR_FAILED;
    }
    CMUtlwstrcpy(buffer, RTS_SIZE(*size), defaultValue);
    bool cut = len >= *size;
    *size = static_cast<RTS_I32>(CMUtlwstrlen(buffer));
    return cut ? ERR_BUFFERSIZE : ERR_FAILED;
  }
  std::u16string wide = decode_wide(text);
  if (buffer == nullptr) {
    *size = static_cast<RTS_I32>(wide.size() + 1);
    return ERR_OK;
  }
  // A buffer that is too small gets the first *size - 1 units and a terminating zero, and *size
  // becomes the count copied.
  if (static_cast<RTS_I32>(wide.size()) >= *size) {
    std::memcpy(buffer, wide.data(), sizeof(RTS_WCHAR) * RTS_SIZE(*size - 1));
    buffer[*size - 1] = 0;
    *size -= 1;
    return ERR_BUFFERSIZE;
  }
  std::memcpy(buffer, wide.data(), sizeof(RTS_WCHAR) * wide.size());
  buffer[wide.size()] = 0;
  *size = static_cast<RTS_I32>(wide.size());
  return ERR_OK;
}

RTS_RESULT SettgSetWStringValue(const char* section, const char* key, const RTS_WCHAR* value, RTS_I32 count) {
  if (section == nullptr || key == nullptr || value == nullptr) return ERR_PARAMETER;
  std::string encoded = encode_wide(value, count);
  // The escaped text uses only printable characters and backslashes, so it passes the value check
  // in SettgSetStringValue.
  return SettgSetStringValue(section, key, encoded.c_str(), static_cast<RTS_I32>(encoded.size()));
}

RTS_RESULT SettgRemoveKey(const char* section, const char* key) {
  if (section == nullptr || key == nullptr) return ERR_PARAMETER;
  std::lock_guard lock(store.mutex);
  if (!store.exists) return ERR_NOTINITIALIZED;
  SectionPlace s = find_database(section);
  if (s.db == nullptr) return ERR_NO_OBJECT;
  KeyPlace k = find_key(s.db->text, s.body, key);
  if (k.line == npos) return ERR_NO_OBJECT;
  // A missing key gives ERR_NO_OBJECT before a read-only file gives ERR_NO_ACCESS.
  if (s.db->readOnly) return ERR_NO_ACCESS;
  // The whole line goes, including its line end.
  s.db->text.erase(k.line, next_line(s.db->text, k.line) - k.line);
  return save(*s.db);
}

RTS_RESULT SettgClearComponent(const char* section) {
  if (section == nullptr) return ERR_PARAMETER;
  std::lock_guard lock(store.mutex);
  if (!store.exists) return ERR_NOTINITIALIZED;
  SectionPlace s = find_database(section);
  if (s.db == nullptr) return ERR_NO_OBJECT;
  if (s.db->readOnly) return ERR_NO_ACCESS;
  std::string& t = s.db->text;
  // The line ends in front of the next header stay.
  std::size_t keep = section_end(t, s.body);
  while (keep > s.body && (t[keep - 1] == '\n' || t[keep - 1] == '\r')) --keep;
  // Example: in "[A]\r\nx=1\r\n\r\n[B]" the body starts at 3 and the next header at 12; keep walks
  // back to 8, so "\r\nx=1" is erased and "[A]\r\n\r\n[B]" remains.
  t.erase(s.body, keep - s.body);
  return save(*s.db);
}

namespace {
RTS_RESULT settg_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  // At system exit the store is dropped without saving, so edits deferred by an open update batch
  // are lost.
  if (h == CH_EXIT_SYSTEM) {
    std::lock_guard lock(store.mutex);
    store.databases.clear();
    store.main = nullptr;
    store.exists = false;
    store.updates = 0;
  }
  return ERR_OK;
}

// Wrappers that give the IEC exports their own entries for the begin and end of a batch.
RTS_RESULT begin_update_iec() { return SettgBeginUpdate(); }
RTS_RESULT end_update_iec() { return SettgEndUpdate(); }

// Version passed with each IEC export below.
constexpr RTS_UI32 SETTG_V = 0x03050700;
// IEC callers get reads, writes, key removal and update batches; database names, options and
// clearing sections are C-only.
const CMP_EXT_FUNCTION_REF settg_iec_exports[] = {
    RTS_IEC_EXPORT("settggetintvalue", SettgGetIntValue, 0, SETTG_V),
    RTS_IEC_EXPORT("settgsetintvalue", SettgSetIntValue, 0, SETTG_V),
    RTS_IEC_EXPORT("settggetstringvalue", SettgGetStringValue, 0, SETTG_V),
    RTS_IEC_EXPORT("settgsetstringvalue", SettgSetStringValue, 0, SETTG_V),
    RTS_IEC_EXPORT("settggetwstringvalue", SettgGetWStringValue, 0, SETTG_V),
    RTS_IEC_EXPORT("settgsetwstringvalue", SettgSetWStringValue, 0, SETTG_V),
    RTS_IEC_EXPORT("settgremovekey", SettgRemoveKey, 0, SETTG_V),
    RTS_IEC_EXPORT("settgbeginupdate", begin_update_iec, 0, SETTG_V),
    RTS_IEC_EXPORT("settgendupdate", end_update_iec, 0, SETTG_V),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF settg_c_exports[] = {
    RTS_C_EXPORT(SettgSetDatabaseName), RTS_C_EXPORT(SettgGetDatabaseName), RTS_C_EXPORT(SettgSetOptions),
    RTS_C_EXPORT(SettgIsOptionSplitDatabases), RTS_C_EXPORT(SettgBeginUpdate), RTS_C_EXPORT(SettgEndUpdate),
    RTS_C_EXPORT(SettgGetAccessCounter_), RTS_C_EXPORT(SettgGetIntValue), RTS_C_EXPORT(SettgSetIntValue),
    RTS_C_EXPORT(SettgGetStringValue), RTS_C_EXPORT(SettgSetStringValue), RTS_C_EXPORT(SettgGetWStringValue),
    RTS_C_EXPORT(SettgSetWStringValue), RTS_C_EXPORT(SettgRemoveKey), RTS_C_EXPORT(SettgClearComponent),
    RTS_END_EXPORTS,
};
ComponentDescription settg_description{"CmpSettings", CMPID_CmpSettings, RTS_VERSION, settg_iec_exports, settg_c_exports, &settg_hook};
}  // namespace

RTS_RESULT CmpSettings__Entry(CMInitStruct* init) { return RtsComponent<settg_description>::Entry(init); }
