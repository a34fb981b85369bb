/*
 * Turns symbol-table entries into variable lists whose read and write requests are pre-split into
 * blocks that each fit the channel's buffer size. It then sends those blocks and decodes their
 * replies one at a time. SymDefineByNames resolves names to indexes, adding descriptors for %
 * direct addresses, and SymDefineByIndexes builds the addresses and both block sets. Reads run
 * SymSendRead then SymUpdateRead for each block, advancing readBlock. Writes run SymFillWrite
 * first, then SymSendWrite and SymUpdateWrite for each block. The record's activeRead and
 * activeWrite mark the list in flight and are cleared on any error or after the last block.
 */
#include "plc/arti/SymVarList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "plc/arti/ARTIDrvBase.h"
#include "plc/arti/ARTIFraming.h"
#include "plc/arti/ARTIInterface.h"
#include "plc/runtime/SysSem/SysSem.h"

SymVarList::SymVarList(SymChannelRecord* owner) : record(owner) { sem = SysSemCreate(nullptr); }

// Frees the per-variable buffers that build_read calloc'd, then the semaphore created in the
// constructor.
SymVarList::~SymVarList() {
  for (RTS_UI8* v : values) std::free(v);
  SysSemDelete(sem);
}

namespace {
// Stores the code as the channel's error and returns it, so callers can write return fail(...).
RTS_I32 fail(const SymChannelRecord* record, RTS_I32 code) {
  SymSetError(record->channel, code);
  return code;
}

// A variable-list block: the service, the entry count, the entries, the project id.
struct BlockWriter : ArtiWriter {
  // The block header is 6 bytes: the 2-byte service and a 4-byte entry-count placeholder. This is
  // why the block builders start their counters at 6.
  void start(RTS_UI16 service) {
    b.clear();
    b.push_back(RTS_UI8(service));  // the service number goes in host order
    b.push_back(RTS_UI8(service >> 8));
    u32(0);
  }
  // Appends the 4-byte project id, which is the +4 reserved in every size check, and patches the
  // real entry count at offset 2 in channel byte order.
  void finish(RTS_UI32 entries, RTS_UI32 project) {
    u32(project);
    ArtiPut32(b.data() + 2, entries, motorola);
  }
};

// Rounds down to whole swap elements so a split piece never cuts an element. For example, n=13
// with swap 4 gives 12, and n<=0 gives 0.
RTS_UI32 round_to(RTS_I64 n, RTS_UI8 swap) {
  if (n <= 0) return 0;
  RTS_UI32 s = swap > 1 ? swap : 1;
  return RTS_UI32(n) / s * s;
}

SymVarAddress address_of(const SymARTISymbolDesc& d) {
  SymVarAddress a;
  // Matches descriptors made by SymDefineByNames for % names. If parsing fails, the address falls
  // back to area 0 and offset 0 with the descriptor's size.
  if (d.pszName && d.pszName[0] == '%' && d.ulTypeId == 0xFFFFFFFFu) {
    if (!SymParseDirectAddress(d.pszName, &a)) a = {0, 0, d.ulSize, 0};
    a.swap = d.bySwapSize;
    return a;
  }
  return {d.usArea, d.ulOffset, d.ulSize, d.bySwapSize};
}

void swap_elements(RTS_UI8* p, RTS_UI32 n, RTS_UI8 swap) {
  // Reverses each swap-sized group in place. A trailing partial group is left as is, so n=6 with
  // swap 4 reverses only bytes 0..3. Swap 0 or 1 does nothing.
  for (RTS_UI32 i = 0; swap > 1 && i + swap <= n; i += swap) std::reverse(p + i, p + i + swap);
}

// Splits the variables into blocks of at most `limit` bytes. `head` is what an entry costs
// besides its data in the block being built, `single` whether a split is refused.
RTS_I32 build_read(SymVarList* l, RTS_UI32 consistent) {
  const RTS_UI32 B = l->record->bufferSize;
  BlockWriter w{{{}, l->record->motorola != 0}};
  // req counts request bytes, which are the header plus 10 per entry (area, offset, size). ans
  // counts expected answer bytes, which are the header plus one flag byte and the data per entry.
  RTS_UI32 req = 6, ans = 6, entries = 0;
  std::vector<SymVarEntry> map;
  // Saves the block with its entry map and expected answer size, then starts an empty block.
  auto close = [&] {
    w.finish(entries, l->record->projectId());
    l->readBlocks.push_back(w.b);
    l->readEntries.push_back(map);
    l->expected.push_back(ans);
    w.start(SYM_SVC_READ);
    req = ans = 6;
    entries = 0;
    map.clear();
  };
  w.start(SYM_SVC_READ);
  for (RTS_UI32 v = 0; v < l->addresses.size(); ++v) {
    const SymVarAddress& a = l->addresses[v];
    const RTS_UI32 s = a.data();
    RTS_UI32 placed = 0;
    while (placed < s) {
      // The request must still have room for one more 10-byte entry plus the project id.
      if (req + 10 + 4 > B) {
        if (consistent) return SYMARTI_READ_SPLIT;
        close();
      }
      RTS_UI32 piece = s - placed;
      // A value too big even for an empty answer block is cut to what the current answer still
      // holds. For example, B=100, ans=6 and swap 4 give 100-6-1-4=89, rounded to 88.
      if (6 + 1 + RTS_UI64(piece) + 4 > B) {
        if (consistent) return SYMARTI_READ_SPLIT;
        piece = round_to(RTS_I64(B) - ans - 1 - 4, a.swap);
      }
      if (piece > 0 && ans + 1 + RTS_UI64(piece) + 4 <= B) {
        w.u16(a.area);
        w.u32(a.offset + placed);
        // Bit addresses have size 0 and send 0 as the entry size.
        w.u32(a.size ? piece : 0);
        req += 10;
        ans += piece + 1;
        map.push_back({v, placed, piece, 0});
        ++entries;
        placed += piece;
        // A partly placed value closes the block, so its remainder starts a fresh one.
        if (placed < s) close();
      } else {
        if (consistent || entries == 0) return SYMARTI_READ_SPLIT;  // not even an empty block takes it
        close();
      }
    }
    // Five leading bytes hold the reply word and the validity flag. The data follows, zeroed.
    auto* record = static_cast<RTS_UI8*>(std::calloc(RTS_SIZE(s) + 5, 1));
    if (record == nullptr) return ARTI_ERR_MEMORY;
    l->values.push_back(record);
  }
  if (entries) close();
  // A single receive buffer sized for the largest expected answer serves every block.
  l->receive.assign(*std::max_element(l->expected.begin(), l->expected.end()), 0);
  return 0;
}

RTS_I32 build_write(SymVarList* l, RTS_UI32 consistent) {
  const RTS_UI32 B = l->record->bufferSize;
  BlockWriter w{{{}, l->record->motorola != 0}};
  RTS_UI32 entries = 0;
  std::vector<SymVarEntry> map;
  auto close = [&] {
    w.finish(entries, l->record->projectId());
    l->writeBlocks.push_back(w.b);
    l->writeEntries.push_back(map);
    w.start(SYM_SVC_WRITE);
    entries = 0;
    map.clear();
  };
  w.start(SYM_SVC_WRITE);
  for (RTS_UI32 v = 0; v < l->addresses.size(); ++v) {
    const SymVarAddress& a = l->addresses[v];
    // Caller-reduced sizes from SymDefineByIndexes replace the full variable size.
    const RTS_UI32 s = l->reduced.empty() ? a.data() : l->reduced[v];
    RTS_UI32 placed = 0;
    while (placed < s) {
      RTS_UI32 piece = s - placed;
      // The terms are entry header, block header, data and project id. A piece that cannot fit an
      // empty block is cut to the room left in the current one.
      if (10 + 6 + RTS_UI64(piece) + 4 > B) {
        if (consistent) return SYMARTI_WRITE_TOO_BIG;
        piece = round_to(RTS_I64(B) - RTS_I64(w.b.size()) - 10 - 4, a.swap);
      }
      // If the piece does not fit, the block is closed and the same piece is retried in a new
      // block. If even an empty block cannot take it, the call fails.
      if (piece == 0 || w.b.size() + 10 + piece + 4 > B) {
        if (consistent && entries) return SYMARTI_WRITE_SPLIT;
        if (entries == 0) return SYMARTI_WRITE_TOO_BIG;
        close();
        continue;
      }
      w.u16(a.area);
      w.u32(a.offset + placed);
      w.u32(a.size ? piece : 0);
      // at records where the piece's data starts in the block, so SymFillWrite can copy values in
      // later.
      map.push_back({v, placed, piece, RTS_UI32(w.b.size())});
      w.b.resize(w.b.size() + piece, 0);
      ++entries;
      placed += piece;
    }
  }
  if (entries) close();
  // A consistent write must fit into one block overall.
  if (consistent && l->writeBlocks.size() > 1) return SYMARTI_WRITE_SPLIT;
  return 0;
}

// Fetches the answer of the block just sent; the channel's error when there is none.
RTS_I32 fetch(RTS_I32 channel, std::vector<RTS_UI8>& into, RTS_I32* got) {
  // Only state 2 goes on to read the reply. State 3 takes the channel's first error, or
  // ARTI_ERR_COMM when that error is zero.
  switch (ARTIGetState(channel)) {
    case 2: break;
    case 3: {
      RTS_I32 pair[2] = {};
      ARTIGetError(channel, pair, 1);
      return pair[0] ? pair[0] : ARTI_ERR_COMM;
    }
    case 4: return ARTI_ERR_KIND;
    default: return ARTI_ERR_EMPTY;
  }
  RTS_I32 size = ARTIGetReplySize(channel);
  // A reply too short to hold the 2-byte result code is released unread.
  if (size < 2) {
    ARTIReleaseMessage(channel);
    return ARTI_ERR_SHORT;
  }
  // The buffer only grows, so later reads reuse it.
  if (into.size() < RTS_SIZE(size)) into.resize(RTS_SIZE(size));
  *got = ARTIGetMessage(channel, into.data(), size, 1);
  return *got < 0 ? *got : 0;
}

RTS_I32 check_project(SymbolTableMan& man, SymChannelRecord* record, RTS_UI32 timeout) {
  if (!record->identityCheck) return 0;
  switch (man.ProjectState(record->channel, timeout, record)) {
    case SYMARTI_SDD_NOPROJECT: return fail(record, SYMARTI_NO_PROJECT);
    case SYMARTI_SDD_CHANGED: return fail(record, SYMARTI_CHANGED);
    case SDD_UNCHANGED: return 0;
    // Any other project state yields the channel's stored error, or -1 when none is stored.
    default: return SymGetError(record->channel) ? SymGetError(record->channel) : -1;
  }
}

RTS_I32 send_block(SymChannelRecord* record, const std::vector<RTS_UI8>& block, RTS_UI32 sendMode, RTS_UI32 timeout) {
  // Keeps the low byte of sendMode and adds bit 0x10000 for Motorola channels.
  RTS_UI32 flags = (sendMode & 0xFF) | (record->motorola ? 0x10000u : 0u);
  RTS_I32 r = ARTISendData(record->channel, block.data(), RTS_I32(block.size()), flags, timeout);
  if (r < 0) SymSetError(record->channel, r);
  return r < 0 ? r : 0;
}
}  // namespace

// Accepts %<I|M|Q>[B|W|D|X]<digits>[.bit]. %MW3 gives area 0, offset 6, size 2 and swap 2. %IX2.5,
// or %I2.5 without the X, gives area 1 and bit offset 2*16+5=37 with size 0.
bool SymParseDirectAddress(const char* name, SymVarAddress* a) {
  if (name == nullptr || name[0] != '%') return false;
  const char* p = name + 1;
  RTS_UI16 area;
  switch (*p) {
    case 'I': area = 1; break;
    case 'M': area = 0; break;
    case 'Q': area = 2; break;
    default: return false;
  }
  ++p;
  RTS_UI32 width = 0;  // 0: a bit
  switch (*p) {
    case 'B': width = 1; ++p; break;
    case 'W': width = 2; ++p; break;
    case 'D': width = 4; ++p; break;
    case 'X': ++p; break;
    default: break;
  }
  if (*p < '0' || *p > '9') return false;
  RTS_UI64 n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + RTS_UI64(*p - '0');
    // Caps the number before multiplying by the width or by 16.
    if (n > 0xFFFFFFF) return false;
  }
  if (width) {
    if (*p) return false;
    *a = {area, RTS_UI32(n * width), width, RTS_UI8(width)};
    return true;
  }
  if (*p != '.' || p[1] < '0' || p[1] > '9') return false;
  char* end = nullptr;
  long bit = std::strtol(p + 1, &end, 10);
  if (*end || bit > 15) return false;
  *a = {area, RTS_UI32(n * 16 + RTS_UI64(bit)), 0, 0};
  return true;
}

RTS_I32 SymDefineByIndexes(SymChannelRecord* record, const RTS_UI32* indexes, RTS_UI32 count,
                           const SymARTISizePair* sizes, RTS_UI32 kinds, RTS_UI32 consistency, SymVarList** out) {
  *out = nullptr;
  if (indexes == nullptr) return fail(record, SYMARTI_ERR_ARGUMENT);
  RTS_I32 current = ARTIGetCommBufferSize(record->channel);
  // The block limit only shrinks toward the live buffer size, and a negative reply is ignored.
  if (current >= 0 && RTS_UI32(current) < record->bufferSize) record->bufferSize = RTS_UI32(current);
  auto list = std::make_unique<SymVarList>(record);
  for (RTS_UI32 i = 0; i < count; ++i) {
    // Returning here lets unique_ptr free the partly built list.
    if (indexes[i] >= record->symbols.symbols.size()) return fail(record, SYMARTI_ERR_ARGUMENT);
    list->indexes.push_back(indexes[i]);
    list->addresses.push_back(address_of(record->symbols.symbols[indexes[i]]));
  }
  if (sizes) {
    for (RTS_UI32 i = 0; i < count; ++i) {
      const SymVarAddress& a = list->addresses[i];
      RTS_UI32 s = sizes[i].ulSize;
      if (s == 0) return fail(record, SYMARTI_ERR_ARGUMENT);
      // For example, for an 8-byte symbol with swap 4, size 20 is clamped to 8, while size 6 fails
      // with SYMARTI_SWAP_SIZE.
      if (s > a.data()) s = a.data();
      else if (s < a.data() && a.swap > 1 && s % a.swap) return fail(record, SYMARTI_SWAP_SIZE);
      list->reduced.push_back(s);
    }
  }
  RTS_I32 r = 0;
  // Either build failing discards the whole list, so record->lists only holds complete lists.
  if (kinds & SYM_KIND_READ) r = build_read(list.get(), consistency & CF_READ_CONSISTENCE);
  if (r == 0 && (kinds & SYM_KIND_WRITE)) r = build_write(list.get(), consistency & CF_WRITE_CONSISTENCE);
  if (r) return fail(record, r);
  *out = list.release();
  record->lists.push_back(*out);
  return 0;
}

RTS_I32 SymDefineByNames(SymbolTableMan& man, SymChannelRecord* record, RTS_UI32 timeout, const char* const* names,
                         RTS_UI32 count, const SymARTISizePair* sizes, RTS_UI32 kinds, RTS_UI32 consistency,
                         SymVarList** out) {
  *out = nullptr;
  if (names == nullptr) return fail(record, SYMARTI_ERR_ARGUMENT);
  if (RTS_I32 r = check_project(man, record, timeout)) return r;
  std::vector<RTS_UI32> indexes;
  SymbolData& data = record->symbols;
  for (RTS_UI32 i = 0; i < count; ++i) {
    if (names[i] == nullptr) return fail(record, SYMARTI_ERR_ARGUMENT);
    RTS_SIZE found = FindSymbol(data, names[i]);
    // An unknown % name gets its own descriptor appended to the table, with the marker type id
    // that address_of recognises.
    if (found == data.symbols.size() && names[i][0] == '%') {
      // A direct address stands in the table through a descriptor of its own.
      SymARTISymbolDesc d{};
      d.pszName = data.keep(names[i]);
      d.ulTypeId = 0xFFFFFFFFu;
      SymVarAddress a;
      if (SymParseDirectAddress(names[i], &a) || std::strlen(names[i]) > 2) {
        const char* p = names[i] + 2;
        static const struct {
          char letter;
          const char* type;
          RTS_UI32 size;
        } kinds_of[] = {{'B', "BYTE", 1}, {'W', "WORD", 2}, {'D', "DWORD", 4}, {'X', "BOOL", 0}};
        bool areaOk = names[i][1] == 'I' || names[i][1] == 'M' || names[i][1] == 'Q';
        // The letter after the area picks the type and size. X gives BOOL with size 0, and names
        // without a letter keep the empty type set below.
        for (const auto& k : kinds_of)
          if (areaOk && *p == k.letter) {
            d.pszType = data.keep(k.type);
            d.ulSize = k.size;
            d.bySwapSize = RTS_UI8(k.size);
            d.szAccess[0] = 'b';
          }
      }
      if (d.pszType == nullptr) d.pszType = data.keep("");
      data.symbols.push_back(d);
      found = data.symbols.size() - 1;
    } else if (found == data.symbols.size()) {
      // The project is checked again, so a name missing because the project changed reports the
      // project error instead of SYMARTI_NOT_FOUND.
      if (RTS_I32 r = check_project(man, record, timeout)) return r;
      return fail(record, SYMARTI_NOT_FOUND);
    }
    indexes.push_back(RTS_UI32(found));
  }
  return SymDefineByIndexes(record, indexes.data(), count, sizes, kinds, consistency, out);
}

RTS_I32 SymSendRead(SymbolTableMan& man, SymVarList* l, RTS_UI32 sendMode, RTS_UI32 timeout) {
  SymChannelRecord* record = l->record;
  if (RTS_I32 r = check_project(man, record, timeout)) return r;
  // The list takes the channel's read slot only when it is free. Once readBlock is past the last
  // block, nothing is sent and 0 is returned.
  if (record->activeRead == nullptr) record->activeRead = l;
  if (l->readBlock >= l->readBlocks.size()) return 0;
  RTS_I32 r = send_block(record, l->readBlocks[l->readBlock], sendMode, timeout);
  if (r) record->activeRead = nullptr;
  return r;
}

RTS_I32 SymUpdateRead(SymVarList* l) {
  SymChannelRecord* record = l->record;
  if (l->readBlock >= l->readBlocks.size()) {
    record->activeRead = nullptr;
    return 0;
  }
  RTS_I32 got = 0;
  if (RTS_I32 r = fetch(record->channel, l->receive, &got)) {
    record->activeRead = nullptr;
    return fail(record, r);
  }
  const bool motorola = record->motorola != 0;
  RTS_UI16 code = ArtiGet16(l->receive.data(), motorola);
  if (code != 0) {
    record->activeRead = nullptr;
    return fail(record, code == SYM_REPLY_CHANGED ? SYMARTI_CHANGED : SYMARTI_BAD_READ);
  }
  // A reply whose size differs from the expected size marks every value in the block invalid.
  const bool complete = RTS_UI32(got) == l->expected[l->readBlock];
  const RTS_UI32 word = got >= 6 ? ArtiGet32(l->receive.data() + 2, motorola) : 0;
  RTS_I32 result = 0;
  SysSemEnter(l->sem);
  RTS_SIZE pos = 6;
  for (const SymVarEntry& e : l->readEntries[l->readBlock]) {
    const SymVarAddress& a = l->addresses[e.var];
    RTS_UI8* value = l->values[e.var];
    // A piece is valid only if the reply is complete, in bounds, and has a nonzero flag byte
    // before the data.
    bool valid = complete && pos + 1 + e.piece <= RTS_SIZE(got) && l->receive[pos] != 0;
    if (valid) {
      // A Motorola piece that is not whole elements stops decoding with SYMARTI_SWAP_SIZE after
      // the semaphore is released.
      if (motorola && a.swap > 1 && e.piece % a.swap) {
        result = SYMARTI_SWAP_SIZE;
        break;
      }
      RTS_UI8* data = value + 5 + e.from;
      std::memcpy(data, l->receive.data() + pos + 1, e.piece);
      if (motorola) swap_elements(data, e.piece, a.swap);
    }
    // The flag of the piece that completes the value is the value's flag.
    if (e.from + e.piece >= a.data()) {
      // Only a valid value gets the reply word. The flag is rewritten either way.
      if (valid) std::memcpy(value, &word, 4);
      value[4] = valid ? 1 : 0;
      ++l->completed;
    }
    pos += 1 + e.piece;
  }
  SysSemLeave(l->sem);
  if (result) {
    record->activeRead = nullptr;
    return fail(record, result);
  }
  if (++l->readBlock >= l->readBlocks.size()) record->activeRead = nullptr;
  return 0;
}

RTS_I32 SymFillWrite(SymVarList* l, void* const* values) {
  const bool motorola = l->record->motorola != 0;
  // The blocks carry their data inline, so this must run before SymSendWrite. Each values entry
  // must hold at least from+piece bytes, which are swapped inside the block, not in the caller's
  // buffer.
  for (RTS_SIZE b = 0; b < l->writeBlocks.size(); ++b)
    for (const SymVarEntry& e : l->writeEntries[b]) {
      const SymVarAddress& a = l->addresses[e.var];
      if (values[e.var] == nullptr) return fail(l->record, SYMARTI_ERR_ARGUMENT);
      RTS_UI8* data = l->writeBlocks[b].data() + e.at;
      std::memcpy(data, static_cast<const RTS_UI8*>(values[e.var]) + e.from, e.piece);
      if (motorola && a.swap > 1) {
        if (e.piece % a.swap) return fail(l->record, SYMARTI_SWAP_SIZE);
        swap_elements(data, e.piece, a.swap);
      }
    }
  return 0;
}

RTS_I32 SymSendWrite(SymbolTableMan& man, SymVarList* l, RTS_UI32 sendMode, RTS_UI32 timeout) {
  SymChannelRecord* record = l->record;
  if (RTS_I32 r = check_project(man, record, timeout)) return r;
  if (record->activeWrite == nullptr) {
    record->activeWrite = l;
    // lastWrite changes only when this list claims the free write slot.
    record->lastWrite = l;
  }
  if (l->writeBlock >= l->writeBlocks.size()) return 0;
  RTS_I32 r = send_block(record, l->writeBlocks[l->writeBlock], sendMode, timeout);
  if (r) record->activeWrite = nullptr;
  return r;
}

RTS_I32 SymUpdateWrite(SymVarList* l) {
  SymChannelRecord* record = l->record;
  // writeResult is reset when the first block's answer is taken.
  if (l->writeBlock == 0) l->writeResult = 0;
  if (l->writeBlock >= l->writeBlocks.size()) {
    record->activeWrite = nullptr;
    return 0;
  }
  std::vector<RTS_UI8> answer(2);
  RTS_I32 got = 0;
  RTS_I32 r = fetch(record->channel, answer, &got);
  RTS_I32 code = 0;
  // A fetch failure is stored, then replaced by SYMARTI_BAD_WRITE through fail.
  if (r || got < 2) {
    if (r) SymSetError(record->channel, r);
    code = SYMARTI_BAD_WRITE;
  } else {
    RTS_UI16 word = ArtiGet16(answer.data(), record->motorola != 0);
    code = word == 0 ? 0 : (word == SYM_REPLY_CHANGED ? SYMARTI_CHANGED : SYMARTI_BAD_WRITE);
  }
  if (code) {
    l->writeResult = code;
    record->activeWrite = nullptr;
    return fail(record, code);
  }
  if (++l->writeBlock >= l->writeBlocks.size()) record->activeWrite = nullptr;
  return 0;
}
