// Variable lists of the V3 channel: defined, read (whole, in continuations, split values,
// changed values), written, extended, shortened and deleted through group 9, and the raw
// service pass-through. Sizes and counts come from the controller: a size that cannot be held
// is a refused variable, answers beyond what was asked are ignored, and continuations that
// bring nothing end the call.
#include <algorithm>
#include <cctype>
#include <utility>
#include <cstring>
#include <string>

#include "plc/handler/PLCComBase3.h"
#include "plc/handler/PlcReplyWalk.h"
#include "plc/runtime/SysSem/SysSem.h"

namespace {
// Marks a list id, handle, size or interface that the controller has not given. A piece whose
// ulListId still holds it is skipped by reads and writes, and DeleteVarList does not ask the
// controller to delete it.
constexpr RTS_UI32 plccombase3_varlist_none = 0xFFFFFFFF;
// DefineVarListBase refuses any variable whose reported size is above this, instead of allocating
// a value buffer for it.
constexpr RTS_UI32 max_value_size = 0x1000000;  // larger values than any controller holds
// The number of rounds in a row without progress after which defining, reading or writing gives up
// with a failure instead of asking again.
constexpr RTS_UI32 plccombase3_varlist_max_idle_rounds = 3;
// The tag id of an error answer that write and remove replies are checked for, alongside the
// result tags 20 and 32.
constexpr RTS_UI32 plccombase3_varlist_error_tag = 65407;
// The largest address information, in bytes, that WriteVars keeps from a reply to send again in
// later requests.
constexpr RTS_UI32 max_address_info = 256;

// A list handle is a PlcVarList3 pointer to any piece of a chain. Most callers go on to the
// piece's pMaster, which holds the values, infos and changed indexes of the whole list.
PlcVarList3* list_of(RTS_HANDLE h) { return static_cast<PlcVarList3*>(h); }

// A value buffer is a PlcVarValue header followed by size data bytes, all zeroed, so a variable
// that has not been read has byValid 0. A size of 0 still gets a header.
RTS_UI8* zero_value(RTS_UI32 size) { return new RTS_UI8[size + PLC_VALUE_HEADER]{}; }

// A null buffer is passed over, so slots not yet allocated can be walked without checks.
void set_invalid(RTS_UI8* value) {
  if (value) reinterpret_cast<PlcVarValue*>(value)->byValid = 0;
}

// A refused variable keeps its slot so that indexes stay aligned with the caller's names. Reads
// mark it invalid and step past it, and a write stops at it.
bool refused(const PlcVarInfo3& i) { return i.ulTypeClass == PLC_CLASS_REFUSED; }

// Builds the definition flags from the fixed base 0x10048. Example: bDataChange=1 with
// VARLIST_FLAG_CONSISTENT_READ gives 0x10048|0x4|0x2 = 0x1004E. When both consistent-read options
// are set, CONSISTENT_READ_FIRST wins and 0x2 is not added.
RTS_UI32 list_flags(RTS_I32 bDataChange, RTS_UI32 options) {
  RTS_UI32 f = 0x10048;
  if (bDataChange) f |= 0x4;
  if (options & VARLIST_FLAG_CONSISTENT_READ_FIRST) f |= 0x80;
  else if (options & VARLIST_FLAG_CONSISTENT_READ) f |= 0x2;
  if (options & VARLIST_FLAG_CONSISTENT_SYNCHRONIZED_WRITE) f |= 0x100;
  return f;
}

// A STRING (wide: WSTRING) goes as a zeroed buffer of the variable's size that ends inside it,
// whatever the caller's text holds.
const RTS_UI8* bounded_text(const RTS_UI8* text, RTS_UI32 size, bool wide, std::vector<RTS_UI8>& scratch) {
  // Zero-filling the whole buffer first supplies the terminator and the padding after the copied
  // text.
  scratch.assign(size, 0);
  std::size_t n = 0;
  if (!wide && size > 0) {
    // Narrow text: at most size-1 bytes are copied, so the last byte stays zero. Example: size 10
    // with text "HELLO WORLD" copies 9 bytes and byte 9 is 0. A size of 0 copies nothing.
    n = strnlen(reinterpret_cast<const char*>(text), size - 1);
  } else if (wide && size > 1) {
    while (n + 2 <= size - 2 && (text[n] | text[n + 1])) n += 2;
  }
  // Wide text is copied in 2-byte units up to its first zero unit, leaving at least the last two
  // bytes zero (size 8 copies at most 6 bytes). The result points into scratch and is overwritten
  // by the next call that uses the same scratch.
  std::memcpy(scratch.data(), text, n);
  return scratch.data();
}

// Failure codes of the controller as the callers see them.
RTS_I32 read_failure(RTS_I32 code) {
  // Both 16 and 20 become PLCCOM_VARS_INVALID. Any code not listed here becomes PLCCOM_FAILED.
  if (code == 16 || code == 20) return PLCCOM_VARS_INVALID;
  if (code == 34) return PLCCOM_CONSISTENCY_TIMEOUT;
  if (code == 2307) return PLCCOM_SYNC_NOT_ALLOWED;
  return PLCCOM_FAILED;
}
}  // namespace

// Value buffers are deleted only from the piece passed in, which for a chain built by
// DefineVarListBase is the master that holds them. The pieces after it are then freed locally, and
// the controller is not asked to delete anything.
void PlcFreeVarList3(PlcVarList3* list) {
  if (list == nullptr) return;
  for (RTS_UI8*& v : list->values) delete[] v;
  while (list) {
    PlcVarList3* next = list->pNext;
    delete list;
    list = next;
  }
}

// Defines a new list. On failure the handle is null and *plResult is PLCCOM_FAILED; on success it
// is 0.
RTS_HANDLE CPLCComBase3::DefineVarList(char** pszSymbols, RTS_UI32 ulNumOfSymbols, RTS_I32 bDataChange,
                                       RTS_UI32 ulFlags, RTS_I32* plResult) {
  PlcVarList3* list = nullptr;
  RTS_I32 r = DefineVarListBase(&list, pszSymbols, ulNumOfSymbols, bDataChange, nullptr, ulFlags);
  if (plResult) *plResult = r;
  return list;
}

// Extends an existing list through DefineVarListBase. Any value-array pointer obtained earlier may
// be stale after this call, because the master's vectors are resized.
RTS_I32 CPLCComBase3::AddVarsToVarList(RTS_HANDLE hVarList, char** pszSymbols, RTS_UI32 ulNumOfSymbols,
                                       RTS_UI8*** pppValues) {
  if (hVarList == nullptr) return PLCCOM_FAILED;
  PlcVarList3* list = list_of(hVarList);
  return DefineVarListBase(&list, pszSymbols, ulNumOfSymbols, 0, pppValues, 0);
}

// Defines or extends a list with service 9/1, placing as many names (or client addresses) in each
// request as fit. Answers (tags 27 and 28) fill the new slots in order from oldTotal. When the
// controller does not set flag 0x10, every further request becomes a new piece with its own list
// id, chained from the master. A failed definition deletes the new list. A failed extension trims
// the list back to its old size.
RTS_I32 CPLCComBase3::DefineVarListBase(PlcVarList3** phVarlist, char** pszSymbols, RTS_UI32 ulNumOfSymbols,
                                        RTS_I32 bDataChange, RTS_UI8*** pppValues, RTS_UI32 ulFlags) {
  Log(PLCLOG_TRACE, 0,
      "CPLCComBase3: ->DefineVarListBase() phVarlist = 0x%p pszSymbols = 0x%p, ulNumOfSymbols = %ld, bDataChange = %d, pppValues = 0x%p",
      static_cast<void*>(phVarlist), static_cast<void*>(pszSymbols), static_cast<long>(ulNumOfSymbols),
      static_cast<int>(bDataChange), static_cast<void*>(pppValues));
  // Without a place to store the result, nothing is defined.
  if (phVarlist == nullptr) return PLCCOM_FAILED;
  // An empty request clears the caller's handle, which would drop an existing list handle on an
  // extension call.
  if (pszSymbols == nullptr || ulNumOfSymbols == 0) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-DefineVarListBase() Invalid Parameters, pszSymbols = 0x%p, ulNumOfSymbols = 0x%ld",
        static_cast<void*>(pszSymbols), static_cast<long>(ulNumOfSymbols));
    *phVarlist = nullptr;
    return PLCCOM_FAILED;
  }
  // Any null name fails the call before anything is allocated or sent.
  for (RTS_UI32 i = 0; i < ulNumOfSymbols; ++i)
    if (pszSymbols[i] == nullptr) return PLCCOM_FAILED;
  // With client addresses every name needs its table entry and its interface: a name left out
  // of a request would shift the controller's answers onto the names after it.
  std::vector<std::pair<const PlcSymbolEntry3*, const PlcInterfaceInfo3*>> addresses;
  // All addresses are resolved before the first request, so a missing one fails the call without
  // touching the list.
  if (m_bClientAddressResolution) {
    for (RTS_UI32 i = 0; i < ulNumOfSymbols; ++i) {
      // A name with no symbol entry finds no interface and fails below. If several interfaces
      // carry the id, the last match is used.
      const PlcSymbolEntry3* entry = SymbolEntry(pszSymbols[i]);
      const PlcInterfaceInfo3* itf = nullptr;
      for (const PlcInterfaceInfo3& candidate : m_Symbols.interfaces)
        if (entry && candidate.ulInterface == entry->ulInterface) itf = &candidate;
      if (itf == nullptr) {
        Log(PLCLOG_ERROR, 0, "CPLCComBase3: DefineVarListBase: no address for %s", pszSymbols[i]);
        // Only a new definition clears the caller's value pointer; an extension leaves it as it
        // was.
        if (*phVarlist == nullptr && pppValues) *pppValues = nullptr;
        return PLCCOM_FAILED;
      }
      addresses.emplace_back(entry, itf);
    }
  }
  const bool extending = *phVarlist != nullptr;
  PlcVarList3* master = *phVarlist;
  RTS_UI32 oldTotal = 0;
  if (extending) {
    // An extension needs the controller's flag 0x10 and a list of a single piece; a list already
    // split into pieces cannot grow.
    if (!(master->ulFlags & 0x10) || master->pNext) {
      Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-DefineVarListBase(): AddVarsToVarList called, but this is not supported by the PLC");
      return PLCCOM_NOT_SUPPORTED;
    }
    oldTotal = master->ulTotal;
    // Keeps oldTotal + ulNumOfSymbols at or below 0xFFFFFFF0, so the total cannot wrap.
    if (ulNumOfSymbols > 0xFFFFFFF0u - oldTotal) return PLCCOM_FAILED;
  } else {
    // The master points to itself, so pMaster is the same for every piece, the master included.
    master = new PlcVarList3;
    master->pMaster = master;
    master->ulFlags = list_flags(bDataChange, ulFlags);
    master->hasChanged = bDataChange != 0;
  }
  const RTS_UI32 total = oldTotal + ulNumOfSymbols;
  // New slots start null and get a buffer only when their answer arrives.
  master->values.resize(total, nullptr);
  master->infos.resize(total, PlcVarInfo3{});
  if (master->hasChanged) master->changed.resize(total, 0);
  // The master's ulCount covers the whole list until a split into pieces shrinks it.
  master->ulCount = master->ulTotal = total;
  // Forces the next SendVarList to read every value, even when only changed values are asked for.
  master->bFullReadPending = 1;
  // When consistent access is asked for, the controller must confirm it by returning 0x200
  // together with 0x10; otherwise the call fails.
  const bool consistency = (master->ulFlags & (0x2 | 0x80 | 0x100)) != 0;

  RTS_I32 failure = 0;
  // sent counts the names placed in requests so far, answered counts the names that got a tag 27
  // or 28 answer, and idle counts rounds with no new answer.
  RTS_UI32 sent = 0, answered = 0, idle = 0;  // in this call's names
  PlcVarList3* piece = master;
  while (piece && failure == 0) {
    BTagWriter w;
    BTagReader reply;
    RTS_UI8* positionField = nullptr;
    // A piece the controller already knows is referred to by its id (tag 16). Otherwise the
    // request defines a new list with the flags and node list value (tags 19 and 58).
    bool built = BeginService(w, 9, 1, m_ulSessionId) == 0;
    if (built && (master->ulFlags & 0x10) && piece->ulListId != plccombase3_varlist_none)
      built = PutTagU32(w, 16, piece->ulListId) == 0;
    else if (built)
      built = PutTagU32(w, 19, master->ulFlags) == 0 && PutTagU32(w, 58, m_Symbols.ulNodeListValue) == 0;
    // Tag 24 reserves a 4-byte field that is filled in after the names are placed, because only
    // then is the position known.
    built = built && BTagWriterStartTag(&w, 24, 4, 0) == ERR_OK && BTagWriterAppendRaw(&w, &positionField, 4) == ERR_OK &&
            BTagWriterEndTag(&w, 24) == ERR_OK;
    // lastInterface starts empty in each request, so each request carries the interface identity
    // before its first variable.
    RTS_UI32 next = sent, lastInterface = plccombase3_varlist_none;
    while (built && next < ulNumOfSymbols) {
      BTagWriterSavepoint sp;
      // The savepoint lets an entry that does not fit be taken out whole, so the request stays
      // well formed and the entry goes in the next request.
      BTagWriterCreateSavepoint(&w, &sp);
      bool put = false;
      if (m_bClientAddressResolution) {
        // The interface goes before the first of its variables in each request.
        const auto [entry, itf] = addresses[next];
        RTS_UI8 identity[20];
        // The identity blob is 20 bytes: the interface number in wire order (Swap32), followed by
        // the interface's 16 identity bytes.
        RTS_UI32 id = Swap32(itf->ulInterface);
        std::memcpy(identity, &id, 4);
        std::memcpy(identity + 4, itf->identity, 16);
        // Address base, offset and size go as three 32-bit words, each in wire order.
        RTS_UI32 where[3] = {Swap32(entry->ulAddressBase), Swap32(entry->ulAddressOffset), Swap32(entry->ulSize)};
        put = (entry->ulInterface == lastInterface || PutTagBlob(w, 56, identity, sizeof identity) == 0) &&
              PutTagBlob(w, 65, where, sizeof where) == 0;
        if (put) lastInterface = entry->ulInterface;
      } else {
        std::size_t length = std::strlen(pszSymbols[next]);
        // A name of 0xFFFF characters or more cannot be described by the 16-bit length. If the
        // name plus 11 bytes does not fit the rest of the buffer, the request ends before this
        // name.
        if (length >= 0xFFFF || BTagWriterGetAvailableBuffer(&w) < length + 11) break;
        // The wire length counts the terminating zero: "PLC.x" (5 characters) is sent as 6.
        RTS_UI16 wireLength = Swap16(static_cast<RTS_UI16>(length + 1));
        put = BTagWriterStartTag(&w, 25, 0x20004, 0) == ERR_OK && BTagWriterAppendBlob(&w, &wireLength, 2) == ERR_OK &&
              BTagWriterAppendString(&w, pszSymbols[next]) == ERR_OK && BTagWriterAppendFillBytes(&w, 0, 4) == ERR_OK &&
              BTagWriterEndTag(&w, 25) == ERR_OK;
      }
      // A failed tag removes the partial entry and closes the request; the names left go in the
      // next round.
      if (!put) {
        BTagWriterRestoreSavepoint(&w, &sp);
        break;
      }
      ++next;
    }
    // No name fit into an otherwise empty request, and every earlier name was answered. That name
    // can never be sent, so the call fails instead of sending empty requests.
    if (built && next == sent && sent < ulNumOfSymbols && answered == sent) {
      Log(PLCLOG_ERROR, 0, "CPLCComBase3: DefineVarListBase: the name %s does not fit a request", pszSymbols[sent]);
      failure = -1;
      break;
    }
    if (built) {
      RTS_UI32 wire = Swap32(next);
      // The field holds the position after the last name sent in this call, not the count in this
      // request. Example: names 0 to 4 give 5; a following request with names 5 to 9 gives 10.
      std::memcpy(positionField, &wire, 4);
      sent = next;
    }
    // Anything but a regular reply, including a request that could not be built, ends the call
    // with failure 1.
    if (!built || Exchange(w, 9, 1, reply) != EXCHANGE_REPLY) {
      failure = 1;
      break;
    }
    bool more = false;
    RTS_UI32 before = answered;
    plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
      if (id == 16 && n >= 4) {
        // The id is stored on the current piece, so later requests for that piece refer to it with
        // tag 16.
        piece->ulListId = ReadU32(p);
      } else if (id == 19 && n >= 4) {
        RTS_UI32 online = ReadU32(p);
        // The controller's 0x10 is taken into the master. Without it, an extension fails with 24
        // (returned as PLCCOM_NOT_SUPPORTED), and a new definition goes on in pieces.
        if (online & 0x10) master->ulFlags |= 0x10;
        else if (extending) {
          Log(PLCLOG_ERROR, 0, "CPLCComBase3: DefineVarListBase: AddVarsToVarList called, but this is not supported by the PLC");
          failure = 24;
        }
        if (consistency) {
          // The master takes 0x200 only when 0x10 came with it in the same answer.
          if ((online & 0x200) && (online & 0x10)) {
            master->ulFlags |= 0x200;
          } else {
            Log(PLCLOG_ERROR, 0, "CPLCComBase3: DefineVarListBase: Consistent access is not supported by PLC");
            failure = 24;
          }
        }
        // A mismatch between the returned and local flags is only logged; the local flags are
        // kept.
        if (online != master->ulFlags)
          Log(PLCLOG_TRACE, 0, "CPLCComBase3: DefineVarListBase[TAG_IECVARACC_FLAGS] flags mismatch: OnlineFlags=%ld, Flags=%ld",
              static_cast<long>(online), static_cast<long>(master->ulFlags));
      } else if (id == 20 && n >= 2) {
        // Code 27 asks for another round; any other nonzero code fails the call.
        RTS_UI16 code = ReadU16(p);
        if (code == 27) {
          more = true;
        } else if (code != 0) {
          Log(PLCLOG_TRACE, 0, "CPLCComBase3: DefineVarListBase[TAG_IECVARACC_RESULT] failed: Result=%d", code);
          failure = code;
        }
      } else if ((id == 27 && n >= 12) || (id == 28 && n >= 2)) {
        // Answers for variables that were never asked are ignored.
        if (answered >= sent) return;
        // Answers are taken in order, so the n-th answer of this call belongs to the n-th name.
        RTS_UI32 index = oldTotal + answered++;
        // Tag 27 carries the type class, size and handle at byte offsets 0, 4 and 8.
        RTS_UI32 size = id == 27 ? ReadU32(p + 4) : 0;
        if (id == 27 && size <= max_value_size) {
          master->infos[index] = PlcVarInfo3{ReadU32(p), size, ReadU32(p + 8)};
          delete[] master->values[index];
          master->values[index] = zero_value(size);
          return;
        }
        // The variable is refused, either because its size is too large or because of a tag 28
        // code. Code 15 is only logged and the definition goes on; any other tag 28 code also
        // fails the whole call.
        if (id == 27) {
          Log(PLCLOG_ERROR, 0, "CPLCComBase3: DefineVarListBase: variable %s of %lu bytes refused",
              pszSymbols[index - oldTotal], static_cast<unsigned long>(size));
        } else {
          RTS_UI16 code = ReadU16(p);
          if (code == 15) {
            Log(PLCLOG_ERROR, 0, "CPLCComBase3: DefineVarListBase: sizeof(Variable) > ChannelBufferSize, Result=%d", code);
          } else {
            Log(PLCLOG_TRACE, 0, "CPLCComBase3: DefineVarListBase[TAG_IECVARACC_VAR_ERROR] failed: Result=%d", code);
            failure = code;
          }
        }
        // Class, size and handle all get refused or none values, so reads and writes recognise the
        // slot.
        master->infos[index] = PlcVarInfo3{PLC_CLASS_REFUSED, plccombase3_varlist_none, plccombase3_varlist_none};
        delete[] master->values[index];
        // A refused slot still gets a 1-byte zeroed buffer, so callers always find a buffer with
        // byValid 0.
        master->values[index] = zero_value(1);
      }
    });
    if (failure) break;
    // Done only when every name is answered and the controller does not announce more.
    if (answered == ulNumOfSymbols && !more) break;
    if (!more && sent == ulNumOfSymbols) break;  // all asked, some never answered
    // A controller that keeps saying "more" without answering anything would hold us here.
    idle = answered == before ? idle + 1 : 0;
    if (idle >= plccombase3_varlist_max_idle_rounds) {
      failure = -1;
      break;
    }
    // After "more", the next request resends from the first unanswered name; otherwise it goes on
    // after the last name sent. Example: 10 names, 6 sent, 4 answered with "more": names 4 and 5
    // are sent again.
    RTS_UI32 resume = more ? answered : sent;
    sent = resume;
    // Without 0x10, the next request defines a new list, so it becomes a new piece. Example:
    // oldTotal 0, total 10, resume 4: the new piece has ulFirst 4 and ulCount 6, and the current
    // piece shrinks to ulCount 4.
    if (!(master->ulFlags & 0x10)) {
      auto* added = new PlcVarList3;
      added->pMaster = master;
      added->ulFlags = master->ulFlags;
      added->ulTotal = ulNumOfSymbols;
      added->ulFirst = oldTotal + resume;
      added->ulCount = total - added->ulFirst;
      piece->ulCount = added->ulFirst - piece->ulFirst;
      piece->pNext = added;
      piece = added;
    }
  }
  // Success needs every name answered; a reply that stopped early counts as a failure even without
  // a failure code.
  if (failure == 0 && answered == ulNumOfSymbols) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-DefineVarListBase() successfull, hVarlist = 0x%p", static_cast<void*>(master));
    *phVarlist = master;
    if (pppValues) *pppValues = master->values.data();
    return 0;
  }
  Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-DefineVarListBase() failed, iResult = %ld", static_cast<long>(failure));
  if (!extending) {
    // A failed new definition deletes every piece, together with the controller lists defined so
    // far.
    DeleteVarList(master, 0);
    *phVarlist = nullptr;
    if (pppValues) *pppValues = nullptr;
    return PLCCOM_FAILED;
  }
  // An extension that failed frees only the added slots and shrinks the vectors back. The caller
  // gets the master's value array again, which may be at a new address.
  for (RTS_UI32 i = oldTotal; i < total; ++i) delete[] master->values[i];
  master->values.resize(oldTotal);
  master->infos.resize(oldTotal);
  if (master->hasChanged) master->changed.resize(oldTotal);
  master->ulCount = master->ulTotal = oldTotal;
  master->ulFirst = 0;
  if (pppValues) *pppValues = master->values.data();
  // Failure 24 (the controller lacks the needed flags) is reported as not supported; everything
  // else as failed.
  return failure == 24 ? PLCCOM_NOT_SUPPORTED : PLCCOM_FAILED;
}

// Walks the chain from the given piece. Each piece that has an id is deleted on the controller
// with service 9/2, unless bDeleteLocalListOnly is set, and every piece is freed locally either
// way.
RTS_I32 CPLCComBase3::DeleteVarList(RTS_HANDLE hVarList, RTS_I32 bDeleteLocalListOnly) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->DeleteVarList() hVarList = 0x%p, bDeleteLocalListOnly = %d", hVarList,
      static_cast<int>(bDeleteLocalListOnly));
  PlcVarList3* piece = list_of(hVarList);
  RTS_I32 outcome = 0;
  if (piece) {
    // Only the value buffers of the piece passed in are freed, so the master's handle must be
    // passed to free them.
    for (RTS_UI8*& v : piece->values) delete[] v;
  }
  while (piece) {
    // A local-only delete sends nothing and returns 0.
    if (!bDeleteLocalListOnly && piece->ulListId != plccombase3_varlist_none) {
      BTagWriter w;
      BTagReader reply;
      if (BeginService(w, 9, 2, m_ulSessionId) != 0 || PutTagU32(w, 16, piece->ulListId) != 0 ||
          Exchange(w, 9, 2, reply) != EXCHANGE_REPLY) {
        outcome = 1;
      } else {
        outcome = 0;
        plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
          // A nonzero result code of the reply makes the call return PLCCOM_FAILED.
          if (id == 20 && n >= 2 && ReadU16(p) != 0) outcome = ReadU16(p);
        });
      }
    }
    PlcVarList3* next = piece->pNext;
    delete piece;
    piece = next;
  }
  if (outcome != 0) {
    Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-DeleteVarList() iResult = %ld", static_cast<long>(outcome));
    return PLCCOM_FAILED;
  }
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-DeleteVarList() successfull");
  return 0;
}

// Sizes are written at their list positions, not from pulSizes[0]. Example: start 2, count 3 fills
// pulSizes[2] to [4], so the caller's array must reach start+count. The 64-bit bound keeps
// start+count from wrapping, and the range stops at the list size.
RTS_I32 CPLCComBase3::GetValueSizes(RTS_HANDLE hVarList, RTS_UI32* pulSizes, RTS_UI32 count, RTS_UI32 start) {
  PlcVarList3* list = list_of(hVarList);
  if (list == nullptr || pulSizes == nullptr) return PLCCOM_FAILED;
  list = list->pMaster;
  for (RTS_UI64 i = start; i < RTS_UI64{start} + count && i < list->infos.size(); ++i)
    pulSizes[i] = list->infos[i].ulSize;
  return 0;
}

// Requires that the controller gave the handle's piece a list id. The returned array belongs to
// the master and stays valid only until the list is extended, shortened or deleted.
RTS_I32 CPLCComBase3::GetVarListValues(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) {
  PlcVarList3* list = list_of(hVarList);
  if (list == nullptr || list->ulListId == plccombase3_varlist_none || pppValues == nullptr || pulNumOfValues == nullptr)
    return PLCCOM_FAILED;
  list = list->pMaster;
  *pppValues = list->values.data();
  *pulNumOfValues = list->ulTotal;
  return 0;
}

// A full synchronous read, without a semaphore or changed values, followed by the master's value
// array.
RTS_I32 CPLCComBase3::ReadVarList(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) {
  RTS_I32 r = SendVarList(hVarList, nullptr, nullptr, nullptr, 0, nullptr);
  if (r != 0) return r;
  return GetVarListValues(hVarList, pppValues, pulNumOfValues);
}

// Fills the changed-index array of a list defined with data change.
RTS_I32 CPLCComBase3::GetChangedValues(RTS_HANDLE hVarList, RTS_UI32* pulVarFlags, RTS_UI8*** pppValues,
                                       RTS_UI32* pulNumOfValues, RTS_UI32** ppulChangedIndexes,
                                       RTS_UI32* pulNumOfChanged) {
  PlcVarList3* list = list_of(hVarList);
  if (list == nullptr || list->ulListId == plccombase3_varlist_none || pppValues == nullptr || pulNumOfValues == nullptr ||
      ppulChangedIndexes == nullptr || pulNumOfChanged == nullptr)
    return PLCCOM_FAILED;
  list = list->pMaster;
  if (!list->hasChanged) return PLCCOM_FAILED;
  // -1 is left by a full read, so every index counts as changed. Example: 3 variables give changed
  // = {0, 1, 2} and a count of 3.
  if (list->lChangedCount == -1) {
    for (RTS_UI32 i = 0; i < list->ulTotal; ++i) list->changed[i] = i;
    list->lChangedCount = static_cast<RTS_I32>(list->ulTotal);
  } else if (pulVarFlags) {
    // With flags, the changed indexes are the variables whose bit 1 was set by a read; bits 0 and
    // 1 are then cleared for those variables. Without flags, the list built by SendVarList is
    // returned as it is.
    list->lChangedCount = 0;
    for (RTS_UI32 i = 0; i < list->ulTotal; ++i)
      if (pulVarFlags[i] & 2) {
        list->changed[list->lChangedCount++] = i;
        pulVarFlags[i] &= ~3u;
      }
  }
  *pppValues = list->values.data();
  *pulNumOfValues = list->ulTotal;
  *ppulChangedIndexes = list->changed.data();
  *pulNumOfChanged = static_cast<RTS_UI32>(list->lChangedCount);
  return 0;
}

// Reads the list's values synchronously with service 9/3, piece by piece, continuing after "more"
// (27), after handles that did not fit, and after values split over several replies. The second
// handle is not used. With flags in a read of changed values, a first pass reads the written
// variables by their handles.
RTS_I32 CPLCComBase3::SendVarList(RTS_HANDLE hVarList, RTS_HANDLE, RTS_HANDLE hSem, RTS_I32* pbDone,
                                  RTS_I32 bGetChangedValues, RTS_UI32* pulVarFlags) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->SendVarList() hVarList = 0x%p, bGetChangedValues = %d, pulVarFlags = 0x%p",
      hVarList, static_cast<int>(bGetChangedValues), static_cast<void*>(pulVarFlags));
  PlcVarList3* list = list_of(hVarList);
  if (list == nullptr) {
    Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-SendVarList() failed: pMasterList = NULL, Result=%ld", -1L);
    return PLCCOM_FAILED;
  }
  PlcVarList3* master = list->pMaster;
  // The read is complete when this call returns, so pbDone is set at once.
  if (pbDone) *pbDone = 1;
  // After a definition, an extension or a consistency timeout, the next read is a full read.
  if (master->bFullReadPending) bGetChangedValues = 0;
  if (bGetChangedValues) {
    // The changed-index array exists only for lists defined with data change.
    if (!master->hasChanged) {
      Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-SendVarList failed: (No memory for ChangedVarIndexList) Result=%ld",
          static_cast<long>(PLCCOM_NO_MEMORY));
      return PLCCOM_NO_MEMORY;
    }
    master->lChangedCount = 0;
  }
  // The variable flags only take part in a read of changed values.
  if (!bGetChangedValues) pulVarFlags = nullptr;
  // A consistent list holds the semaphore over the whole read; otherwise it is held only while one
  // reply's values are stored.
  const bool useSem = !rts_null_or_invalid(hSem);
  const bool consistent = (master->ulFlags & (0x2 | 0x80)) != 0;
  if (useSem && consistent) SysSemEnter(hSem);
  auto& values = master->values;
  auto& infos = master->infos;
  RTS_I32 result = 0;
  RTS_UI32 pos = 0;
  // marked records the variables reported by handle or answered in the first pass, so that their
  // flags get bit 1 when their value arrives.
  std::vector<bool> marked(pulVarFlags ? master->ulTotal : 0, false);
  // Written variables (bit 0, not yet read: bit 1) are read by their handles first, since the
  // controller need not report them as changed; then the list itself.
  auto wanted = [&](RTS_UI32 i) { return !refused(infos[i]) && (pulVarFlags[i] & 3) == 1; };
  // Without flags, only the list pass runs.
  for (int pass = pulVarFlags ? 0 : 1; pass < 2; ++pass) {
    const bool selected = pass == 0;
    // Each pass starts over at the beginning of the list.
    result = 0;
    pos = 0;
    RTS_UI32 offset = 0, idle = 0;
    bool splitting = false;
    for (PlcVarList3* piece = master; piece && result == 0;) {
      // A piece that has no id from the controller is skipped.
      if (piece->ulListId == plccombase3_varlist_none) {
        piece = piece->pNext;
        continue;
      }
      // The piece's end is clipped to the list total; 64-bit addition keeps ulFirst + ulCount from
      // wrapping.
      const RTS_UI32 end = std::min<RTS_UI64>(RTS_UI64{piece->ulFirst} + piece->ulCount, master->ulTotal);
      if (pos < piece->ulFirst) pos = piece->ulFirst;
      bool firstRequest = true, again = false;
      RTS_I32 code = 0;
      do {
        RTS_UI32 flags = master->ulFlags;
        // 0x400 goes only with the first request for each piece when 0x80 is set.
        if (firstRequest && (flags & 0x80)) flags |= 0x400;
        // The first pass asks only for the listed handles (0x20, without 0x4). A full read also
        // drops 0x4.
        if (selected) flags = (flags & ~0x4u) | 0x20;
        else if (!bGetChangedValues) flags &= ~0x4u;
        firstRequest = false;
        BTagWriter w;
        BTagReader reply;
        // The flags tag is sent only when the flags differ from those the list was defined with.
        bool built = BeginService(w, 9, 3, m_ulSessionId) == 0 && (flags == master->ulFlags || PutTagU32(w, 19, flags) == 0);
        bool overflow = false;
        if (selected) {
          RTS_UI32 asked = 0, i = pos;
          built = built && PutTagU32(w, 16, piece->ulListId) == 0;
          // A value split in a previous reply is continued first, with its handle and byte offset.
          if (built && splitting && pos < end) {
            built = PutTagU32(w, 31, infos[pos].ulHandle) == 0 && PutTagU32(w, 69, offset) == 0;
            ++asked;
            ++i;
          }
          for (; built && i < end; ++i) {
            if (!wanted(i)) continue;
            BTagWriterSavepoint sp;
            BTagWriterCreateSavepoint(&w, &sp);
            // A handle that does not fit sets overflow, and the remaining handles go in a later
            // request.
            if (PutTagU32(w, 31, infos[i].ulHandle) != 0) {
              BTagWriterRestoreSavepoint(&w, &sp);
              overflow = true;
              break;
            }
            ++asked;
          }
          // When no variable of this piece was written, nothing is sent for the piece.
          if (built && asked == 0) break;  // nothing of this piece was written
        } else {
          // A list request that does not start at the beginning of the piece names its starting
          // variable with tag 37, and adds the byte offset when a value is split.
          if (built && (pos != piece->ulFirst || splitting) && pos < end)
            built = PutTagU32(w, 37, infos[pos].ulHandle) == 0 && (!splitting || PutTagU32(w, 69, offset) == 0);
          built = built && PutTagU32(w, 16, piece->ulListId) == 0;
        }
        ExchangeOutcome outcome = built ? Exchange(w, 9, 3, reply) : EXCHANGE_FAILED;
        if (outcome == EXCHANGE_FAILED) {
          result = PLCCOM_FAILED;
          break;
        }
        // Another kind of reply ends this piece without error.
        if (outcome == EXCHANGE_OTHER_REPLY) break;  // values unchanged, the next piece follows
        const RTS_UI32 posBefore = pos, offsetBefore = offset;
        code = 0;
        RTS_UI32 stamp = 0, splitPiece = 0;
        bool haveSplit = false;
        // A failure of the reply is kept: a later "more" does not undo it.
        auto set_code = [&](RTS_I32 c) {
          // The first code other than 27 is kept. Example: 27 then 16 keeps 16, and 16 then 27
          // also keeps 16.
          if (code == 0 || (code == 27 && c != 27)) code = c;
        };
        // Marks refused variables at pos invalid and steps past them, so a value arriving next is
        // stored in the next variable that is not refused.
        auto skipRefused = [&] {
          while (pos < end && refused(infos[pos])) set_invalid(values[pos++]);
        };
        if (useSem && !consistent) SysSemEnter(hSem);
        plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
          skipRefused();
          // Tags 20 and 28 carry result codes; 0 means nothing.
          if ((id == 20 || id == 28) && n >= 2) {
            RTS_UI16 c = ReadU16(p);
            if (c == 0) return;
            set_code(c);
            if (c == 34)
              Log(2, 0, "CPLCComBase3: SendVarList[TAG_IECVARACC_RESULT] failed: Result=%d, consistency timeout expired", c);
            else if (c == 2307)
              Log(2, 0, "CPLCComBase3: SendVarList[TAG_IECVARACC_RESULT] failed: Result=%d, sync consistency not allowed by all applications", c);
            else if (c != 27)
              Log(PLCLOG_ERROR, 0, "CPLCComBase3: SendVarList[TAG_IECVARACC_RESULT] failed: Result=%d", c);
          } else if (id == 34 && n >= 4) {
            // The timestamp is taken only when bit 0x10000 is set and 8 bytes are present. It
            // applies to the values that follow in this reply.
            if ((ReadU32(p) & 0x10000) && n >= 8) stamp = ReadU32(p + 4);
          } else if (id == 70 && n >= 4) {
            // The next tag 29 carries only splitPiece bytes of its value.
            splitPiece = ReadU32(p);
            haveSplit = true;
          } else if (id == 31 && n >= 4) {
            // A handle moves pos forward to its variable; handles are looked for only from pos on,
            // and one that is not found gives code 16.
            RTS_UI32 handle = ReadU32(p), i = pos;
            while (i < end && (refused(infos[i]) || infos[i].ulHandle != handle)) ++i;
            if (i == end) {
              set_code(16);
              return;
            }
            pos = i;
            // Without flags, the position is appended to the changed indexes, never past the list
            // total.
            if (pulVarFlags) marked[pos] = true;
            else if (master->hasChanged && master->lChangedCount >= 0 &&
                     static_cast<RTS_UI32>(master->lChangedCount) < master->ulTotal)
              master->changed[master->lChangedCount++] = pos;
          } else if (id == 29 && n >= 4) {
            // In the first pass pos moves to the next written variable that is not refused,
            // because values come in the order of the handles asked for.
            if (selected && !splitting) {
              // The values come in the order of the handles asked for.
              while (pos < end && !((pulVarFlags[pos] & 1) && !refused(infos[pos]))) ++pos;
              if (pos < end) marked[pos] = true;
            }
            if (pos >= end) return;
            auto* v = reinterpret_cast<PlcVarValue*>(values[pos]);
            // The first 4 bytes are the quality and the rest is data.
            const RTS_UI32 size = infos[pos].ulSize, quality = ReadU32(p), bytes = n - 4;
            bool split = haveSplit;
            haveSplit = false;
            // A nonzero quality makes the value invalid and fails the read.
            if (quality != 0) {
              Log(PLCLOG_TRACE, 0, "CPLCComBase3: SendVarList[TAG_IECVARACC_VAR_READ] failed: Quality=%ld",
                  static_cast<long>(quality));
              v->byValid = 0;
              set_code(1);
              ++pos;
              return;
            }
            if (split || splitting) {
              // A piece with no tag 70 before it takes all the bytes of the tag.
              RTS_UI32 k = split ? splitPiece : bytes;
              // The piece must fit in what is left of the value. Example: size 100 and offset 96
              // with a piece of 8 bytes fails, since 8 > 4.
              if (k == 0 || k > bytes || offset > size || k > size - offset) {
                Log(PLCLOG_ERROR, 0, "CPLCComBase3: SendVarList splitted read failed: Symbolsize=%ld, Piecesize=%ld, Pieceoffset=%ld",
                    static_cast<long>(size), static_cast<long>(k), static_cast<long>(offset));
                v->byValid = 0;
                splitting = false;
                offset = 0;
                set_code(1);
                ++pos;
                return;
              }
              std::memcpy(v->byData + offset, p + 4, k);
              offset += k;
              // The value is still incomplete, so code 27 makes another request continue it at pos
              // and offset.
              if (offset < size) {
                splitting = true;
                set_code(27);
                return;
              }
            } else if (bytes < size) {
              // A value shorter than the variable is no value.
              v->byValid = 0;
              set_code(1);
              ++pos;
              return;
            } else {
              std::memcpy(v->byData, p + 4, size);
            }
            splitting = false;
            offset = 0;
            v->byValid = 1;
            v->ulTimeStamp = stamp;
            // Sets bit 1 on written variables whose value arrived, which GetChangedValues
            // collects.
            if (pulVarFlags && marked[pos]) pulVarFlags[pos] |= 2;
            ++pos;
          } else if (id == 32 && n >= 2) {
            RTS_UI16 c = ReadU16(p);
            if (c != 0) {
              Log(PLCLOG_TRACE, 0, "CPLCComBase3: SendVarList[TAG_IECVARACC_VAR_RESULT] failed: Result=%d", c);
              if (pos < end) set_invalid(values[pos]);
              // Only codes 16 and 1 fail the read; other codes only make that value invalid. pos
              // moves on in either case, including for 0.
              if (c == 16 || c == 1) set_code(c);
            }
            ++pos;
          }
        });
        // In the list pass, refused variables at the end of the piece are also marked invalid, so
        // pos can reach the piece's end.
        if (!selected) skipRefused();
        if (useSem && !consistent) SysSemLeave(hSem);
        // Any code other than 0 and 27 ends the read with the mapped failure.
        if (code != 0 && code != 27) {
          result = read_failure(code);
          break;
        }
        // The handles that did not fit are asked for after this reply, from where it ended.
        again = code == 27 || (code == 0 && overflow);
        if (again) {
          // "More follows" that moves nothing forward, again and again, is no read.
          idle = pos == posBefore && offset == offsetBefore ? idle + 1 : 0;
          if (idle >= plccombase3_varlist_max_idle_rounds) result = PLCCOM_FAILED;
          else if (pos >= end) again = false;
        }
      } while (again && result == 0);
      if (result == 0) {
        // The split state is reset, so a new piece never continues a value from the previous one.
        splitting = false;
        offset = 0;
        piece = piece->pNext;
      }
    }
  }
  if (useSem && consistent) SysSemLeave(hSem);
  // After a full read, GetChangedValues reports every index as changed.
  if (!bGetChangedValues) master->lChangedCount = -1;
  master->bFullReadPending = 0;
  // A consistency timeout makes every value invalid and forces a full read next time.
  if (result == PLCCOM_CONSISTENCY_TIMEOUT) {
    for (RTS_UI8* v : values) set_invalid(v);
    master->bFullReadPending = 1;
    master->lChangedCount = -1;
  }
  if (result != 0) {
    Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-SendVarList failed: Result=%ld", static_cast<long>(result));
    return result;
  }
  // A full read must have reached the list's total; stopping earlier is a failure.
  if (!bGetChangedValues && pos < master->ulTotal) {
    Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-SendVarList failed, only %d of %d symbols read: Result=%ld",
        static_cast<int>(pos), static_cast<int>(master->ulTotal), static_cast<long>(result));
    return PLCCOM_FAILED;
  }
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-SendVarList successful=%ld", static_cast<long>(result));
  return 0;
}

// Puts one value as tag 30. A value that fits with 14 bytes spare goes whole. Otherwise only the
// first value of a request may be sent in a chunk, and a continuation (offset > 0) always goes as
// a chunk with tag 69. Example: space 1000, size 5000, offset 0 gives a chunk of min(5000, 976 &
// ~7) = 976 bytes.
CPLCComBase3::WritePut CPLCComBase3::PutWriteValue(BTagWriter& w, const RTS_UI8* data, RTS_UI32 size,
                                                   RTS_UI32 offset, bool first, RTS_UI32* chunk) {
  const RTS_UI32 space = BTagWriterGetAvailableBuffer(&w);
  RTS_UI32 length = size, count = 0;
  if (offset == 0 && RTS_UI64{size} + 14 < space) {
    *chunk = 0;
  } else if (first && space >= 32 && offset < size) {
    // Only the first value of a request is split, in chunks of whole 8 bytes.
    length = std::min(size - offset, (space - 24) & ~7u);
    *chunk = length;
    if (PutTagU32(w, 69, offset) != 0) return WRITE_PUT_FAILED;
  } else {
    // The value neither fits nor can be split here, so the caller must close the request before
    // it.
    return WRITE_PUT_NONE;
  }
  // The data length goes in wire order, followed by the data and 4 fill bytes.
  count = Swap32(length);
  bool put = BTagWriterStartTag(&w, 30, 4, 0) == ERR_OK && BTagWriterAppendBlob(&w, &count, 4) == ERR_OK &&
             BTagWriterAppendBlob(&w, data + offset, length) == ERR_OK && BTagWriterAppendFillBytes(&w, 0, 4) == ERR_OK &&
             BTagWriterEndTag(&w, 30) == ERR_OK;
  if (!put) return WRITE_PUT_FAILED;
  // The chunk length is left in *chunk for the caller to track the offset.
  return *chunk ? WRITE_PUT_CHUNK : WRITE_PUT_WHOLE;
}

RTS_UI16 CPLCComBase3::WriteReplyCode(const char* op, RTS_UI32 id, RTS_UI16 code) {
  // 0 and 27 are both reported as no failure. Any other code is logged according to its tag and
  // returned.
  if (code == 0 || code == 27) return 0;
  if (id == 32 && code == 15)
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: %s[TAG_IECVARACC_VAR_RESULT] failed: Result=%d, symbol size did not match", op, code);
  else if (id == 32)
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: %s[TAG_IECVARACC_VAR_RESULT] failed: Result=%d", op, code);
  else if (id == 20 && code == 34)
    Log(2, 0, "CPLCComBase3: %s[TAG_IECVARACC_RESULT] failed: Result=%d, consistency timeout expired", op, code);
  else if (id == 20 && code == 2307)
    Log(2, 0, "CPLCComBase3: %s[TAG_IECVARACC_RESULT] failed: Result=%d, sync consistency not allowed by all applications", op, code);
  else if (id == 20)
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: %s[TAG_IECVARACC_RESULT] failed: Result=%d", op, code);
  else
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: %s[TAG_ERROR] failed: Result=%d", op, code);
  return code;
}

// Null for a null name, an unknown name, or an index outside the symbol table.
PlcSymbolEntry3* CPLCComBase3::SymbolEntry(const char* pszName) {
  RTS_UI32 index = 0;
  if (pszName == nullptr || FindSymbolDesc(pszName, &index) == nullptr || index >= m_Symbols.table.size()) return nullptr;
  return m_Symbols.table[index];
}

// Writes every value of the list, piece by piece, with service 9/4. Each request carries the
// flags, the piece id and the handle of its first variable, followed by values for the consecutive
// variables from there. A value too large for the space left is sent in chunks over several
// requests. The number of values must equal the list's total.
RTS_I32 CPLCComBase3::WriteVarList(RTS_HANDLE hVarList, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues,
                                   RTS_UI32* pulValueSizes) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->WriteVarList() hVarList = 0x%p", hVarList);
  PlcVarList3* list = list_of(hVarList);
  if (list == nullptr || ppValues == nullptr) return PLCCOM_FAILED;
  PlcVarList3* master = list->pMaster;
  if (ulNumOfSymbols != master->ulTotal) {
    Log(PLCLOG_ERROR, 0, "CPLCComBase3: <-WriteVarList() failed: Result=%ld", static_cast<long>(PLCCOM_ECHO_LENGTH));
    return PLCCOM_ECHO_LENGTH;
  }
  const auto& infos = master->infos;
  RTS_I32 failure = 0;
  // The bytes that go for variable i: STRING and WSTRING always end inside the variable.
  std::vector<RTS_UI8> scratch;
  // Text bytes are bounded into the shared scratch buffer, which is reused for the next variable.
  auto bytes_of = [&](RTS_UI32 i) -> const RTS_UI8* {
    const PlcVarInfo3& info = infos[i];
    if (ppValues[i] == nullptr || (info.ulTypeClass != 16 && info.ulTypeClass != 17)) return ppValues[i];
    return bounded_text(ppValues[i], info.ulSize, info.ulTypeClass == 17, scratch);
  };
  for (PlcVarList3* piece = master; piece && failure == 0; piece = piece->pNext) {
    if (piece->ulListId == plccombase3_varlist_none) continue;
    const RTS_UI32 end = std::min<RTS_UI64>(RTS_UI64{piece->ulFirst} + piece->ulCount, master->ulTotal);
    RTS_UI32 pos = piece->ulFirst, offset = 0, idle = 0;
    while (pos < end && failure == 0) {
      BTagWriter w;
      BTagReader reply;
      RTS_UI8* flagsField = nullptr;
      // The flags field is reserved and filled in after the values, once it is known whether this
      // request completes the piece.
      bool built = BeginService(w, 9, 4, m_ulSessionId) == 0 && BTagWriterStartTag(&w, 19, 4, 0) == ERR_OK &&
                   BTagWriterAppendRaw(&w, &flagsField, 4) == ERR_OK && BTagWriterEndTag(&w, 19) == ERR_OK &&
                   PutTagU32(w, 16, piece->ulListId) == 0 && PutTagU32(w, 31, infos[pos].ulHandle) == 0;
      RTS_UI32 v = pos, chunkSent = 0;
      while (built && v < end) {
        const PlcVarInfo3& info = infos[v];
        if (refused(info) || (pulValueSizes && pulValueSizes[v] != info.ulSize)) {
          // A variable that cannot be written stops the list here, at once and for good.
          if (v == pos) failure = refused(info) ? -1 : 15;
          break;
        }
        const RTS_UI8* data = bytes_of(v);
        if (data == nullptr) {
          // A null value for the first variable of a request fails the write. A null value later
          // in the request ends the request before it, so the next request starts with it and
          // fails.
          if (v == pos) failure = -1;
          break;
        }
        // Only the first variable of a request may be split, and only it continues at offset.
        WritePut put = PutWriteValue(w, data, info.ulSize, offset, v == pos, &chunkSent);
        built = put != WRITE_PUT_FAILED;
        if (put != WRITE_PUT_WHOLE) break;
        ++v;
      }
      if (failure) break;
      RTS_UI32 flags = master->ulFlags;
      // Whether this request carries the last bytes of the piece: for a chunk, the final chunk of
      // the piece's last variable; otherwise the values up to the end. With synchronized write
      // (0x100), that request gets 0x800.
      bool restOfPiece = chunkSent ? offset + chunkSent == infos[pos].ulSize && pos + 1 == end : v == end;
      if (restOfPiece && (flags & 0x100)) flags |= 0x800;
      if (built) {
        RTS_UI32 wire = Swap32(flags);
        std::memcpy(flagsField, &wire, 4);
      }
      // A request with no value in it fails the write instead of being sent.
      if (!built || (v == pos && chunkSent == 0) || Exchange(w, 9, 4, reply) != EXCHANGE_REPLY) {
        failure = 1;
        break;
      }
      // A chunk counts as fully taken unless tag 70 reports less, and never more than was sent.
      RTS_UI32 taken = chunkSent;
      plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
        if ((id == 20 || id == 32 || id == plccombase3_varlist_error_tag) && n >= 2) {
          if (RTS_UI16 c = WriteReplyCode("WriteVarList", id, ReadU16(p))) failure = c;
        } else if (id == 70 && n >= 4 && chunkSent) {
          taken = std::min(ReadU32(p), chunkSent);
        }
      });
      if (failure) break;
      const RTS_UI32 posBefore = pos, offsetBefore = offset;
      // For a chunk, the offset moves by what was taken, and the variable is done when its size is
      // reached. Whole values move pos to the first variable not sent.
      if (chunkSent) {
        offset += taken;
        if (offset >= infos[pos].ulSize) {
          offset = 0;
          ++pos;
        }
      } else {
        pos = v;
      }
      // A controller that takes nothing of a chunk, again and again, would keep us sending it.
      idle = pos == posBefore && offset == offsetBefore ? idle + 1 : 0;
      // Three rounds in a row without progress fail the write.
      if (idle >= plccombase3_varlist_max_idle_rounds) failure = -1;
    }
  }
  if (failure == 0) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-WriteVarList() successful");
    return 0;
  }
  Log(PLCLOG_ERROR, 0, "CPLCComBase3: <-WriteVarList() failed: iResult=%ld", static_cast<long>(failure));
  // Controller codes are mapped to the callers' failures; anything else is PLCCOM_FAILED.
  if (failure == 15) return PLCCOM_ECHO_LENGTH;
  if (failure == 34) return PLCCOM_CONSISTENCY_TIMEOUT;
  if (failure == 2307) return PLCCOM_SYNC_NOT_ALLOWED;
  return PLCCOM_FAILED;
}

// Size of a variable written by name without a size of the caller's: the width letter of a
// direct address ("%MW4"), else the symbol's size; STRING and WSTRING values end inside it.
RTS_UI32 CPLCComBase3::WriteSize(const char* name, bool* text, bool* wide) {
  *text = *wide = false;
  // Example: "%MW4" takes 'W' at index 2, giving 2 bytes. An unknown letter gives 0, and names of
  // 3 characters or fewer are looked up as symbols.
  if (name[0] == '%' && std::strlen(name) > 3) {
    static constexpr std::pair<char, RTS_UI32> widths[] = {{'B', 1}, {'X', 1}, {'W', 2}, {'D', 4}, {'L', 8}};
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[2])));
    for (auto [c, size] : widths)
      if (c == letter) return size;
    return 0;
  }
  PlcSymbolDesc desc{};
  // An unknown symbol gives size 0.
  if (GetSymbol(name, &desc) != 0) return 0;
  *text = desc.ulTypeCode == 13 || desc.ulTypeCode == 23;
  *wide = desc.ulTypeCode == 23;
  return desc.ulSize;
}

// Writes values by name, without a list, using service 9/4. Names are answered in order by tag 32,
// and values too large for a request go in chunks. With address recall, address information from
// replies is stored on the symbol entries and sent instead of the name in later calls.
RTS_I32 CPLCComBase3::WriteVars(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues,
                                RTS_UI32* pulValueSizes) {
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: ->WriteVars(): ulNumOfSymbols=%ld", static_cast<long>(ulNumOfSymbols));
  // No names means nothing to write, and that counts as success.
  if (ulNumOfSymbols == 0) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-WriteVars() successful");
    return 0;
  }
  if (ppszSymbols == nullptr || ppValues == nullptr) return PLCCOM_FAILED;
  std::vector<RTS_UI32> sizes(ulNumOfSymbols);
  std::vector<std::vector<RTS_UI8>> texts(ulNumOfSymbols);
  std::vector<const RTS_UI8*> data(ulNumOfSymbols);
  for (RTS_UI32 i = 0; i < ulNumOfSymbols; ++i) {
    if (ppszSymbols[i] == nullptr || ppValues[i] == nullptr) return PLCCOM_FAILED;
    bool text = false, wide = false;
    // Text is bounded only when the size comes from WriteSize; a caller's size sends the caller's
    // bytes as they are.
    sizes[i] = pulValueSizes ? pulValueSizes[i] : WriteSize(ppszSymbols[i], &text, &wide);
    data[i] = text ? bounded_text(ppValues[i], sizes[i], wide, texts[i]) : ppValues[i];
  }
  // With recall, requests carry 0x1000 and the node list value, and stored address information
  // replaces names.
  const bool recall = m_bRecallAddressInformation != 0;
  RTS_I32 failure = 0;
  // answered counts names confirmed in order; offset is the byte offset in the first unanswered
  // value while it is sent in chunks.
  RTS_UI32 answered = 0, offset = 0, idle = 0;
  while (answered < ulNumOfSymbols && failure == 0) {
    BTagWriter w;
    BTagReader reply;
    bool built = BeginService(w, 9, 4, m_ulSessionId) == 0 && PutTagU32(w, 19, recall ? 0x1000 : 0) == 0 &&
                 (!recall || PutTagU32(w, 58, m_Symbols.ulNodeListValue) == 0);
    RTS_UI32 v = answered, chunkSent = 0;
    while (built && v < ulNumOfSymbols) {
      BTagWriterSavepoint sp;
      BTagWriterCreateSavepoint(&w, &sp);
      const PlcSymbolEntry3* entry = recall ? SymbolEntry(ppszSymbols[v]) : nullptr;
      // A name that cannot be put fails the same way as a value that does not fit.
      bool named = entry && !entry->addressInfo.empty()
                       ? PutTagBlob(w, 38, entry->addressInfo.data(), static_cast<RTS_UI32>(entry->addressInfo.size())) == 0
                       : PutTagText(w, 33, ppszSymbols[v], false) == 0;
      // Only the first name of a request continues a chunked value; later names start at 0.
      WritePut put = named ? PutWriteValue(w, data[v], sizes[v], v == answered ? offset : 0, v == answered, &chunkSent)
                           : WRITE_PUT_NONE;
      // The name goes out together with its value, so both are taken out when the value does not
      // fit.
      if (put == WRITE_PUT_NONE || put == WRITE_PUT_FAILED) {
        BTagWriterRestoreSavepoint(&w, &sp);
        chunkSent = 0;
        break;
      }
      if (put == WRITE_PUT_CHUNK) break;
      ++v;
    }
    if (!built || (v == answered && chunkSent == 0) || Exchange(w, 9, 4, reply) != EXCHANGE_REPLY) {
      failure = 1;
      break;
    }
    // Answers beyond the names of this request, and a chunk that leaves its value
    // incomplete, answer nothing.
    const RTS_UI32 asked = v - answered + (chunkSent ? 1 : 0);
    RTS_UI32 answers = 0, taken = chunkSent;
    plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
      if ((id == 20 || id == 32 || id == plccombase3_varlist_error_tag) && n >= 2) {
        if (RTS_UI16 c = WriteReplyCode("WriteVars", id, ReadU16(p))) failure = c;
        // Each tag 32 counts as the answer to the next name in order.
        if (id == 32) ++answers;
      } else if (id == 38 && recall && answers < asked) {
        // Information too large to go back in a request is not kept: the name serves instead.
        PlcSymbolEntry3* entry = SymbolEntry(ppszSymbols[answered + answers]);
        // Stored information is used from the next request on, for the name it answered.
        if (entry && n <= max_address_info) entry->addressInfo.assign(p, p + n);
      } else if (id == 70 && n >= 4 && chunkSent) {
        taken = std::min(ReadU32(p), chunkSent);
      }
    });
    if (failure) break;
    const RTS_UI32 answeredBefore = answered, offsetBefore = offset;
    if (chunkSent) {
      offset += taken;
      // A chunked value counts as answered only when its last byte is taken and the controller
      // answered it.
      if (offset >= sizes[answered] && answers > 0) {
        offset = 0;
        ++answered;
      }
    } else {
      // For whole values, answered moves on by the answers, but never past what was asked.
      answered += std::min(answers, asked);
    }
    // A controller that answers nothing, again and again, would keep us sending.
    idle = answered == answeredBefore && offset == offsetBefore ? idle + 1 : 0;
    // Three rounds in a row without progress fail the call.
    if (idle >= plccombase3_varlist_max_idle_rounds) failure = -1;
  }
  if (failure == 0) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-WriteVars() successful");
    return 0;
  }
  Log(PLCLOG_ERROR, 0, "CPLCComBase3: <-WriteVars() failed: iResult=%ld", static_cast<long>(failure));
  // Code 15 is reported as PLCCOM_ECHO_LENGTH, everything else as failed.
  return failure == 15 ? PLCCOM_ECHO_LENGTH : PLCCOM_FAILED;
}

// Removes variables by index with service 9/11, sending their handles in requests of whatever
// fits. Local slots are removed only after every request succeeded.
RTS_I32 CPLCComBase3::RemoveVarsFromVarList(RTS_HANDLE hVarList, RTS_UI32* pulIndexList, RTS_UI32 ulNumOfSymbols,
                                            RTS_UI8*** pppValues) {
  Log(PLCLOG_TRACE, 0,
      "CPLCComBase3: ->RemoveVarsFromVarList() hVarlist = %p pulIndexList = %p, ulNumOfSymbols = %ld, pppValues = 0x%p",
      hVarList, static_cast<void*>(pulIndexList), static_cast<long>(ulNumOfSymbols), static_cast<void*>(pppValues));
  PlcVarList3* list = list_of(hVarList);
  if (list == nullptr || pulIndexList == nullptr || ulNumOfSymbols == 0) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-RemoveVarsFromVarList() Invalid Parameters, hVarlist = %p, pszSymbols = %p, ulNumOfSymbols = %ld",
        hVarList, static_cast<void*>(pulIndexList), static_cast<long>(ulNumOfSymbols));
    return PLCCOM_FAILED;
  }
  PlcVarList3* master = list->pMaster;
  // Removal needs the controller's flag 0x10 and a list of a single piece.
  if (!(master->ulFlags & 0x10) || master->pNext) {
    Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-RemoveVarsFromVarList(): RemoveVarsFromVarList called, but this is not supported by the PLC");
    return PLCCOM_NOT_SUPPORTED;
  }
  // Indexes must name variables of the list, each once, ascending.
  for (RTS_UI32 i = 0; i < ulNumOfSymbols; ++i)
    if (pulIndexList[i] >= master->ulTotal || (i > 0 && pulIndexList[i] <= pulIndexList[i - 1])) return PLCCOM_FAILED;
  RTS_I32 code = 0;
  RTS_UI32 sent = 0;
  while (sent < ulNumOfSymbols) {
    BTagWriter w;
    BTagReader reply;
    RTS_UI8* countField = nullptr;
    // Each request carries the list id and a 4-byte count field that is filled in after the
    // handles are placed.
    bool built = BeginService(w, 9, 11, m_ulSessionId) == 0 && PutTagU32(w, 16, master->ulListId) == 0 &&
                 BTagWriterStartTag(&w, 24, 4, 0) == ERR_OK && BTagWriterAppendRaw(&w, &countField, 4) == ERR_OK &&
                 BTagWriterEndTag(&w, 24) == ERR_OK;
    RTS_UI32 next = sent;
    // At least 12 bytes must stay free for each handle.
    while (built && next < ulNumOfSymbols && BTagWriterGetAvailableBuffer(&w) >= 12) {
      // Handles are sent from the last index down to the first. Example: indexes {1, 4, 7} are
      // sent as 7, 4, 1.
      RTS_UI32 index = pulIndexList[ulNumOfSymbols - 1 - next];
      if (PutTagU32(w, 31, master->infos[index].ulHandle) != 0) break;
      ++next;
    }
    if (built) {
      // Like the definition, the field holds the number of handles sent so far in this call, not
      // only in this request.
      RTS_UI32 wire = Swap32(next);
      std::memcpy(countField, &wire, 4);
    }
    // A request with no handle in it fails the call.
    if (!built || next == sent || Exchange(w, 9, 11, reply) != EXCHANGE_REPLY) {
      Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-RemoveVarsFromVarList(): RemoveVarsFromVarList failed with result %ld", -1L);
      return PLCCOM_FAILED;
    }
    sent = next;
    plcreply::Walk(reply, [&](RTS_UI32 id, const RTS_UI8* p, RTS_UI32 n, RTS_UI32) {
      // The last nonzero code is kept and looked at only after all requests are sent.
      if ((id == 20 || id == plccombase3_varlist_error_tag) && n >= 2 && ReadU16(p) != 0) code = ReadU16(p);
    });
  }
  if (code != 0) {
    // Code 770 is reported as not supported.
    RTS_I32 r = code == 770 ? PLCCOM_NOT_SUPPORTED : PLCCOM_FAILED;
    Log(PLCLOG_TRACE, 1, "CPLCComBase3: <-RemoveVarsFromVarList(): RemoveVarsFromVarList failed with result %ld",
        static_cast<long>(r));
    return r;
  }
  // Erasing from the highest index down keeps the lower indexes valid. Example: {1, 4} erases 4,
  // then 1.
  for (RTS_UI32 i = ulNumOfSymbols; i-- > 0;) {
    RTS_UI32 index = pulIndexList[i];
    delete[] master->values[index];
    master->values.erase(master->values.begin() + index);
    master->infos.erase(master->infos.begin() + index);
    // The changed-index array only shrinks; its contents are rebuilt by the next read.
    if (master->hasChanged) master->changed.pop_back();
  }
  // The caller gets the value array again, since erasing moved the values.
  master->ulCount = master->ulTotal = master->ulTotal - ulNumOfSymbols;
  if (pppValues) *pppValues = master->values.data();
  Log(PLCLOG_TRACE, 0, "CPLCComBase3: <-RemoveVarsFromVarList(): RemoveVarsFromVarList successfully done");
  return 0;
}

// Sends a raw service. The reply goes into the caller's buffer of *pulRecvSize bytes, into a new
// m_ulBufferSize buffer returned through *ppbyRecv that the caller then owns (new[]), or into a
// temporary buffer that is discarded.
RTS_I32 CPLCComBase3::SendService(RTS_UI8* pbySend, RTS_UI32 ulSendSize, RTS_UI8** ppbyRecv, RTS_UI32* pulRecvSize) {
  // A caller's buffer without a size is rejected.
  if (ppbyRecv && *ppbyRecv && pulRecvSize == nullptr) return PLCCOM_INVALID_PARAMETER;
  std::vector<RTS_UI8> temporary;
  // The reply's capacity is m_ulBufferSize unless the caller's buffer sets it.
  PlcReply reply{nullptr, m_ulBufferSize};
  if (ppbyRecv && *ppbyRecv) {
    reply = PlcReply{*ppbyRecv, *pulRecvSize};
  } else if (ppbyRecv) {
    *ppbyRecv = new RTS_UI8[m_ulBufferSize]{};
    reply.pbyData = *ppbyRecv;
  } else {
    temporary.assign(m_ulBufferSize, 0);
    reply.pbyData = temporary.data();
  }
  RTS_UI8* target = reply.pbyData;
  const RTS_UI32 capacity = reply.ulSize;
  RTS_I32 r = SendService3(pbySend, ulSendSize, &reply, 1);
  // A transport that left the reply in its own buffer: copy what fits.
  if (r == 0 && reply.pbyData != target && reply.pbyData != nullptr) {
    // The copy is cut to the receive buffer's capacity, and the size returned is the size copied.
    reply.ulSize = std::min(reply.ulSize, capacity);
    std::memcpy(target, reply.pbyData, reply.ulSize);
  }
  // The size is returned even when the service failed.
  if (pulRecvSize) *pulRecvSize = reply.ulSize;
  return r;
}
