/*
 * Simulated PLC channel that builds its symbols from a symbol configuration file and keeps every
 * variable's value in one zeroed memory block. LoadSymbols finds and reads the file, and
 * BuildSymbols expands arrays and structures into one symbol per element. It then sorts the
 * symbols by name without regard to case and gives each its own slice of memory. Variable lists
 * hold descriptor pointers and value buffers: reads copy memory into the buffers, and writes copy
 * caller data into memory. DeleteSymbols bumps a generation counter, so lists made for an earlier
 * table are refused.
 */
#include "plc/handler/PLCComSim3.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "plc/handler/Sim3SymbolConfig.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "plc/runtime/SysTimeRtc/SysTimeRtc.h"

// One variable list: values[i] is a new[] buffer for symbols[i], and ulSymbols is kept equal to
// both vectors' sizes.
struct SimVarList3 {
  RTS_UI32 ulSymbols = 0;
  RTS_UI32 generation = 0;  // of the symbols its descriptor pointers belong to
  std::vector<PlcSymbolDesc*> symbols;
  std::vector<RTS_UI8*> values;
};

namespace {

constexpr RTS_UI32 log_sim = PLCLOG_TRACE;
// Store cuts writes for descriptors with the first two codes at their terminator, and an array
// whose code equals the third counts as complex when deciding expansion.
constexpr RTS_UI32 type_string = 13, type_wstring = 23, array_of_unknown = PLC_TYPE_ARRAY | PLC_TYPE_UNKNOWN;

// ASCII-only and locale-independent: bytes outside A to Z pass unchanged, so names differing only
// in other letters' case stay distinct.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}
bool name_less(const std::string& a, const std::string& b) { return lower(a) < lower(b); }

SimVarList3* plccomsim3_list_of(RTS_HANDLE h) { return static_cast<SimVarList3*>(h); }

// The trailing () zero-fills the buffer. A header of PLC_VALUE_BYTES_OFFSET comes first, and there
// is always at least one value byte, because ReadVarList copies max(size, 1) bytes; size 0 gets 1
// byte.
RTS_UI8* new_value(RTS_UI32 size) {
  return new (std::nothrow) RTS_UI8[size + PLC_VALUE_BYTES_OFFSET + (size < 2 ? 1 : 0)]();
}

// Returns false only when the file cannot be opened, and sizeZero is set only after that succeeds.
// At most max_file bytes are read, and text ends up as long as what was actually read.
bool read_file(const char* path, std::string& text, RTS_I32& sizeZero) {
  RTS_RESULT r = 0;
  RTS_HANDLE f = SysFileOpen(path, AM_READ, &r);
  if (rts_null_or_invalid(f)) return false;
  RTS_SIZE size = SysFileGetSizeByHandle(f, &r);
  sizeZero = size == 0;
  if (size > CPLCComSim3::max_file) size = CPLCComSim3::max_file;
  text.resize(size);
  RTS_SIZE got = size ? SysFileRead(f, text.data(), size, &r) : 0;
  text.resize(got);
  SysFileClose(f);
  return true;
}

// A node waiting to become a symbol, with how deep it lies in structures and arrays.
struct Pending {
  Sim3Node node;
  // Depth in structures and arrays, checked against max_nesting so that types naming each other in
  // a circle stop.
  RTS_UI32 nesting;
};

}  // namespace

CPLCComSim3::CPLCComSim3(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, RTS_HANDLE hLogger)
    : CPLCComSimBase(pPlcConfig, pDeviceDesc, hLogger) {
  // These device parameters decide whether arrays of simple or of complex element types are
  // expanded into one symbol per element.
  m_dontExpandSimple = GetDeviceParamInt("DontExpandSimpleTypeArrays", 0, pDeviceDesc);
  m_dontExpandComplex = GetDeviceParamInt("DontExpandComplexTypeArrays", 0, pDeviceDesc);
  if (pPlcConfig) m_InitStatus = PLCCOMSTATUS_READY;
}

CPLCComSim3::~CPLCComSim3() { DeleteSymbols(); }

RTS_I32 CPLCComSim3::GetProjectName(char* pszBuffer, RTS_I32 lLength) {
  if (pszBuffer == nullptr || lLength <= 0) return PLCCOM_INVALID_PARAMETER;
  // Without a configured project the name is empty, and the result says so. A name that does
  // not fit is refused whole: it names the symbol file, and a cut one would name another.
  const char* name = m_pszProjectName ? m_pszProjectName : "";
  std::size_t n = std::strlen(name);
  // Emptied first, so every failure below leaves an empty string behind.
  pszBuffer[0] = 0;
  if (n >= static_cast<std::size_t>(lLength)) {
    Log(PLCLOG_ERROR, 0, "CPLCComSim3::GetProjectName: project name of %zu characters does not fit in %ld: %s", n,
        static_cast<long>(lLength - 1), name);
    return PLCCOM_BUFFER_SIZE;
  }
  std::memcpy(pszBuffer, name, n + 1);
  return n > 0 ? PLCCOM_OK : PLCCOM_FAILED;
}


RTS_I32 CPLCComSim3::LoadSymbols() {
  if (m_pszProjectName == nullptr || *m_pszProjectName == 0) return PLCCOM_FAILED;
  std::string path, xml;
  RTS_I32 empty = 0;
  bool opened = false;
  if (m_pszSymbolFilePath && *m_pszSymbolFilePath) {
    const char* base = m_pszProjectName;
    // Keeps only the part after the last slash or backslash: project "dir\\proj" with symbol path
    // "sym/" gives "sym/proj". If that cannot be opened, the project name itself is tried as a
    // path.
    for (const char* c = m_pszProjectName; *c; ++c)
      if (*c == '\\' || *c == '/') base = c + 1;
    path = std::string(m_pszSymbolFilePath) + base;
    opened = read_file(path.c_str(), xml, empty);
  }
  if (!opened) {
    path = m_pszProjectName;
    opened = read_file(path.c_str(), xml, empty);
  }
  if (!opened) {
    Log(log_sim, 0, "CPLCComSim3::LoadSymbols: Unable to open symbolconfiguration file %s", path.c_str());
    return PLCCOM_FAILED;
  }
  if (empty) {
    Log(log_sim, 0, "CPLCComSim3::LoadSymbols: symbolconfiguration file %s has size 0", path.c_str());
    return PLCCOM_FAILED;
  }
  Log(log_sim, 0, "CPLCComSim3::LoadSymbols: symbolconfiguration file %s opened successful", path.c_str());
  return BuildSymbols(path.c_str(), xml);
}

RTS_I32 CPLCComSim3::BuildSymbols(const char* path, const std::string& xml) {
  // Symbols are cleared before parsing, so a failed load leaves none, and lists from the old table
  // are refused.
  DeleteSymbols();
  Sim3SymbolConfig config;
  if (!ParseSymbolConfiguration(xml.data(), static_cast<RTS_I32>(xml.size()), config)) {
    Log(log_sim, 0, "CPLCComSim3::LoadSymbols: symbolconfiguration file %s parse error", path);
    return PLCCOM_FAILED;
  }
  if (config.nodes.empty()) {
    Log(log_sim, 0, "CPLCComSim3::LoadSymbols: symbolconfiguration file %s contains no symbol nodes", path);
    return PLCCOM_FAILED;
  }
  Log(log_sim, 0, "CPLCComSim3::LoadSymbols: %d symbol nodes found", static_cast<int>(config.nodes.size()));
  std::unordered_map<std::string, const Sim3Type*> types;
  // Type lookups ignore case; if two types share a lowercased name, emplace keeps the first.
  for (const Sim3Type& t : config.types) types.emplace(lower(t.name), &t);

  std::vector<Symbol> symbols;
  std::vector<Pending> work;
  // A stack, so nodes come out in reverse order. The sort below sets the final order anyway.
  for (Sim3Node& n : config.nodes) work.push_back({std::move(n), 0});
  auto fail = [&](const char* format, const char* what) {
    Log(log_sim, 0, format, what);
    return PLCCOM_FAILED;
  };
  while (!work.empty()) {
    Pending p = std::move(work.back());
    work.pop_back();
    auto found = types.find(lower(p.node.type));
    if (found == types.end())
      return fail("CPLCComSim3::LoadSymbols: Type description %s is not available", p.node.type.c_str());
    const Sim3Type& t = *found->second;
    // Types may name each other in circles, and arrays may be vast: both are bounded.
    if (symbols.size() >= max_symbols || p.nesting > max_nesting)
      return fail("CPLCComSim3::LoadSymbols: symbolconfiguration file %s describes too many symbols", path);
    // A structure or array gets its own symbol and memory slice, separate from its expanded
    // elements: a write to "s" does not change "s.x".
    Symbol s;
    s.name = p.node.name;
    s.address = p.node.address;
    s.type = t.iecname;
    s.access = p.node.access;
    s.size = t.size;
    auto add = [&](std::string name, const std::string& type) {
      // An expanded element inherits the parent's access, has an empty address and lies one level
      // deeper.
      work.push_back({Sim3Node{std::move(name), type, "", p.node.access}, p.nesting + 1});
    };
    if (t.cls == SIM3_TYPE_ARRAY) {
      s.code = TypeCodeFromName(s.type.c_str(), s.size);
      bool complex = s.code == array_of_unknown;
      if (!(complex ? m_dontExpandComplex : m_dontExpandSimple) && t.dims >= 1) {
        // Unused dimensions stay 0..0, so their loops run once. Dims 2 with bounds 1..2 and 0..1
        // give a[1,0], a[1,1], a[2,0] and a[2,1].
        RTS_I64 lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        RTS_UI64 count = 1;
        for (RTS_UI16 d = 0; d < t.dims; ++d) {
          lo[d] = t.bounds[d][0];
          hi[d] = t.bounds[d][1];
          // An empty dimension (hi below lo) makes the count 0, and its loop then adds nothing.
          // Checking after each factor stops the product before it can overflow.
          count *= hi[d] >= lo[d] ? static_cast<RTS_UI64>(hi[d] - lo[d] + 1) : 0;
          if (count > max_symbols) return fail("CPLCComSim3::LoadSymbols: symbolconfiguration file %s describes too many symbols", path);
        }
        for (RTS_I64 i = lo[0]; i <= hi[0]; ++i)
          for (RTS_I64 j = lo[1]; j <= hi[1]; ++j)
            for (RTS_I64 k = lo[2]; k <= hi[2]; ++k) {
              std::string index = t.dims == 1   ? std::to_string(i)
                                  : t.dims == 2 ? std::to_string(i) + "," + std::to_string(j)
                                                : std::to_string(i) + "," + std::to_string(j) + "," + std::to_string(k);
              add(s.name + "[" + index + "]", t.basetype);
            }
      }
    } else if (t.cls == SIM3_TYPE_USERDEF && lower(t.typeclass) == "enum") {
      s.code = TypeCodeFromName("ENUM", s.size);
    } else if (t.cls == SIM3_TYPE_USERDEF) {
      s.code = TypeCodeFromName("DATA", s.size);
      for (const Sim3Element& e : t.elements) add(s.name + "." + e.name, e.type);
    } else {
      s.code = TypeCodeFromName(s.type.c_str(), s.size);
    }
    symbols.push_back(std::move(s));
  }
  // Stable, so names equal apart from case keep their processing order. Find relies on this order.
  std::stable_sort(symbols.begin(), symbols.end(), [](const Symbol& a, const Symbol& b) { return name_less(a.name, b.name); });
  // Each symbol gets max(size, 1) bytes in sequence: sizes 4, 0 and 2 give offsets 0, 4 and 5 and
  // a total of 7.
  RTS_UI64 total = 0;
  for (Symbol& s : symbols) {
    s.offset = static_cast<RTS_UI32>(total);
    total += std::max<RTS_UI32>(s.size, 1);
    if (total > max_memory) return fail("CPLCComSim3::LoadSymbols: symbolconfiguration file %s describes too much memory", path);
  }
  // Zeroed, so every variable reads 0 until it is written.
  m_memory.assign(total, 0);
  m_symbols = std::move(symbols);
  m_descs.resize(m_symbols.size());
  for (std::size_t i = 0; i < m_symbols.size(); ++i) {
    Symbol& s = m_symbols[i];
    // Built after the move into m_symbols, so the name and type pointers refer to strings
    // m_symbols owns. They stay valid until DeleteSymbols clears both vectors.
    m_descs[i] = PlcSymbolDesc{s.name.data(), s.code, s.type.data(), 0, s.offset, s.size, {s.access, 0}};
  }
  m_pSymbols = m_descs.data();
  m_ulNumOfSymbols = static_cast<RTS_UI32>(m_descs.size());
  return PLCCOM_OK;
}

RTS_I32 CPLCComSim3::DeleteSymbols() {
  // Stale lists are recognised only by this counter; m_memory is left as it is.
  ++m_generation;
  m_descs.clear();
  m_symbols.clear();
  m_pSymbols = nullptr;
  m_ulNumOfSymbols = 0;
  return 0;
}

RTS_I32 CPLCComSim3::GetSymbols(PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols) {
  if (pulNumOfSymbols == nullptr) {
    Log(log_sim, 0, "CPLCComSim3: <-GetSymbols() Invalid Parameters, pulNumOfSymbols = 0x%p",
        static_cast<void*>(pulNumOfSymbols));
    return PLCCOM_FAILED;
  }
  // Symbols are loaded on first demand. Without them the result is -503, and ppSymbolList is
  // optional.
  if (m_descs.empty()) LoadSymbols();
  if (m_descs.empty()) {
    Log(log_sim, 0, "CPLCComSim3: <-GetSymbols() No symbols");
    return -503;
  }
  if (ppSymbolList) *ppSymbolList = m_descs.data();
  *pulNumOfSymbols = static_cast<RTS_UI32>(m_descs.size());
  Log(log_sim, 0, "CPLCComSim3: <-GetSymbols() %ld Symbols available", static_cast<long>(m_descs.size()));
  return 0;
}

RTS_I32 CPLCComSim3::GetSymbolAddress(RTS_UI32 ulIndex, char* pszBuffer, RTS_I32 lLength) {
  // The index follows the sorted order that GetSymbols hands out. Expanded elements have an empty
  // address.
  if (ulIndex >= m_symbols.size() || pszBuffer == nullptr || lLength < 1) return PLCCOM_INVALID_PARAMETER;
  // Zero-filled, so the copy, which is cut to lLength - 1 bytes, always ends in a terminator.
  std::memset(pszBuffer, 0, static_cast<std::size_t>(lLength));
  const std::string& a = m_symbols[ulIndex].address;
  std::memcpy(pszBuffer, a.data(), std::min<std::size_t>(a.size(), static_cast<std::size_t>(lLength - 1)));
  return 0;
}

// A list made before the symbols were deleted or reloaded points at descriptors that are gone:
// it is refused like a missing list, and only DeleteVarList still takes it.
SimVarList3* CPLCComSim3::Current(RTS_HANDLE hVarList) const {
  SimVarList3* list = plccomsim3_list_of(hVarList);
  return list && list->generation == m_generation ? list : nullptr;
}

PlcSymbolDesc* CPLCComSim3::Find(const char* name) {
  if (name == nullptr) return nullptr;
  std::string key = lower(name);
  // A binary search over m_descs, which is valid only because BuildSymbols sorted it by lowercased
  // name. Among names equal apart from case, it finds the first.
  auto it = std::lower_bound(m_descs.begin(), m_descs.end(), key,
                             [](const PlcSymbolDesc& d, const std::string& k) { return lower(d.pszName) < k; });
  return it != m_descs.end() && lower(it->pszName) == key ? &*it : nullptr;
}

// All or nothing: an unknown name or a failed allocation frees what this call added, leaving the
// list as it was before.
bool CPLCComSim3::AddNames(SimVarList3& list, char** names, RTS_UI32 count) {
  std::size_t old = list.symbols.size();
  for (RTS_UI32 i = 0; i < count; ++i) {
    PlcSymbolDesc* d = Find(names[i]);
    RTS_UI8* value = d ? new_value(d->ulSize) : nullptr;
    if (value == nullptr) {
      for (std::size_t k = old; k < list.values.size(); ++k) delete[] list.values[k];
      list.symbols.resize(old);
      list.values.resize(old);
      list.ulSymbols = static_cast<RTS_UI32>(old);
      return false;
    }
    list.symbols.push_back(d);
    list.values.push_back(value);
  }
  list.ulSymbols = static_cast<RTS_UI32>(list.symbols.size());
  return true;
}

RTS_HANDLE CPLCComSim3::DefineVarList(char** pszSymbols, RTS_UI32 ulNumOfSymbols, RTS_I32, RTS_UI32,
                                      RTS_I32* plResult) {
  // A null name array with a zero count makes an empty list. The data-change flag and the flags
  // are ignored, and plResult is left untouched on failure.
  if (pszSymbols == nullptr && ulNumOfSymbols > 0) return nullptr;
  auto* list = new SimVarList3;
  list->generation = m_generation;
  if (!AddNames(*list, pszSymbols, ulNumOfSymbols)) {
    delete list;
    return nullptr;
  }
  if (plResult) *plResult = 0;
  return list;
}

RTS_I32 CPLCComSim3::AddVarsToVarList(RTS_HANDLE hVarList, char** pszSymbols, RTS_UI32 ulNumOfSymbols,
                                      RTS_UI8*** pppValues) {
  SimVarList3* list = Current(hVarList);
  if (list == nullptr || ulNumOfSymbols == 0 || pszSymbols == nullptr) return PLCCOM_FAILED;
  if (!AddNames(*list, pszSymbols, ulNumOfSymbols)) return PLCCOM_FAILED;
  // Adding can reallocate the vector, so the values array handed out earlier may be stale; the
  // current one is returned.
  if (pppValues) *pppValues = list->values.data();
  return 0;
}

RTS_I32 CPLCComSim3::RemoveVarsFromVarList(RTS_HANDLE hVarList, RTS_UI32* pulIndexList, RTS_UI32 ulNumOfSymbols,
                                           RTS_UI8*** pppValues) {
  SimVarList3* list = Current(hVarList);
  if (list == nullptr || pulIndexList == nullptr || ulNumOfSymbols == 0 || ulNumOfSymbols > list->ulSymbols)
    return PLCCOM_FAILED;
  // Every index is checked before anything is removed, so a bad index changes nothing.
  for (RTS_UI32 k = 0; k < ulNumOfSymbols; ++k)
    if (pulIndexList[k] >= list->ulSymbols) return PLCCOM_FAILED;
  // Walking the index list from its end keeps earlier indices valid when the list is ascending:
  // {1,3} on four entries removes 3, then 1.
  for (RTS_UI32 k = ulNumOfSymbols; k-- > 0;) {
    RTS_UI32 i = pulIndexList[k];
    if (i >= list->symbols.size()) continue;  // an index given twice
    delete[] list->values[i];
    list->values.erase(list->values.begin() + i);
    list->symbols.erase(list->symbols.begin() + i);
  }
  list->ulSymbols = static_cast<RTS_UI32>(list->symbols.size());
  if (pppValues) *pppValues = list->values.data();
  return 0;
}

RTS_I32 CPLCComSim3::DeleteVarList(RTS_HANDLE hVarList, RTS_I32) {
  // No generation check here, so a list outlived by its symbols can still be freed.
  SimVarList3* list = plccomsim3_list_of(hVarList);
  if (list == nullptr) return PLCCOM_FAILED;
  for (RTS_UI8* v : list->values) delete[] v;
  delete list;
  return 0;
}

RTS_I32 CPLCComSim3::SendVarList(RTS_HANDLE, RTS_HANDLE, RTS_HANDLE, RTS_I32* pbDone, RTS_I32, RTS_UI32*) {
  // Nothing travels anywhere, so the request is done at once.
  if (pbDone) *pbDone = 1;
  return 0;
}

RTS_I32 CPLCComSim3::ReadVarList(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) {
  SimVarList3* list = Current(hVarList);
  if (list == nullptr) return PLCCOM_FAILED;
  // Every value buffer gets the read time in its first bytes, the valid flag and then max(size, 1)
  // bytes of memory, matching what new_value allocated.
  RTS_UI32 now = SysTimeRtcGet(nullptr);
  for (RTS_UI32 i = 0; i < list->ulSymbols; ++i) {
    const PlcSymbolDesc& d = *list->symbols[i];
    RTS_UI8* v = list->values[i];
    std::memcpy(v, &now, sizeof now);
    v[PLC_VALUE_VALID_OFFSET] = 1;
    std::memcpy(v + PLC_VALUE_BYTES_OFFSET, m_memory.data() + d.ulOffset, std::max<RTS_UI32>(d.ulSize, 1));
  }
  // These are the list's own buffers, valid until the list is changed or deleted.
  if (pppValues) *pppValues = list->values.data();
  if (pulNumOfValues) *pulNumOfValues = list->ulSymbols;
  return 0;
}

RTS_I32 CPLCComSim3::GetVarListValues(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) {
  // Each call makes a fresh read of memory; no values are kept from an earlier read.
  return ReadVarList(hVarList, pppValues, pulNumOfValues);
}

bool CPLCComSim3::Store(const PlcSymbolDesc& d, const RTS_UI8* value, const RTS_UI32* size) {
  RTS_UI32 length = d.ulSize;
  // A wrong size is reported through the return value, yet the smaller of the two lengths is still
  // written: descriptor 4 and caller 2 write 2 bytes and return false.
  bool sizeOk = size == nullptr || *size == d.ulSize;
  // Never read past what the caller says it gave.
  if (!sizeOk) length = std::min(length, *size);
  if (d.ulTypeCode == type_string) {
    RTS_UI32 n = 0;
    while (n < length && value[n]) ++n;
    length = std::min(length, n + 1);
  } else if (d.ulTypeCode == type_wstring) {
    RTS_UI32 n = 0;
    while (2 * n + 1 < length && (value[2 * n] || value[2 * n + 1])) ++n;
    length = std::min(length, 2 * n + 2);
  }
  length = std::max<RTS_UI32>(length, 1);
  // A stated size of 0 writes nothing, and neither does a null value.
  if (size && *size == 0) length = 0;
  if (value && length) std::memcpy(m_memory.data() + d.ulOffset, value, length);
  return sizeOk;
}

RTS_I32 CPLCComSim3::WriteVarList(RTS_HANDLE hVarList, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues,
                                  RTS_UI32* pulValueSizes) {
  SimVarList3* list = Current(hVarList);
  if (list == nullptr || ppValues == nullptr) return PLCCOM_INVALID_PARAMETER;
  RTS_I32 result = 0;
  // A count mismatch is logged and returned, but the first min(count, ulSymbols) entries are still
  // written.
  if (ulNumOfSymbols != list->ulSymbols) {
    Log(PLCLOG_ERROR, 0, "CPLCComSim3::WriteVarList: ulNumOfSymbols %ld does not match to pVarlist->ulSymbols %ld",
        static_cast<long>(ulNumOfSymbols), static_cast<long>(list->ulSymbols));
    result = PLCCOM_INVALID_PARAMETER;
  }
  // The caller's arrays hold ulNumOfSymbols entries: only those variables are written.
  RTS_UI32 count = std::min(ulNumOfSymbols, list->ulSymbols);
  for (RTS_UI32 i = 0; i < count; ++i) {
    const PlcSymbolDesc& d = *list->symbols[i];
    if (!Store(d, ppValues[i], pulValueSizes ? &pulValueSizes[i] : nullptr)) {
      Log(PLCLOG_ERROR, 0, "CPLCComSim3::WriteVarList: Size does not match for symbol %s", d.pszName);
      result = PLCCOM_ECHO_LENGTH;
    }
  }
  return result;
}

RTS_I32 CPLCComSim3::WriteVars(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues,
                               RTS_UI32* pulValueSizes) {
  if (ppszSymbols == nullptr || ppValues == nullptr) return PLCCOM_FAILED;
  RTS_I32 result = 0;
  for (RTS_UI32 i = 0; i < ulNumOfSymbols; ++i) {
    const PlcSymbolDesc* d = Find(ppszSymbols[i]);
    // Stops at the first unknown name; the names before it have already been written and stay
    // written.
    if (d == nullptr) return PLCCOM_FAILED;
    if (!Store(*d, ppValues[i], pulValueSizes ? &pulValueSizes[i] : nullptr)) {
      Log(PLCLOG_ERROR, 0, "CPLCComSim3::WriteVars: Size does not match for symbol %s", d->pszName);
      result = PLCCOM_ECHO_LENGTH;
    }
  }
  return result;
}

