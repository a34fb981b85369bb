/*
 * Decodes request frames made of a 20-byte header followed by nested id-length-value items, and
 * builds replies in the same layout in either byte order. ControllerDouble::Handle records each
 * raw frame and its decoded Request, picks a method by the header's group and service numbers, and
 * wraps that method's body in a reply header whose group has bit 0x80 set. The service methods
 * read from model and store, keep transfer and folder-listing state between calls, and count
 * logins, logouts, commits and aborts. Flags in faults alter or suppress replies, and a callback
 * can rewrite the finished frame.
 */
#include "ControllerDouble.h"

#include <algorithm>
#include <cstring>

namespace plcdouble {
namespace {
constexpr char key[] = "Tq7#mWz2!Lp9*Rx4$Kd8~Hn3^Bv6+Cs1";

// Reads a base-128 varint, low bits first: each byte gives seven bits, and a set high bit means
// another byte follows. For example, bytes 0x96 0x01 give 0x16 | (1 << 7) = 150. pos moves past
// every byte it reads, even on failure.
bool number(const Bytes& b, std::size_t& pos, std::size_t end, std::uint32_t& value) {
  std::uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    // Fails if input ends before a byte without the high bit, or after ten bytes (shifts 0 through
    // 63).
    if (pos >= end || shift > 63) return false;
    std::uint8_t byte = b[pos++];
    // Only the first five bytes add bits. Any later byte may only carry continuation, with a zero
    // payload.
    if (shift < 35) v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    else if (byte & 0x7F) return false;
    if (!(byte & 0x80)) break;
  }
  // Five bytes can hold 35 bits, so values above 32 bits are rejected here.
  if (v > 0xFFFFFFFFu) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

// Parses consecutive items between pos and end into out. Items for which container() is true are
// parsed recursively over exactly their length. Other items keep a copy of their bytes. Nesting
// deeper than 100 levels fails.
bool tags(const Bytes& b, std::size_t pos, std::size_t end, std::vector<Tag>& out, int depth) {
  if (depth > 100) return false;
  while (pos < end) {
    Tag t;
    std::size_t start = pos;
    std::uint32_t length = 0;
    // length is compared with end - pos before anything is added, so pos + length can neither pass
    // end nor wrap.
    if (!number(b, pos, end, t.id) || !number(b, pos, end, length) || length > end - pos) return false;
    // offset is relative to the buffer being parsed, which in Decode is the content after the
    // header. headerSize counts the bytes of both varints.
    t.offset = pos;
    t.headerSize = pos - start;
    if (t.container()) {
      if (!tags(b, pos, pos + length, t.children, depth + 1)) return false;
    } else {
      t.data.assign(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + length));
    }
    pos += length;
    out.push_back(std::move(t));
  }
  return true;
}

// Inverse of number: it emits seven bits per byte and sets 0x80 on every byte but the last. 300
// becomes 0xAC 0x02, and 0 becomes a single 0x00.
void varint(Bytes& out, std::uint32_t v) {
  do {
    std::uint8_t byte = v & 0x7F;
    v >>= 7;
    out.push_back(static_cast<std::uint8_t>(byte | (v ? 0x80 : 0)));
  } while (v);
}

// Reads at fixed offsets without bounds checks. Each caller here first checks that the buffer is
// long enough.
std::uint16_t get16(const Bytes& b, std::size_t at, bool big) {
  return big ? static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]) : static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t get32(const Bytes& b, std::size_t at, bool big) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (big ? 8 * (3 - i) : 8 * i);
  return v;
}
}  // namespace

// Searches direct children only and returns the first match. The pointer stays valid while this
// Tag is unchanged.
const Tag* Tag::find(std::uint32_t wanted) const {
  for (const Tag& t : children)
    if (t.id == wanted) return &t;
  return nullptr;
}

// Searches top-level items only; nested items are reached through Tag::find.
const Tag* Request::find(std::uint32_t wanted) const {
  for (const Tag& t : tags)
    if (t.id == wanted) return &t;
  return nullptr;
}

// Header layout: protocol, header size, group, service (16 bits each), session and content size
// (32 bits each), then two 16-bit words. tags are parsed, and ok is set, only when the size checks
// pass.
Request Decode(const Bytes& frame, bool big) {
  Request r;
  if (frame.size() < 20) return r;
  r.protocol = get16(frame, 0, big);
  r.headerSize = get16(frame, 2, big);
  r.group = get16(frame, 4, big);
  r.service = get16(frame, 6, big);
  r.session = get32(frame, 8, big);
  r.contentSize = get32(frame, 12, big);
  r.additional = get16(frame, 16, big);
  r.reserved = get16(frame, 18, big);
  // The header size counts the bytes after the first four, so the value 16 written by
  // ReplyBuilder::frame puts the content at offset 20.
  std::size_t start = static_cast<std::size_t>(r.headerSize) + 4;
  // The content size must match the remaining bytes exactly. A short frame or one with trailing
  // bytes returns with no tags parsed.
  if (start > frame.size() || r.contentSize != frame.size() - start) return r;
  Bytes content(frame.begin() + static_cast<long>(start), frame.end());
  r.ok = tags(content, 0, content.size(), r.tags, 0);
  return r;
}

// XORs byte i with key[i % 32] plus, at every position divisible by four, the challenge's low
// byte; the sum wraps at 256. The other three positions in each group of four use the key alone.
// Output stops at the first zero byte, so padding is dropped.
std::string Unscramble(const Bytes& block, std::uint32_t challenge) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(challenge & 0xFF), 0, 0, 0};
  std::string password;
  for (std::size_t i = 0; i < block.size(); ++i) {
    auto c = static_cast<char>(block[i] ^ static_cast<std::uint8_t>(b[i % 4] + static_cast<std::uint8_t>(key[i % 32])));
    if (c == 0) break;
    password.push_back(c);
  }
  return password;
}

Bytes ReplyBuilder::put16(std::uint16_t v) const {
  return big_ ? Bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}
              : Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
// Byte i, counted from the least significant, goes to index i, or to index 3 - i in big-endian
// mode.
Bytes ReplyBuilder::put32(std::uint32_t v) const {
  Bytes out(4);
  for (int i = 0; i < 4; ++i) out[big_ ? 3 - i : i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}
// Appends one item: an id varint, a length varint, then the content. Returns *this so calls can be
// chained.
ReplyBuilder& ReplyBuilder::raw(std::uint32_t id, const Bytes& content) {
  varint(out_, id);
  varint(out_, static_cast<std::uint32_t>(content.size()));
  out_.insert(out_.end(), content.begin(), content.end());
  return *this;
}
ReplyBuilder& ReplyBuilder::u16(std::uint32_t id, std::uint16_t v) { return raw(id, put16(v)); }
ReplyBuilder& ReplyBuilder::u32(std::uint32_t id, std::uint32_t v) { return raw(id, put32(v)); }
// Nests another builder's finished items as the content of one item.
ReplyBuilder& ReplyBuilder::container(std::uint32_t id, const ReplyBuilder& inner) { return raw(id, inner.bytes()); }

// Writes the same 20-byte header that Decode reads: marker 0xCD55, header size 16, group, service,
// session, content size, two zero words, then the items.
Bytes ReplyBuilder::frame(std::uint16_t group, std::uint16_t service, std::uint32_t session) const {
  Bytes f;
  auto add = [&f](const Bytes& b) { f.insert(f.end(), b.begin(), b.end()); };
  add(put16(0xCD55));
  add(put16(16));
  add(put16(group));
  add(put16(service));
  add(put32(session));
  add(put32(static_cast<std::uint32_t>(out_.size())));
  add(put16(0));
  add(put16(0));
  add(out_);
  return f;
}

bool ControllerDouble::Handle(const Bytes& request, Bytes& reply) {
  frames.push_back(request);
  Request r = Decode(request, model.bigEndian);
  requests.push_back(r);
  // Frames that stop here have already been recorded in frames and requests. Returning false means
  // no reply is sent.
  if (faults.noReply || !r.ok || r.protocol != 0xCD55) return false;
  std::uint16_t group = r.group, service = r.service;
  Bytes body;
  ReplyBuilder empty(model.bigEndian);
  if (group == 1 && service == 1) body = Identification(r);
  else if (group == 1 && service == 2) body = Login(r);
  else if (group == 1 && service == 3) body = Logout(r);
  else if (group == 9 && service == 7) {
    body = ProjectIds(r);
    Bytes roots = RootNodes();
    body.insert(body.end(), roots.begin(), roots.end());
  }
  else if (group == 9 && (service <= 4 || service == 11)) body = VarListService(r);
  else if (group == 9) body = SymbolService(r);
  else if (group == 8) body = FileService(r);
  else if (group == 2) body = AppService(r);
  else if (group == 1 && (service == 5 || service == 9)) body = DeviceService(r);
  else if (group == 6) body = SettingService(r);
  else return false;
  // Has no items, so the header it writes carries a content size of zero until offset 12 is
  // patched below.
  ReplyBuilder framed(model.bigEndian);
  // wrongGroup raises the group before the reply bit is set, so group 1 is answered as 0x82
  // instead of 0x81.
  std::uint16_t replyGroup = static_cast<std::uint16_t>((faults.wrongGroup ? group + 1 : group) | 0x80);
  std::uint16_t replyService = static_cast<std::uint16_t>(faults.wrongService ? service + 1 : service);
  reply = framed.frame(replyGroup, replyService, r.session);
  reply.insert(reply.end(), body.begin(), body.end());
  std::uint32_t size = static_cast<std::uint32_t>(body.size());
  Bytes sizeBytes = framed.put32(size);
  std::memcpy(reply.data() + 12, sizeBytes.data(), 4);
  // mangle runs last and sees the complete frame, including the patched size.
  if (faults.mangle) faults.mangle(reply);
  return true;
}

// Item 1 holds target type, id and version as three 32-bit words. Item 9 holds a 16-bit length
// followed by the serial bytes. Item 10 is sent only when addresses exist, as a count followed by
// address and mask pairs.
Bytes ControllerDouble::Identification(const Request&) const {
  const Identity& i = model.identity;
  ReplyBuilder b(model.bigEndian);
  Bytes target = b.put32(i.targetType);
  for (std::uint32_t v : {i.targetId, i.version}) {
    Bytes w = b.put32(v);
    target.insert(target.end(), w.begin(), w.end());
  }
  b.raw(1, target);
  // Writes a 32-bit byte count that includes a two-byte terminator, then UTF-16 low byte first,
  // whatever the model's byte order. For example, "AB" gives count 6, then 'A' 0 'B' 0 0 0.
  auto text = [&b](std::uint32_t id, const std::u16string& s) {
    Bytes content = b.put32(static_cast<std::uint32_t>(2 * (s.size() + 1)));
    for (char16_t c : s) content.insert(content.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
    content.insert(content.end(), {0, 0});
    b.raw(id, content);
  };
  text(2, i.deviceName);
  text(3, i.vendorName);
  text(4, i.nodeName);
  b.u32(6, i.rtsCoreVersion).u32(7, i.flags).u16(8, i.maxChannels);
  Bytes serial = b.put16(static_cast<std::uint16_t>(i.serial.size()));
  serial.insert(serial.end(), i.serial.begin(), i.serial.end());
  b.raw(9, serial);
  if (!i.addresses.empty()) {
    Bytes list = b.put16(static_cast<std::uint16_t>(i.addresses.size()));
    for (auto [address, mask] : i.addresses)
      for (std::uint32_t v : {address, mask}) {
        Bytes w = b.put32(v);
        list.insert(list.end(), w.begin(), w.end());
      }
    b.raw(10, list);
  }
  return b.bytes();
}

// Takes the challenge from top-level item 35, which must be exactly four bytes, and takes user
// item 16 and scrambled item 17 from container 129. Result 0 means accepted, 2 an unknown user,
// and 1 a wrong password or missing items.
Bytes ControllerDouble::Login(const Request& r) {
  ++logins;
  ReplyBuilder b(model.bigEndian);
  const Tag* challenge = r.find(35);
  const Tag* credentials = r.find(129);
  const Tag* user = credentials ? credentials->find(16) : nullptr;
  const Tag* scrambled = credentials ? credentials->find(17) : nullptr;
  std::uint16_t result = 1;
  // The last* fields change only when all items are present; otherwise item 35 echoes the previous
  // challenge.
  if (challenge && challenge->data.size() == 4 && user && scrambled) {
    lastChallenge = get32(challenge->data, 0, model.bigEndian);
    lastScrambled = scrambled->data;
    // The user name ends at the first zero byte or at the end of the item.
    lastUser = std::string(reinterpret_cast<const char*>(user->data.data()), strnlen(reinterpret_cast<const char*>(user->data.data()), user->data.size()));
    lastPassword = Unscramble(scrambled->data, lastChallenge);
    result = lastUser != model.user ? 2 : lastPassword != model.password ? 1 : 0;
  }
  // A negative loginResult keeps the computed result.
  if (faults.loginResult >= 0) result = static_cast<std::uint16_t>(faults.loginResult);
  b.u32(34, 1);
  b.u32(35, lastChallenge);
  ReplyBuilder inner(model.bigEndian);
  if (!faults.omitLoginResult) inner.u16(32, result);
  // The session is sent only when the result is 0; otherwise it is 0.
  if (!faults.omitSession) inner.u32(33, result == 0 ? model.session : 0);
  // loginTagsLoose puts items 32 and 33 at the top level instead of inside container 130.
  if (faults.loginTagsLoose) {
    if (!faults.omitLoginResult) b.u16(32, result);
    if (!faults.omitSession) b.u32(33, result == 0 ? model.session : 0);
  } else {
    b.container(130, inner);
  }
  return b.bytes();
}

Bytes ControllerDouble::Logout(const Request&) {
  ++logouts;
  ReplyBuilder b(model.bigEndian);
  b.u16(0, model.logoutResult);
  return b.bytes();
}

Bytes ControllerDouble::ProjectIds(const Request&) const {
  ReplyBuilder b(model.bigEndian);
  // Items 20 and 58 are optional, so the body can be empty.
  if (model.projectResult != 0) b.u16(20, static_cast<std::uint16_t>(model.projectResult));
  if (model.sendProjectId) b.u32(58, model.projectId);
  return b.bytes();
}

namespace {
// A null tag gives an empty string. Otherwise the text stops at the first zero byte.
std::string text_of(const Tag* t) {
  if (t == nullptr) return {};
  const char* c = reinterpret_cast<const char*>(t->data.data());
  return std::string(c, strnlen(c, t->data.size()));
}
}  // namespace

// Transfers are kept in transfers_, keyed by handle. handle_of reads the first 32 bits of an item
// and gives 0 when the item is absent or too short.
Bytes ControllerDouble::FileService(const Request& r) {
  bool big = model.bigEndian;
  ReplyBuilder b(big);
  FileStore& s = store;
  auto handle_of = [&](const Tag* t) { return t && t->data.size() >= 4 ? get32(t->data, 0, big) : 0u; };
  switch (r.service) {
    case 2: {  // begin download
      const Tag* crcSize = r.find(2);
      ReplyBuilder c(big);
      // With noHandle, handle 0 is returned and no transfer is recorded. Reply item 2 echoes the
      // second word of the request's item 2.
      std::uint32_t h = s.noHandle ? 0 : s.nextHandle++;
      if (h) transfers_[h] = Transfer{text_of(r.find(1)), {}, 0, false};
      c.u32(1, 0);
      Bytes two = b.put32(0);
      Bytes size = b.put32(crcSize && crcSize->data.size() >= 8 ? get32(crcSize->data, 4, big) : 0);
      two.insert(two.end(), size.begin(), size.end());
      c.raw(2, two).u32(3, h).u16(8, s.beginResult);
      b.container(132, c);
      break;
    }
    case 4: {  // download data
      const Tag* len = r.find(6);
      const Tag* data = r.find(5);
      std::uint32_t n = len && len->data.size() >= 4 ? get32(len->data, 0, big) : 0;
      auto it = transfers_.find(handle_of(data));
      // The data item must begin with the four-byte handle, followed by at least n bytes.
      // Otherwise the reply is result 1 and nothing is stored.
      if (it == transfers_.end() || data->data.size() < 4 + std::size_t{n}) {
        b.u16(5, 1);
        break;
      }
      it->second.data.insert(it->second.data.end(), data->data.begin() + 4, data->data.begin() + 4 + n);
      b.u16(5, s.pieceResult);
      break;
    }
    case 5: {  // begin upload
      std::string name = text_of(r.find(1));
      ReplyBuilder c(big);
      auto file = s.files.find(name);
      std::uint32_t h = 0;
      std::uint16_t result = s.beginResult;
      // A missing file gives result 1 with handle 0 and size 0.
      if (file == s.files.end()) result = 1;
      else if (!s.noHandle) transfers_[h = s.nextHandle++] = Transfer{name, file->second, 0, true};
      std::uint32_t size = file == s.files.end() ? 0 : static_cast<std::uint32_t>(file->second.size());
      Bytes two = b.put32(0);
      Bytes sz = b.put32(size);
      two.insert(two.end(), sz.begin(), sz.end());
      c.u32(1, 0).raw(2, two).u32(3, h).u16(8, result);
      b.container(132, c);
      break;
    }
    case 7: {  // upload data
      auto it = transfers_.find(handle_of(r.find(5)));
      if (it == transfers_.end()) {
        b.u16(8, 1);
        break;
      }
      Transfer& t = it->second;
      // Each piece is the smaller of uploadPiece and the bytes left. A 10-byte file with
      // uploadPiece 4 gives 4, 4 and 2, and only the last is marked as last.
      std::size_t n = s.endlessEmptyPieces ? 0 : std::min(s.uploadPiece, t.data.size() - t.position);
      Bytes piece(t.data.begin() + static_cast<long>(t.position), t.data.begin() + static_cast<long>(t.position + n));
      if (s.oversizePiece) piece.resize(piece.size() + 1, 'X');
      t.position += n;
      // The last piece goes in item 7 instead of 5. endlessEmptyPieces sends empty pieces that are
      // never last.
      bool last = !s.endlessEmptyPieces && (t.position == t.data.size() || s.lastPieceEarly);
      b.u32(6, static_cast<std::uint32_t>(piece.size()));
      b.raw(last ? 7 : 5, piece);
      b.u16(8, s.pieceResult);
      break;
    }
    case 8:
    case 9: {  // end or abort
      const Tag* t = r.find(7);
      auto it = transfers_.find(handle_of(t));
      if (it != transfers_.end()) {
        // Only a committed download with endResult 0 is stored, replacing any file of the same
        // name. Commits and aborts are counted even when the handle is unknown.
        if (r.service == 8 && !it->second.upload && s.endResult == 0) s.files[it->second.name] = it->second.data;
        transfers_.erase(it);
      }
      ++(r.service == 8 ? commits : aborts);
      b.u16(7, r.service == 8 ? s.endResult : 0);
      break;
    }
    case 12: {  // list a folder
      // Item 11 starts a listing of that folder from the beginning. Item 12 continues the current
      // listing. A request with neither restarts at the folder with an empty name.
      if (const Tag* dir = r.find(11)) {
        listingFolder_ = text_of(dir);
        listingPosition_ = 0;
      } else if (!r.find(12)) {
        listingFolder_.clear();
        listingPosition_ = 0;
      }
      ReplyBuilder list(big);
      const auto& entries = s.folders[listingFolder_];
      // endlessContinuation returns no entries. A listingPage of 0 returns all remaining entries;
      // otherwise up to listingPage more are returned.
      std::size_t end = s.endlessContinuation ? listingPosition_
                        : s.listingPage == 0 ? entries.size()
                                             : std::min(entries.size(), listingPosition_ + s.listingPage);
      for (; listingPosition_ < end; ++listingPosition_) {
        const auto& [name, folder] = entries[listingPosition_];
        ReplyBuilder e(big);
        Bytes text(name.begin(), name.end());
        // Pads the name with zeros to the next multiple of four, with at least one zero: 3
        // characters become 4 bytes, 4 or 5 become 8.
        text.resize((text.size() + 4) & ~std::size_t{3}, 0);
        e.raw(14, text);
        Bytes five;
        // The fifth word is 2 for a folder and 0 otherwise.
        for (std::uint32_t v : {0u, 0u, 0u, 0u, folder ? 2u : 0u}) {
          Bytes w = b.put32(v);
          five.insert(five.end(), w.begin(), w.end());
        }
        e.raw(15, five);
        list.container(144, e);
      }
      bool more = s.endlessContinuation || listingPosition_ < entries.size();
      b.container(141, list);
      // Result 27 means more entries remain, and item 31 holds the position plus one; after 3 of 5
      // entries it holds 4.
      b.u16(8, more ? 27 : s.singleResult);
      if (more) b.u32(31, static_cast<std::uint32_t>(listingPosition_ + 1));
      break;
    }
    case 14: case 15: case 16: case 17: case 18:
      b.u16(8, s.singleResult);
      break;
    default:
      // An unknown service gives an empty body, which Handle still frames and sends.
      return {};
  }
  return b.bytes();
}

}  // namespace plcdouble
