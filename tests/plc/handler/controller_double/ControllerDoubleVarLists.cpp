// The double's variable lists (group 9): definition by name, reads in pages, split values and
// changed values, writes in chunks, removal and deletion.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "ControllerDouble.h"

namespace plcdouble {
namespace {
// Reads `n` bytes at `at`; bytes past the end count as zero instead of voiding the number.
// Example: 2 bytes left, read as 4 little-endian, give just their low 16 bits.
std::uint32_t get(const Bytes& d, std::size_t at, std::size_t n, bool big) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n && at + i < d.size(); ++i)
    v |= static_cast<std::uint32_t>(d[at + i]) << (big ? 8 * (n - 1 - i) : 8 * i);
  return v;
}
}  // namespace

Bytes ControllerDouble::VarListService(const Request& r) {
  const bool big = model.bigEndian;
  VarLists& s = varlists;
  ReplyBuilder b(big);
  const Tag* listTag = r.find(16);
  // The list comes from tag 16; without that tag the id is 0.
  std::uint32_t id = listTag ? get(listTag->data, 0, 4, big) : 0;
  switch (r.service) {
    case 1: {  // define or extend
      // Without tag 16 a new list is made under the next id (counting from 1) and its flags are
      // fixed. With tag 16 the list is extended, or created under that id if it is new, and its
      // stored flags stay as they were.
      if (!listTag) id = s.nextList++;
      VarLists::List& list = s.lists[id];
      // The flags are 0x10048, plus 0x10 when extensible, plus `extraFlags`, plus the request's
      // tag 19 masked with 0x387. The reply always reports them.
      std::uint32_t flags = 0x10048 | (s.extensible ? 0x10 : 0) | s.extraFlags;
      if (const Tag* f = r.find(19)) flags |= get(f->data, 0, 4, big) & 0x387;
      if (!listTag) list.flags = flags;
      b.u32(16, id).u32(19, flags);
      // The list already exists at this point, but `endlessMore` defines nothing in it and answers
      // "more".
      if (s.endlessMore) return b.u16(20, 27).bytes();
      std::size_t answered = 0;
      bool more = false;
      std::uint32_t iface = 0;
      bool known = false;  // the interface's identity is the one handed out with the root nodes
      for (const Tag& t : r.tags) {
        // Tag 56 sets the interface for the address tags that follow it. The interface is known
        // only when 20 or more bytes carry the 16-byte pattern that `RootNodes` sends, and a later
        // tag 56 replaces an earlier one.
        if (t.id == 56) {
          iface = get(t.data, 0, 4, big);
          known = t.data.size() >= 20;
          for (std::size_t i = 0; known && i < 16; ++i) known = t.data[4 + i] == static_cast<std::uint8_t>(iface + i);
          continue;
        }
        if (t.id != 25 && t.id != 65) continue;
        // Once `answerPage` variables are answered, the loop stops and answers "more". The
        // remaining names have to be sent again in a request that extends the list.
        if (s.answerPage && answered == s.answerPage) {
          more = true;
          break;
        }
        std::string name;
        if (t.id == 25) {
          std::size_t n = get(t.data, 0, 2, big);
          // The 2-byte length counts the zero, so the text is length minus 1 bytes long; a length
          // of 0 gives an empty name.
          name.assign(reinterpret_cast<const char*>(t.data.data() + 2), n ? n - 1 : 0);
        } else {
          auto at = s.byAddress.find({iface, get(t.data, 0, 4, big), get(t.data, 4, 4, big)});
          // A definition by address (interface, base, offset) is accepted only under a known
          // interface, and only when the size word at byte 8 equals the variable's value size.
          // Otherwise the name stays empty and the variable counts as not found.
          if (known && at != s.byAddress.end() && get(t.data, 8, 4, big) == s.vars[at->second].value.size())
            name = at->second;
        }
        ++answered;
        auto v = s.vars.find(name);
        // Unknown variables answer tag 28 with 1, and refused ones answer it with their `refuse`
        // code. Both count towards `answerPage` but get no handle.
        if (v == s.vars.end() || v->second.refuse) {
          b.u16(28, v == s.vars.end() ? 1 : v->second.refuse);
          continue;
        }
        // Handles count up from `nextHandle` and are unique across all lists. `lastRead` is kept
        // index for index with `vars` and starts empty, so the first read of changed values sends
        // every value. Each tag 27 holds the type class, the size (`announcedSize` when it is 0 or
        // more) and the handle.
        std::uint32_t handle = s.nextHandle++;
        list.vars.emplace_back(handle, name);
        list.lastRead.emplace_back();
        std::uint32_t size = v->second.announcedSize >= 0 ? static_cast<std::uint32_t>(v->second.announcedSize)
                                                           : static_cast<std::uint32_t>(v->second.value.size());
        Bytes info = b.put32(v->second.typeClass);
        for (std::uint32_t w : {size, handle}) {
          Bytes x = b.put32(w);
          info.insert(info.end(), x.begin(), x.end());
        }
        b.raw(27, info);
      }
      // `extraAnswers` adds a zeroed 12-byte tag 27 that belongs to no variable in the list.
      if (s.extraAnswers) b.raw(27, Bytes(12, 0));
      b.u16(20, more ? 27 : 0);
      return b.bytes();
    }
    case 2:
      // Deletions are counted even for unknown lists, which answer 1.
      ++s.deletes;
      b.u16(20, s.lists.erase(id) ? 0 : 1);
      return b.bytes();
    case 3: {  // read
      auto it = s.lists.find(id);
      if (it == s.lists.end()) return b.u16(20, 20).bytes();
      VarLists::List& list = it->second;
      if (s.endlessMore) return b.u16(20, 27).bytes();
      if (s.readResult) return b.u16(20, s.readResult).bytes();
      std::uint32_t flags = list.flags;
      // Flags in the request's tag 19 replace the list's stored flags for this read only.
      if (const Tag* f = r.find(19)) flags = get(f->data, 0, 4, big);
      // Tags 31 are read in request order, each answered with tag 29 (quality, then value). An
      // unknown handle ends the reply with 16, after the values already built. `readPage` ends it
      // with 27 after that many values.
      if (flags & 0x20) {  // the variables of these handles, in their order
        std::size_t sent = 0;
        for (const Tag& t : r.tags) {
          if (t.id != 31) continue;
          if (s.readPage && sent == s.readPage) return b.u16(20, 27).bytes();
          std::uint32_t handle = get(t.data, 0, 4, big);
          std::size_t i = 0;
          while (i < list.vars.size() && list.vars[i].first != handle) ++i;
          if (i == list.vars.size()) return b.u16(20, 16).bytes();
          const Bytes& value = s.vars[list.vars[i].second].value;
          Bytes content = b.put32(s.quality);
          content.insert(content.end(), value.begin(), value.end());
          b.raw(29, content);
          list.lastRead[i] = value;
          ++sent;
        }
        return b.u16(20, 0).bytes();
      }
      std::size_t start = 0, offset = 0;
      // Otherwise the read starts at the handle in tag 37, where an unknown handle starts past the
      // end and sends nothing. The offset in tag 69 applies to the first value read.
      if (const Tag* h = r.find(37)) {
        std::uint32_t handle = get(h->data, 0, 4, big);
        while (start < list.vars.size() && list.vars[start].first != handle) ++start;
      }
      if (const Tag* o = r.find(69)) offset = get(o->data, 0, 4, big);
      std::size_t sent = 0;
      for (std::size_t i = start; i < list.vars.size(); ++i) {
        if (s.readPage && sent == s.readPage) return b.u16(20, 27).bytes();
        const Bytes& value = s.vars[list.vars[i].second].value;
        // With flag 0x4 only values changed since the last read are sent, each after its handle in
        // tag 31. Skipped values do not count towards `readPage`.
        if ((flags & 0x4) && value == list.lastRead[i]) continue;
        if (flags & 0x4) b.u32(31, list.vars[i].first);
        Bytes content = b.put32(s.quality);
        // Values longer than `splitAbove` go out `splitPiece` bytes at a time: tag 70 gives the
        // piece size, then tag 29 carries the quality and the piece. An unfinished value ends the
        // reply with 27. Example: 10 bytes, `splitPiece` 4, offsets 0, 4 and 8 give pieces of 4, 4
        // and 2. `lastRead` is updated only after the last piece.
        if (s.splitAbove && value.size() > s.splitAbove) {
          std::size_t n = std::min(s.splitPiece, value.size() - offset);
          b.u32(70, static_cast<std::uint32_t>(n));
          content.insert(content.end(), value.begin() + static_cast<long>(offset),
                         value.begin() + static_cast<long>(offset + n));
          b.raw(29, content);
          offset += n;
          if (offset < value.size()) return b.u16(20, 27).bytes();
        } else {
          content.insert(content.end(), value.begin(), value.end());
          b.raw(29, content);
        }
        offset = 0;
        list.lastRead[i] = value;
        ++sent;
      }
      b.u16(20, 0);
      return b.bytes();
    }
    case 4: {  // write
      if (!listTag) return WriteByName(r);
      auto it = s.lists.find(id);
      if (it == s.lists.end()) return b.u16(20, 20).bytes();
      VarLists::List& list = it->second;
      // The handle in tag 31 picks the first variable written. An unknown handle writes nothing
      // and still answers `writeResult`.
      std::uint32_t handle = get(r.find(31) ? r.find(31)->data : Bytes{}, 0, 4, big);
      std::size_t i = 0;
      while (i < list.vars.size() && list.vars[i].first != handle) ++i;
      std::size_t offset = 0;
      bool chunk = false;
      std::uint32_t taken = 0;
      for (const Tag& t : r.tags) {
        if (t.id == 69) {
          offset = get(t.data, 0, 4, big);
          chunk = true;
        }
        // Each tag 30 holds a 4-byte length and then the bytes. Without tag 69, each tag 30 writes
        // the next variable in list order. After tag 69 the writes go to the same variable at the
        // given offset, and tag 70 reports what the last chunk took. Bytes past the value or past
        // the tag are dropped.
        if (t.id != 30 || i >= list.vars.size()) continue;
        std::uint32_t n = get(t.data, 0, 4, big);
        if (chunk && s.takeLessTimes > 0) {
          --s.takeLessTimes;
          n = n > s.takeLess ? n - s.takeLess : 0;
        }
        Bytes& value = s.vars[list.vars[i].second].value;
        for (std::uint32_t k = 0; k < n && offset + k < value.size() && 4 + k < t.data.size(); ++k)
          value[offset + k] = t.data[4 + k];
        taken = n;
        if (!chunk) ++i;
        offset = 0;
      }
      if (chunk) b.u32(70, taken);
      b.u16(20, s.writeResult);
      return b.bytes();
    }
    case 11: {  // remove
      // A set `removeResult` answers with tag 65407 and removes nothing. Unknown handles are
      // ignored, and `lastRead` is erased in step with `vars`.
      if (s.removeResult) return b.u16(65407, s.removeResult).bytes();
      auto it = s.lists.find(id);
      if (it == s.lists.end()) return b.u16(20, 20).bytes();
      for (const Tag& t : r.tags) {
        if (t.id != 31) continue;
        std::uint32_t handle = get(t.data, 0, 4, big);
        auto& vars = it->second.vars;
        for (std::size_t i = 0; i < vars.size(); ++i)
          if (vars[i].first == handle) {
            vars.erase(vars.begin() + static_cast<long>(i));
            it->second.lastRead.erase(it->second.lastRead.begin() + static_cast<long>(i));
            break;
          }
      }
      return b.u16(20, 0).bytes();
    }
    default:
      return b.u16(65407, 770).bytes();
  }
}

Bytes ControllerDouble::WriteByName(const Request& r) {
  const bool big = model.bigEndian;
  VarLists& s = varlists;
  ReplyBuilder b(big);
  // Flag 0x1000 in tag 19 asks for address information for each name written.
  const bool recall = r.find(19) && (get(r.find(19)->data, 0, 4, big) & 0x1000);
  std::string name;
  bool byName = false, chunk = false;
  std::size_t offset = 0;
  for (const Tag& t : r.tags) {
    // Tag 33 names a variable by text. Tag 38 names it by address information handed out earlier,
    // and bytes that were never handed out give an empty name. Either tag ends chunk mode and
    // resets the offset; tag 69 then turns the following tags 30 into chunks.
    if (t.id == 33 || t.id == 38) {
      byName = t.id == 33;
      name = byName ? std::string(reinterpret_cast<const char*>(t.data.data()), strnlen(reinterpret_cast<const char*>(t.data.data()), t.data.size()))
                    : (s.addressNames.count(t.data) ? s.addressNames[t.data] : std::string());
      chunk = false;
      offset = 0;
    } else if (t.id == 69) {
      offset = get(t.data, 0, 4, big);
      chunk = true;
    } else if (t.id == 30) {
      std::uint32_t n = get(t.data, 0, 4, big);
      // Names are found without regard to case, as the controller's symbols are.
      auto v = std::find_if(s.vars.begin(), s.vars.end(),
                            [&](const auto& e) { return strcasecmp(e.first.c_str(), name.c_str()) == 0; });
      std::uint16_t code = 0;
      // Each tag 30 gets a code: 1 for an unknown name, 15 when a whole write's length differs
      // from the value's size, 0 otherwise.
      if (v == s.vars.end()) {
        code = 1;
      } else if (!chunk && n != v->second.value.size()) {
        code = 15;
      } else {
        if (chunk && s.takeLessTimes > 0) {
          --s.takeLessTimes;
          n = n > s.takeLess ? n - s.takeLess : 0;
        }
        for (std::uint32_t k = 0; k < n && offset + k < v->second.value.size() && 4 + k < t.data.size(); ++k)
          v->second.value[offset + k] = t.data[4 + k];
        if (chunk) b.u32(70, n);
      }
      // Address information is made once per name. It is 0xADD00000 plus the number of names known
      // so far (so the first is 0xADD00001), then the value size, then `addressInfoPad` bytes of
      // 0xAD. Exactly these bytes map back to the name in a later tag 38.
      if (recall && byName && code == 0) {
        Bytes& info = s.addressInfo[name];
        if (info.empty()) {
          info = b.put32(0xADD00000u + static_cast<std::uint32_t>(s.addressInfo.size()));
          Bytes size = b.put32(static_cast<std::uint32_t>(v->second.value.size()));
          info.insert(info.end(), size.begin(), size.end());
          info.resize(info.size() + s.addressInfoPad, 0xAD);
          s.addressNames[info] = name;
        }
        b.raw(38, info);
      }
      // `withholdAnswers` drops only the per-name code; the final `writeResult` is still sent.
      if (!s.withholdAnswers) b.u16(32, code);
    }
  }
  b.u16(20, s.writeResult);
  return b.bytes();
}

}  // namespace plcdouble
