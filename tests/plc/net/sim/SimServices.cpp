/*
 * Answers layer-7 requests. Each request is decoded, and the fault switches apply only if their
 * group and service match it. Every group but 8 goes to the controller double; group 8 is served
 * here over the root folder. File transfers live in a map keyed by handle: a begin call opens an
 * entry, data calls add or take pieces, and an end call writes or drops the file and erases the
 * entry. State is read and changed under one mutex, taken by answer and every setter, and the
 * private handlers run inside it.
 */
#include "SimServices.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

namespace plcsim {
namespace {
constexpr std::uint16_t FILE_GROUP = 8;
constexpr std::uint16_t FAILED = 1, MORE = 27;  // a controller's "failed" and "more entries follow"

// A buffer too short for four bytes gives 0 instead of reading past its end; 0 is never a handle,
// since handles start at 0x100.
std::uint32_t simservices_le32(const Bytes& b, std::size_t at) {
  if (b.size() < at + 4) return 0;
  return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
         (std::uint32_t(b[at + 3]) << 24);
}
// A text tag: up to its first zero.
std::string text(const plcdouble::Tag* t, std::size_t from = 0) {
  // A null tag or an offset at or past the end gives an empty name, which local maps to the root
  // itself.
  if (t == nullptr || t->data.size() <= from) return {};
  auto begin = t->data.begin() + std::ptrdiff_t(from);
  return std::string(begin, std::find(begin, t->data.end(), 0));
}
// Keeps request order, which single relies on for a rename's source and target.
std::vector<const plcdouble::Tag*> all(const plcdouble::Request& r, std::uint32_t id) {
  std::vector<const plcdouble::Tag*> out;
  for (const plcdouble::Tag& t : r.tags)
    if (t.id == id) out.push_back(&t);
  return out;
}
// E.g. verdict(0, true) is 0, verdict(0, false) is 1 and verdict(5, true) is 5.
std::uint16_t verdict(std::uint16_t forced, bool ok) { return forced ? forced : ok ? 0 : FAILED; }

namespace fs = std::filesystem;
// The file system's verdicts without exceptions: a name it refuses (too long, say) is the
// request's failure, never the simulator's end.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}
bool present(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symlink still counts as present.
  return fs::exists(fs::symlink_status(p, ec));
}
bool absent(const fs::path& p) {
  std::error_code ec;
  // Only a clean not-found counts; any other error, such as a permission denial, is not absent, so
  // a rename onto such a name is refused.
  return fs::symlink_status(p, ec).type() == fs::file_type::not_found && ec == std::errc::no_such_file_or_directory;
}

// Writes data under a short scratch name of the simulator's own in folder, created
// exclusively (a file already there is never written over), and renames it to path: any
// name the file system holds fits.
bool write_whole(const fs::path& folder, const fs::path& path, const Bytes& data) {
  // Scratch names .sim-part-0 to .sim-part-999 are tried in turn: an existing one moves on to the
  // next, any other open error fails at once, and 1000 taken names give false.
  for (int i = 0; i < 1000; ++i) {
    fs::path part = folder / (".sim-part-" + std::to_string(i));
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    bool ok = true;
    for (std::size_t done = 0; ok && done < data.size();) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      // An interrupted write is retried; a zero-byte write counts as a failure, so the loop cannot
      // spin.
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += std::size_t(n);
    }
    // close runs even after a failed write, and its own error fails the write too.
    ok = ::close(fd) == 0 && ok;
    std::error_code ec;
    if (ok) fs::rename(part, path, ec);
    ok = ok && !ec;
    // On any failure the scratch file is removed, so no partial file is left in the folder.
    if (!ok) fs::remove(part, ec);
    return ok;
  }
  return false;
}
}  // namespace

Services::Services(std::filesystem::path root) : root_(std::move(root)) {}

void Services::set_faults(const Faults& f) {
  std::lock_guard lock(mutex_);
  faults_ = f;
  // New switches start disarmed, so a rename-armed result waits for its rename again.
  armed_ = false;
}
void Services::script(const std::function<void(plcdouble::ControllerDouble&)>& change) {
  std::lock_guard lock(mutex_);
  // The change runs under the same lock as answer, so it never overlaps a request.
  change(session_);
}
Faults Services::faults() {
  std::lock_guard lock(mutex_);
  return faults_;
}
void Services::set_credentials(const std::string& user, const std::string& password) {
  std::lock_guard lock(mutex_);
  session_.model.user = user;
  session_.model.password = password;
}
std::uint32_t Services::session() {
  std::lock_guard lock(mutex_);
  return session_.model.session;
}

bool Services::matches(const Faults& f, std::uint16_t group, std::uint16_t service) const {
  // A -1 in either field matches anything, so the default Faults match every request.
  return (f.group < 0 || f.group == group) && (f.service < 0 || f.service == service);
}

// A controller name under the root: "./" and "/" lead into it; "..", "\" and control
// characters are refused, so no request reaches outside the folder.
std::optional<std::filesystem::path> Services::local(const std::string& name) const {
  // E.g. "./a//b" gives root/a/b: empty and "." parts are skipped, so a leading "/" also stays
  // under the root, and an empty name gives the root.
  std::filesystem::path p = root_;
  std::size_t at = 0;
  while (at < name.size()) {
    std::size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find('\\') != std::string::npos ||
        std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
      return std::nullopt;
    p /= part;
  }
  return p;
}

ServiceAnswer Services::answer(const Bytes& request, std::uint32_t granted) {
  // Counted before the lock, so a request that gets no reply still counts.
  ++requests;
  std::lock_guard lock(mutex_);
  plcdouble::Request r = plcdouble::Decode(request, false);
  // Switches aimed at another group or service are replaced by defaults, so none of them apply
  // here.
  Faults f = matches(faults_, r.group, r.service) ? faults_ : Faults{};
  // Only the result waits for the arming rename; every other switch applies at once.
  if ((!f.armedByRenameOf.empty() || !f.armedByRenameTo.empty()) && !armed_) f.result = 0;
  ServiceAnswer a;
  a.delayMs = f.lateMs;
  // No reply (only the delay) for noReply, for a request that did not decode, or for a protocol
  // other than 0xCD55.
  if (f.noReply || !r.ok || r.protocol != 0xCD55) return a;
  if (r.group != FILE_GROUP) {
    // These three switches are copied on every request, so one cleared here is cleared in the
    // double too.
    session_.faults.wrongGroup = f.wrongGroup;
    session_.faults.wrongService = f.wrongService;
    session_.faults.loginResult = f.loginResult;
    int before = session_.logins;
    Bytes reply;
    if (session_.Handle(request, reply)) a.reply = std::move(reply);
    // The double keeps every request for its own tests; a controller that runs for hours
    // of cyclic reads must not.
    session_.frames.clear();
    session_.requests.clear();
    // Adds only the logins this request made.
    logins += session_.logins - before;
    return a;
  }
  // An unknown service in group 8 gets no reply.
  std::optional<Bytes> body = files(r, granted, f);
  if (!body) return a;
  TagWriter framed;
  // The group goes back with 0x80 set (plus one under wrongGroup), and the service plus one under
  // wrongService.
  Bytes reply = framed.frame(std::uint16_t((f.wrongGroup ? r.group + 1 : r.group) | 0x80),
                             std::uint16_t(f.wrongService ? r.service + 1 : r.service), r.session);
  reply.insert(reply.end(), body->begin(), body->end());
  std::uint32_t size = std::uint32_t(body->size());
  // Bytes 12 to 15 of the framed reply receive the body length, little-endian.
  for (int i = 0; i < 4; ++i) reply[12 + i] = std::uint8_t(size >> (8 * i));
  a.reply = std::move(reply);
  return a;
}

std::optional<Bytes> Services::files(const plcdouble::Request& r, std::uint32_t granted, const Faults& f) {
  // Only upload_data and list read the endless switches, so they take the whole Faults; the other
  // handlers need only the forced result.
  std::uint16_t forced = f.result;
  switch (r.service) {
    case 2: return begin_download(r, forced).bytes();
    case 4: return download_data(r, forced).bytes();
    case 5: return begin_upload(r, forced).bytes();
    case 7: return upload_data(r, granted, f).bytes();
    case 8: return end_transfer(r, true, forced).bytes();
    case 9: return end_transfer(r, false, forced).bytes();
    case 12: return list(r, granted, f).bytes();
    case 14:
    case 15:
    case 16:
    case 17:
    case 18: return single(r, forced).bytes();
    default: return std::nullopt;
  }
}

// Container 132: tag 1, tag 2 (two u32), tag 3 the handle, tag 8 the result.
TagWriter transfer_answer(std::uint32_t size, std::uint32_t handle, std::uint16_t result) {
  TagWriter inner;
  // Tag 2 holds two u32, 0 and then the size: begin_download passes 0, begin_upload the file's
  // length.
  inner.u32(1, 0).data(2, Writer().le32(0).le32(size).bytes()).u32(3, handle).u16(8, result);
  return TagWriter().container(132, inner);
}

TagWriter Services::begin_download(const plcdouble::Request& r, std::uint16_t forced) {
  auto path = local(text(r.find(1)));
  const plcdouble::Tag* sizes = r.find(2);
  // The second u32 of tag 2 is the size the download will reach; a forced result opens no transfer
  // and answers handle 0.
  bool ok = path && sizes && sizes->data.size() >= 8 && !forced;
  std::uint32_t handle = 0;
  if (ok) {
    handle = nextHandle_++;
    // Fields in order: path, download flag, announced size, data so far, bytes sent.
    transfers_[handle] = {*path, true, simservices_le32(sizes->data, 4), {}, 0};
    ++transfers;
  }
  return transfer_answer(0, handle, verdict(forced, ok));
}

TagWriter Services::download_data(const plcdouble::Request& r, std::uint16_t forced) {
  const plcdouble::Tag* length = r.find(6);
  const plcdouble::Tag* piece = r.find(5);
  bool ok = false;
  // Tag 5 holds the handle as a u32, then the piece's bytes; tag 6 gives how many of them to take.
  if (length && piece && length->data.size() >= 4 && piece->data.size() >= 4) {
    std::uint32_t n = simservices_le32(length->data, 0);
    auto it = transfers_.find(simservices_le32(piece->data, 0));
    // E.g. tag 5 of 4 + 10 bytes with length 6 appends the first 6 bytes, provided the total stays
    // within the announced size.
    if (it != transfers_.end() && it->second.download && n <= piece->data.size() - 4 &&
        it->second.data.size() + n <= it->second.size) {
      it->second.data.insert(it->second.data.end(), piece->data.begin() + 4, piece->data.begin() + 4 + n);
      ++pieces;
      ok = true;
    }
  }
  // A forced result does not stop the data from being appended; only the answered result changes.
  return TagWriter().u16(5, verdict(forced, ok));
}

TagWriter Services::begin_upload(const plcdouble::Request& r, std::uint16_t forced) {
  auto path = local(text(r.find(1)));
  std::uint32_t handle = 0, size = 0;
  bool ok = false;
  // The whole file is read at once; a read error other than reaching the end opens no transfer.
  if (path && !forced && is_file(*path)) {
    std::ifstream in(*path, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.good() || in.eof()) {
      handle = nextHandle_++;
      size = std::uint32_t(data.size());
      transfers_[handle] = {*path, false, size, std::move(data), 0};
      ++transfers;
      ok = true;
    }
  }
  return transfer_answer(size, handle, verdict(forced, ok));
}

TagWriter Services::upload_data(const plcdouble::Request& r, std::uint32_t granted, const Faults& f) {
  const plcdouble::Tag* h = r.find(5);
  auto it = h ? transfers_.find(simservices_le32(h->data, 0)) : transfers_.end();
  TagWriter w;
  // An unknown handle, a download's handle or any forced result gets length 0 and a failure, with
  // no data tag.
  if (it == transfers_.end() || it->second.download || f.result) {
    w.u32(6, 0).u16(8, verdict(f.result, false));
    return w;
  }
  Transfer& t = it->second;
  // What fits the granted message beside the header and the other tags.
  std::size_t room = granted > 20 + 48 ? granted - 20 - 48 : 1;
  // E.g. granted 1024 gives pieces of 956 bytes; a grant of 68 or less still moves 1 byte a call,
  // so the upload ends.
  std::size_t n = f.endlessPieces ? 0 : std::min(room, t.data.size() - t.sent);
  // The last piece is tagged 7 instead of 5; an empty file sends one empty last piece, and
  // endlessPieces never sends one.
  bool last = !f.endlessPieces && t.sent + n == t.data.size();
  w.u32(6, std::uint32_t(n));
  w.data(last ? 7 : 5, Bytes(t.data.begin() + std::ptrdiff_t(t.sent), t.data.begin() + std::ptrdiff_t(t.sent + n)));
  w.u16(8, 0);
  // The entry stays in the map until end_transfer erases it.
  t.sent += n;
  ++pieces;
  return w;
}

// 8/8 keeps a download whole (written under a scratch name, then renamed over it), 8/9 drops it.
TagWriter Services::end_transfer(const plcdouble::Request& r, bool keep, std::uint16_t forced) {
  const plcdouble::Tag* t = r.find(7);
  auto it = t ? transfers_.find(simservices_le32(t->data, 0)) : transfers_.end();
  bool ok = it != transfers_.end();
  // Only a kept download writes anything, and only if it reached exactly its announced size with
  // no forced result; uploads and dropped transfers just end.
  if (ok && keep && it->second.download) {
    Transfer& d = it->second;
    ok = d.data.size() == d.size && !forced;
    if (ok) {
      std::error_code ec;
      // Missing parent folders are created first; a failure here shows up as the write failing.
      std::filesystem::create_directories(d.path.parent_path(), ec);
      ok = write_whole(d.path.parent_path(), d.path, d.data);
    }
  }
  // The entry is erased in every case, so a handle can be ended only once.
  if (it != transfers_.end()) transfers_.erase(it);
  return TagWriter().u16(7, verdict(forced, ok));
}

TagWriter Services::list(const plcdouble::Request& r, std::uint32_t granted, const Faults& f) {
  std::uint32_t from = 0;
  bool ok = true;
  // A continuation (tag 12) gives the index to start from and goes on in listed_; otherwise tag 11
  // names a fresh folder, and a refused name resets listed_ to the root.
  if (const plcdouble::Tag* c = r.find(12)) {
    from = simservices_le32(c->data, 0);
  } else {
    auto dir = local(text(r.find(11)));
    ok = dir && is_folder(*dir);
    listed_ = dir ? *dir : root_;
  }
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code ec;
  if (ok && !f.result)
    for (std::filesystem::directory_iterator it(listed_, ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(*it);
  // Sorting keeps the indexes the same between continuation requests while the folder is
  // unchanged.
  std::sort(entries.begin(), entries.end());
  TagWriter inner;
  std::size_t room = granted > 20 + 64 ? granted - 20 - 64 : 0;
  std::uint32_t next = from;
  for (; next < entries.size() && !f.endlessContinuation; ++next) {
    TagWriter entry;
    const auto& e = entries[next];
    bool directory = e.is_directory(ec);
    std::uint32_t size = directory ? 0 : std::uint32_t(e.file_size(ec));
    entry.text(14, e.path().filename().string());
    // Tag 15 holds five u32: the size first, and 2 in the last for a folder.
    entry.data(15, Writer().le32(size).le32(0).le32(0).le32(0).le32(directory ? 2 : 0).bytes());
    // An entry that would overflow room ends the page, but a page's first entry always goes in, so
    // every call makes progress, even with room 0.
    if (inner.bytes().size() + entry.bytes().size() > room && next > from) break;
    inner.append(entry);
  }
  bool more = f.endlessContinuation || next < entries.size();
  // The forced result wins, then FAILED for a bad folder, then MORE while entries remain, else 0.
  inner.u16(8, f.result ? f.result : !ok ? FAILED : more ? MORE : 0);
  // Tag 31 is the index to continue from, at least 1 while more follows (an endless continuation
  // from 0 still says 1), and 0 when the listing is done.
  inner.u32(31, more ? std::max<std::uint32_t>(next, 1) : 0);
  return TagWriter().container(141, TagWriter().container(144, inner));
}

TagWriter Services::single(const plcdouble::Request& r, std::uint16_t forced) {
  // Services 14 and 15 take their names in tag 1; services 16, 17 and 18 take them in tag 11.
  std::uint32_t id = r.service == 14 || r.service == 15 ? 1 : 11;
  auto names = all(r, id);
  bool ok = !names.empty() && !forced;
  std::vector<std::filesystem::path> paths;
  for (const plcdouble::Tag* t : names) {
    auto p = local(text(t));
    // A refused name or the root itself fails the request.
    ok = ok && p && *p != root_;
    if (p) paths.push_back(*p);
  }
  std::error_code ec;
  if (ok) {
    switch (r.service) {
      // remove reports false when nothing was removed, so a vanished file fails.
      case 14: ok = is_file(paths[0]) && std::filesystem::remove(paths[0], ec); break;
      case 16: ok = std::filesystem::create_directory(paths[0], ec); break;
      case 17: ok = is_folder(paths[0]) && std::filesystem::remove(paths[0], ec); break;
      case 15:
      case 18:
        // A rename needs exactly two names, a present source and a target that surely does not
        // exist, so nothing is ever replaced.
        ok = paths.size() == 2 && present(paths[0]) && absent(paths[1]);
        if (ok) std::filesystem::rename(paths[0], paths[1], ec);
        // faults_ is read here, not the matched copy, so a matching rename arms the held-back
        // result for later requests whatever group and service it targets.
        if (ok && !ec &&
            ((!faults_.armedByRenameOf.empty() && paths[0].filename() == faults_.armedByRenameOf) ||
             (!faults_.armedByRenameTo.empty() && paths[1].filename() == faults_.armedByRenameTo)))
          armed_ = true;
        break;
    }
    ok = ok && !ec;
  }
  return TagWriter().u16(8, verdict(forced, ok));
}

}  // namespace plcsim
