#include "plc/handler/PLCComSim.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "plc/arti/SymbolFile.h"
#include "plc/handler/PlcVarList3.h"
#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "plc/runtime/SysTimeRtc/SysTimeRtc.h"

struct SimVarList {
  RTS_UI32 ulSymbols = 0;
  RTS_UI32 generation = 0;
  std::vector<PlcSymbolDesc*> symbols;
  std::vector<RTS_UI32> numbers;
  std::vector<RTS_UI8*> values;
  ~SimVarList() {
    for (RTS_UI8* v : values) delete[] v;
  }
};

namespace {

constexpr RTS_UI32 plccomsim_log_sim = PLCLOG_TRACE;
// Consistent reads and synchronised writes need a controller that takes part.
constexpr RTS_UI32 unsupported_options =
    VARLIST_FLAG_CONSISTENT_READ | VARLIST_FLAG_CONSISTENT_READ_FIRST | VARLIST_FLAG_CONSISTENT_SYNCHRONIZED_WRITE;

// A bit lives in a word of its own, so that every bit number an offset gives (0 to 15) is kept.
RTS_SIZE memory_size(const PlcSymbolDesc& d) { return d.ulSize ? d.ulSize : 2; }
RTS_UI16 bit_mask(const PlcSymbolDesc& d) { return static_cast<RTS_UI16>(1u << (d.ulOffset % 16)); }

// The project's symbol file: its extension becomes ".sdb" unless the name already names one.
// Only a '.' of the file-name part starts an extension, never one of a folder.
std::string sdb_path(std::string path) {
  if (path.find(".sdb") != std::string::npos || path.find(".SDB") != std::string::npos) return path;
  std::size_t name = path.find_last_of("/\\");
  name = name == std::string::npos ? 0 : name + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name) return path + ".sdb";
  return path.replace(dot, std::string::npos, ".sdb");
}

// False when the file does not open; `size` is its size, `data` what was read of it (nothing
// beyond the bound).
bool read_file(const std::string& path, std::vector<RTS_UI8>& data, RTS_SIZE& size) {
  RTS_RESULT r = 0;
  RTS_HANDLE f = SysFileOpen(path.c_str(), AM_READ, &r);
  if (rts_null_or_invalid(f)) return false;
  size = SysFileGetSizeByHandle(f, &r);
  data.clear();
  if (size > 0 && size <= CPLCComSim::max_file) {
    data.resize(size);
    RTS_SIZE got = 0;
    for (RTS_SIZE n = 1; got < size && n > 0; got += n) n = SysFileRead(f, data.data() + got, size - got, &r);
    data.resize(got);
  }
  SysFileClose(f);
  return true;
}

SimVarList* plccomsim_list_of(RTS_HANDLE h) { return static_cast<SimVarList*>(h); }

RTS_I32 plccomsim_answer(RTS_I32* plResult, RTS_I32 verdict) {
  if (plResult) *plResult = verdict;
  return 0;
}

}  // namespace

CPLCComSim::CPLCComSim(PlcConfig* pPlcConfig, PlcDeviceDesc* pDeviceDesc, RTS_HANDLE hLogger)
    : CPLCComSimBase(pPlcConfig, pDeviceDesc, hLogger) {
  if (pPlcConfig) m_InitStatus = PLCCOMSTATUS_READY;
}

CPLCComSim::~CPLCComSim() { DeleteSymbols(); }

RTS_I32 CPLCComSim::GetProjectName(char* pszBuffer, RTS_I32 lLength) {
  if (pszBuffer == nullptr || lLength <= 0) return PLCCOM_INVALID_PARAMETER;
  // Without a configured project the name is empty, and the result says so. A name that does
  // not fit is refused whole: it names the symbol file, and a cut one would name another.
  const char* name = m_pszProjectName ? m_pszProjectName : "";
  std::size_t n = std::strlen(name);
  pszBuffer[0] = 0;
  if (n >= static_cast<std::size_t>(lLength)) {
    Log(PLCLOG_ERROR, 0, "CPLCComSim::GetProjectName: project name of %zu characters does not fit in %ld: %s", n,
        static_cast<long>(lLength - 1), name);
    return PLCCOM_BUFFER_SIZE;
  }
  std::memcpy(pszBuffer, name, n + 1);
  return n > 0 ? PLCCOM_OK : PLCCOM_FAILED;
}


RTS_I32 CPLCComSim::LoadSymbols() {
  if (m_loaded) DeleteSymbols();
  if (m_pszProjectName == nullptr || *m_pszProjectName == 0) return PLCCOM_FAILED;
  std::vector<std::string> tries;
  if (m_pszSymbolFilePath && *m_pszSymbolFilePath) {
    const char* base = m_pszProjectName;
    for (const char* c = m_pszProjectName; *c; ++c)
      if (*c == '\\' || *c == '/') base = c + 1;
    tries.push_back(sdb_path(std::string(m_pszSymbolFilePath) + base));
  }
  tries.push_back(sdb_path(m_pszProjectName));
  std::vector<RTS_UI8> image;
  RTS_SIZE size = 0;
  const std::string* path = nullptr;
  for (const std::string& t : tries) {
    path = &t;
    if (read_file(t, image, size)) break;
    path = nullptr;
  }
  if (path == nullptr) {
    Log(plccomsim_log_sim, 0, "CPLCComSim::LoadSymbols: Unable to open sdb-file %s", tries.back().c_str());
    return PLCCOM_FAILED;
  }
  if (size == 0) {
    Log(plccomsim_log_sim, 0, "CPLCComSim::LoadSymbols: sdb-file %s has size 0", path->c_str());
    return PLCCOM_FAILED;
  }
  Log(plccomsim_log_sim, 0, "CPLCComSim::LoadSymbols: sdb-file %s opened successful", path->c_str());
  // A file past the bound, or one that could not be read whole, is not parsed.
  if (image.size() != size) {
    Log(plccomsim_log_sim, 0, "CPLCComSim::LoadSymbols: ParseBinarySymFile(%s) failed", path->c_str());
    return PLCCOM_FAILED;
  }
  return BuildSymbols(*path, image);
}

RTS_I32 CPLCComSim::BuildSymbols(const std::string& path, const std::vector<RTS_UI8>& image) {
  SimSymbolTable table;
  RTS_UI16 maxArea = 0;
  if (!ParseBinarySymFile(image.data(), image.size(), &table, &maxArea)) {
    Log(plccomsim_log_sim, 0, "CPLCComSim::LoadSymbols: ParseBinarySymFile(%s) failed", path.c_str());
    return PLCCOM_FAILED;
  }
  // A file without variables has no array to sort, and loads empty.
  if (!table.descs.empty() && !SortSymbolList(table.descs.data(), static_cast<RTS_I32>(table.descs.size()))) {
    Log(plccomsim_log_sim, 0, "CPLCComSim::LoadSymbols: SortSymbolList(%s) failed", path.c_str());
    return PLCCOM_FAILED;
  }
  RTS_UI32 areas = RTS_UI32{maxArea} + 1;
  RTS_UI64 total = 0;
  for (const PlcSymbolDesc& d : table.descs) {
    if (d.usArea >= areas) {
      Log(plccomsim_log_sim, 0, "CPLCComSim::LoadSymbols: ParseBinarySymFile(%s) failed: POURef=%ld", path.c_str(),
          static_cast<long>(d.usArea));
      return PLCCOM_FAILED;
    }
    total += memory_size(d);
  }
  // A type's size is the file's word: the memory it asks for is bounded before any is taken.
  if (total > max_memory) {
    Log(plccomsim_log_sim, 0, "CPLCComSim::LoadSymbols: sdb-file %s describes too much memory", path.c_str());
    return PLCCOM_FAILED;
  }
  std::vector<Memory> memory;
  memory.reserve(table.descs.size());
  for (const PlcSymbolDesc& d : table.descs) {
    memory.emplace_back(static_cast<RTS_UI8*>(std::calloc(memory_size(d), 1)));
    if (!memory.back()) {
      Log(plccomsim_log_sim, 0, "CPLCComSim::LoadSymbols: sdb-file %s describes too much memory", path.c_str());
      return PLCCOM_FAILED;
    }
  }
  m_table = std::move(table);
  m_memory = std::move(memory);
  m_ulAreas = areas;
  m_ulProjectId = m_table.projectId;
  m_pSymbols = m_table.descs.data();
  m_ulNumOfSymbols = static_cast<RTS_UI32>(m_table.descs.size());
  m_loaded = true;
  Log(plccomsim_log_sim, 0, "CPLCComSim::LoadSymbols: %ld Symbols loaded successful from %s",
      static_cast<long>(m_ulNumOfSymbols), path.c_str());
  return 0;
}

RTS_I32 CPLCComSim::ParseBinarySymFile(const RTS_UI8* pData, RTS_SIZE ulSize, SimSymbolTable* pSymbols,
                                       RTS_UI16* pusMaxArea) {
  if (pData == nullptr || pSymbols == nullptr) return 0;
  // The simulation takes a file as it stands: without its length word the reader checks
  // neither that length nor the checksum, which only count together with it.
  std::vector<RTS_UI8> image(pData, pData + ulSize);
  if (ulSize >= 24 && (image[4] | image[5] << 8 | image[6] << 16 | RTS_UI32{image[7]} << 24) >= 24)
    std::fill(image.begin() + 20, image.begin() + 24, RTS_UI8{0});
  SymbolData data;
  if (!::ParseBinarySymFile(image.data(), image.size(), &data)) return 0;
  SimSymbolTable table;
  table.projectId = data.projectId;
  RTS_UI16 maxArea = 0;
  for (const SymARTISymbolDesc& s : data.symbols) {
    // The reader's records are packed: their fields are taken by value, never bound by reference.
    const RTS_UI16 area = s.usArea;
    const RTS_UI32 size = s.ulSize;
    char* name = table.texts.emplace_back(std::string(s.pszName)).data();
    const char* type = table.texts.emplace_back(std::string(s.pszType)).data();
    RTS_UI32 code = s.ulTypeId == 0xFFFFFFFFu ? 0xFFFFFFFFu : TypeCodeFromName(type, size);
    table.descs.push_back({name, code, type, area, s.ulOffset, size, {s.szAccess[0], s.szAccess[1]}});
    maxArea = std::max(maxArea, area);
  }
  *pSymbols = std::move(table);
  if (pusMaxArea) *pusMaxArea = maxArea;
  return 1;
}

RTS_I32 CPLCComSim::SortSymbolList(PlcSymbolDesc* pSymbols, RTS_I32 lCount) {
  if (pSymbols == nullptr || lCount < 0) return 0;
  std::stable_sort(pSymbols, pSymbols + lCount, [](const PlcSymbolDesc& a, const PlcSymbolDesc& b) {
    return CMUtlStrICmp(a.pszName, b.pszName) < 0;
  });
  return 1;
}

RTS_I32 CPLCComSim::DeleteSymbols() {
  if (!m_loaded) return PLCCOM_FAILED;
  ++m_generation;
  m_memory.clear();
  m_table = SimSymbolTable{};
  m_ulAreas = 0;
  m_pSymbols = nullptr;
  m_ulNumOfSymbols = 0;
  m_loaded = false;
  return 0;
}

RTS_I32 CPLCComSim::GetSymbols(PlcSymbolDesc** ppSymbolList, RTS_UI32* pulNumOfSymbols) {
  if (!m_loaded) return PLCCOM_FAILED;
  if (ppSymbolList) *ppSymbolList = m_pSymbols;
  if (pulNumOfSymbols) *pulNumOfSymbols = m_ulNumOfSymbols;
  return 0;
}

RTS_I32 CPLCComSim::Find(const char* name) const {
  if (name == nullptr) return -1;
  const auto& d = m_table.descs;
  auto it = std::lower_bound(d.begin(), d.end(), name,
                             [](const PlcSymbolDesc& s, const char* n) { return CMUtlStrICmp(s.pszName, n) < 0; });
  return it != d.end() && CMUtlStrICmp(it->pszName, name) == 0 ? static_cast<RTS_I32>(it - d.begin()) : -1;
}

// A list made before the symbols were deleted or reloaded points at descriptors that are gone:
// it is refused like a missing list, and only DeleteVarList still takes it.
SimVarList* CPLCComSim::Current(RTS_HANDLE hVarList) const {
  SimVarList* list = plccomsim_list_of(hVarList);
  return list && m_loaded && list->generation == m_generation ? list : nullptr;
}

RTS_HANDLE CPLCComSim::DefineVarList(char** pszSymbols, RTS_UI32 ulNumOfSymbols, RTS_I32, RTS_UI32 ulFlags,
                                     RTS_I32* plResult) {
  if (ulFlags & unsupported_options) {
    plccomsim_answer(plResult, PLCCOM_NOT_SUPPORTED);
    return nullptr;
  }
  if (pszSymbols == nullptr) {
    plccomsim_answer(plResult, PLCCOM_FAILED);
    return nullptr;
  }
  auto list = std::make_unique<SimVarList>();
  list->generation = m_generation;
  for (RTS_UI32 i = 0; i < ulNumOfSymbols; ++i) {
    RTS_I32 n = Find(pszSymbols[i]);
    PlcSymbolDesc* d = n < 0 ? nullptr : &m_table.descs[static_cast<std::size_t>(n)];
    RTS_UI8* value = d ? new (std::nothrow) RTS_UI8[PLC_VALUE_BYTES_OFFSET + memory_size(*d)]() : nullptr;
    if (value == nullptr) {
      plccomsim_answer(plResult, PLCCOM_FAILED);
      return nullptr;
    }
    list->values.push_back(value);
    list->symbols.push_back(d);
    list->numbers.push_back(static_cast<RTS_UI32>(n));
  }
  list->ulSymbols = ulNumOfSymbols;
  plccomsim_answer(plResult, 0);
  return list.release();
}

RTS_I32 CPLCComSim::DeleteVarList(RTS_HANDLE hVarList, RTS_I32) {
  if (hVarList == nullptr) return PLCCOM_FAILED;
  delete plccomsim_list_of(hVarList);
  return 0;
}

RTS_I32 CPLCComSim::SendVarList(RTS_HANDLE, RTS_HANDLE, RTS_HANDLE, RTS_I32* pbDone, RTS_I32, RTS_UI32*) {
  if (pbDone) *pbDone = 1;
  return 0;
}

RTS_I32 CPLCComSim::ReadVarList(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) {
  SimVarList* list = Current(hVarList);
  if (list == nullptr) return PLCCOM_FAILED;
  RTS_UI32 now = SysTimeRtcGet(nullptr);
  for (RTS_UI32 i = 0; i < list->ulSymbols; ++i) {
    const PlcSymbolDesc& d = *list->symbols[i];
    const RTS_UI8* memory = m_memory[list->numbers[i]].get();
    RTS_UI8* v = list->values[i];
    std::memcpy(v, &now, sizeof now);
    v[PLC_VALUE_VALID_OFFSET] = 1;
    if (d.ulSize) {
      std::memcpy(v + PLC_VALUE_BYTES_OFFSET, memory, d.ulSize);
    } else {
      RTS_UI16 word = static_cast<RTS_UI16>(memory[0] | memory[1] << 8);
      v[PLC_VALUE_BYTES_OFFSET] = (word & bit_mask(d)) ? 1 : 0;
    }
  }
  if (pppValues) *pppValues = list->values.data();
  if (pulNumOfValues) *pulNumOfValues = list->ulSymbols;
  return 0;
}

RTS_I32 CPLCComSim::GetVarListValues(RTS_HANDLE hVarList, RTS_UI8*** pppValues, RTS_UI32* pulNumOfValues) {
  return ReadVarList(hVarList, pppValues, pulNumOfValues);
}

RTS_I32 CPLCComSim::WriteVarList(RTS_HANDLE hVarList, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues,
                                 RTS_UI32* pulValueSizes) {
  SimVarList* list = Current(hVarList);
  if (list == nullptr || ppValues == nullptr) return PLCCOM_FAILED;
  // The caller's arrays hold ulNumOfSymbols entries and each value its given size: nothing
  // is read beyond them, and a variable left without a value makes the write fail.
  RTS_I32 result = ulNumOfSymbols < list->ulSymbols ? PLCCOM_INVALID_PARAMETER : 0;
  RTS_UI32 count = std::min(ulNumOfSymbols, list->ulSymbols);
  for (RTS_UI32 i = 0; i < count; ++i) {
    const PlcSymbolDesc& d = *list->symbols[i];
    RTS_UI8* memory = m_memory[list->numbers[i]].get();
    const RTS_UI8* value = ppValues[i];
    RTS_UI32 given = pulValueSizes ? pulValueSizes[i] : 0xFFFFFFFFu;
    if (value == nullptr || given == 0) {
      result = PLCCOM_INVALID_PARAMETER;
    } else if (d.ulSize) {
      std::memcpy(memory, value, std::min(d.ulSize, given));
    } else {
      RTS_UI16 word = static_cast<RTS_UI16>(memory[0] | memory[1] << 8);
      word = value[0] ? word | bit_mask(d) : word & ~bit_mask(d);
      memory[0] = static_cast<RTS_UI8>(word);
      memory[1] = static_cast<RTS_UI8>(word >> 8);
    }
  }
  return result;
}

RTS_I32 CPLCComSim::WriteVars(char** ppszSymbols, RTS_UI32 ulNumOfSymbols, RTS_UI8** ppValues,
                              RTS_UI32* pulValueSizes) {
  RTS_HANDLE list = DefineVarList(ppszSymbols, ulNumOfSymbols, 0, 0, nullptr);
  if (list == nullptr) return PLCCOM_FAILED;
  RTS_I32 result = WriteVarList(list, ulNumOfSymbols, ppValues, pulValueSizes);
  DeleteVarList(list, 0);
  return result;
}

