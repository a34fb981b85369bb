// The handler's configuration from its INI-style file or from the same text in memory.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plc/handler/CZEVIzuduzuImpl.h"
#include "plc/handler/PlcIni.h"
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"

namespace {

// Trace class passed with the constructor's entry and exit traces.
constexpr RTS_UI32 czevizuduzuini_TR_CALL = 16;

// PLC entries and device parameters are looked up one number at a time: a file's count
// cannot make that loop endless.
constexpr RTS_I32 max_numbered_entries = 4096;

// Defaults for the numbered parameter lookups; an entry is skipped when IniGetString or
// IniGetWString does not answer 1, so these texts are never compared with anything.
constexpr const char* absent_param = "__This__is__NOT__a__valid__PaRaMeTeR__";
constexpr const char* absent_value = "__This__is__NOT__a__valid__VaLuE__";
constexpr char16_t absent_wvalue[] = u"__This__is__NOT__a__valid__WsTrInG__";

struct IniReader {
  const IniSource& source;
  const char* section;

  // The buffer is copied to out even when the key is missing, so out then holds def; callers
  // decide by the returned flag.
  bool Text(const char* key, std::string& out, const char* def = "") const {
    char buffer[ini_max_line + 1];
    bool found = IniGetString(section, key, def, buffer, sizeof buffer, source) == 1;
    out = buffer;
    return found;
  }
  // Replaces the owned text only when the key is present; an empty value leaves it null.
  void Replace(const char* key, char*& field) const {
    std::string value;
    // A missing key leaves the field and its ownership untouched.
    if (!Text(key, value)) return;
    PlcStrFree(field);
    field = PlcStrDup(value.c_str());
  }
  RTS_I32 Int(const char* key, RTS_I32 def) const { return IniGetInt(section, key, def, source); }
  // The current value is the default; any nonzero number in the file becomes 1.
  void Flag(const char* key, RTS_UI8& field) const { field = Int(key, field) != 0; }
  // The field is in ms and the file in seconds, with -1 standing for 0xFFFFFFFF: a field of 5000
  // gives the default 5, a file value of 3 stores 3000, and -1 stores 0xFFFFFFFF.
  void Seconds(const char* key, RTS_UI32& field) const {
    RTS_I32 current = field == 0xFFFFFFFFu ? -1 : static_cast<RTS_I32>(field / 1000);
    RTS_I32 v = Int(key, current);
    field = v == -1 ? 0xFFFFFFFFu : static_cast<RTS_UI32>(v) * 1000u;
  }
};

// Exact, case-sensitive match of the file's text; anything else gives IT_INVALID.
PlcInterfaceType interface_type(const std::string& text) {
  static const struct {
    const char* name;
    PlcInterfaceType it;
  } types[] = {{"ARTI", IT_ARTI},           {"GATEWAY", IT_GATEWAY},       {"SIMULATION", IT_SIMULATION},
               {"DIRECT", IT_DIRECT},       {"GATEWAY3", IT_GATEWAY3},     {"SIMULATION3", IT_SIMULATION3},
               {"ARTI3", IT_ARTI3}};
  for (const auto& t : types)
    if (text == t.name) return t.it;
  return IT_INVALID;
}

// The Server section's key for an id, e.g. 3 gives "PLC3" and -1 gives "PLC-1".
std::string plc_key(RTS_I32 id) {
  char key[32];
  std::snprintf(key, sizeof key, "%s%ld", "PLC", static_cast<long>(id));
  return key;
}

// One parameter read from the file; the value texts stay owned here until copied.
struct FileParam {
  std::string name, text;
  std::u16string wide;
  bool isWide = false;
};

}  // namespace

// Whether the current description allows overlaying is read before anything is reset; otherwise
// the configuration returns to defaults (keeping only ulId) and the description is emptied, so
// keys absent from the file take default values.
RTS_I32 CZEVIzuduzu::Impl::ReadConfig(const IniSource& source) {
  const bool overloadable = GetDeviceParamInt("ConfigIsOverloadable", 0, desc) != 0;
  if (!overloadable) {
    PlcConfig defaults;
    defaults.ulId = config->ulId;
    CopyPlcConfig(config, &defaults);
    ClearDeviceDesc(desc);
  }
  IniReader server{source, "Server"};
  std::string name;
  // Without a name for this id the state turns invalid; a non-overloadable configuration has
  // already been reset at this point.
  if (!server.Text(plc_key(static_cast<RTS_I32>(config->ulId)).c_str(), name)) {
    SetState(STATE_CONFIG_INVALID);
    return -1;
  }
  PlcStrFree(config->pszName);
  config->pszName = PlcStrDup(name.c_str());
  const std::string section = "PLC:" + name;
  IniReader plc{source, section.c_str()};
  PlcConfig& c = *config;

  plc.Replace("project", c.pszProjectName);
  if (std::string type; plc.Text("interfacetype", type)) c.it = interface_type(type);
  plc.Replace("dlldirectory", c.pszDllDirectory);
  // Log filter and file logging take the current values as defaults and are applied at once,
  // before the remaining keys.
  RTS_UI32 filter = static_cast<RTS_UI32>(plc.Int("logfilter", static_cast<RTS_I32>(c.ulLogFilter)));
  RTS_I32 logEvents = plc.Int("logevents", c.bLogToFile) == 1;
  self->SetLogging(logEvents, filter);
  plc.Flag("active", c.bActive);
  plc.Flag("motorola", c.bMotorola);
  // The file stores the inverse: nologin=0 means log in, and a missing key keeps the current
  // setting.
  c.bLogin = plc.Int("nologin", !c.bLogin) == 0;
  plc.Flag("precheckidentity", c.bPreCheckIdentity);
  c.ulBufferSize = static_cast<RTS_UI32>(plc.Int("buffersize", static_cast<RTS_I32>(c.ulBufferSize)));
  RTS_UI32 hw = static_cast<RTS_UI32>(plc.Int("max4version", static_cast<RTS_I32>(c.ulHwVersion)));
  // Only a changed version touches the hardware type, and only a nonzero version sets its text.
  if (hw != c.ulHwVersion) {
    PlcStrFree(c.pszHwType);
    if (hw != 0) c.pszHwType = PlcStrDup("ElauMaX4");
    c.ulHwVersion = hw;
  }
  c.ulTimeout = static_cast<RTS_UI32>(plc.Int("timeout", static_cast<RTS_I32>(c.ulTimeout)));
  c.ulNumTries = static_cast<RTS_UI32>(plc.Int("tries", static_cast<RTS_I32>(c.ulNumTries)));
  plc.Seconds("waittime", c.ulWaitTime);
  plc.Seconds("reconnecttime", c.ulReconnectTime);

  std::string gwDevice, gwPassword, gwAddress, unused;
  // The port is read as text here just to learn whether the key exists; its number is read below.
  bool hasDevice = plc.Text("gateway", gwDevice), hasPassword = plc.Text("gatewaypassword", gwPassword),
       hasAddress = plc.Text("gatewayaddress", gwAddress), hasPort = plc.Text("gatewayport", unused);
  if (hasDevice || hasPassword || hasAddress || hasPort) {
    // The gateway record is created only when at least one gateway key is present.
    if (c.gwc == nullptr) c.gwc = new PlcGatewayConfig;
    PlcGatewayConfig& g = *c.gwc;
    auto replace = [](bool present, const std::string& value, char*& field) {
      if (!present) return;
      PlcStrFree(field);
      field = PlcStrDup(value.c_str());
    };
    replace(hasDevice, gwDevice, g.pszDeviceName);
    replace(hasPassword, gwPassword, g.pszPassword);
    replace(hasAddress, gwAddress, g.pszAddress);
    // Port default: an overloadable configuration keeps its port, otherwise 1210 for IT_GATEWAY
    // and 1217 for every other type; the file's value wins.
    RTS_UI32 port = overloadable ? g.ulPort : c.it == IT_GATEWAY ? 1210u : 1217u;
    g.ulPort = static_cast<RTS_UI32>(plc.Int("gatewayport", static_cast<RTS_I32>(port)));
  }
  plc.Replace("device", desc->pszName);
  plc.Replace("instance", desc->pszInstance);

  // The marker is removed from the description, so a later read resets again unless the file's
  // parameters put it back.
  if (overloadable) RemoveDeviceParam("ConfigIsOverloadable", desc);
  std::vector<FileParam> params;
  // Clamped to 4096; a zero or negative count reads no parameters.
  RTS_I32 count = plc.Int("parameters", 0);
  if (count > max_numbered_entries) count = max_numbered_entries;
  for (RTS_I32 i = 0; i < count; ++i) {
    char key[32];
    FileParam p;
    std::snprintf(key, sizeof key, "parameter%ld", static_cast<long>(i));
    // Numbers without a name are skipped, so gaps in the numbering are allowed.
    if (!plc.Text(key, p.name, absent_param)) continue;
    // Removing the current parameter of the same name keeps the merge below from listing it twice;
    // the file's value takes its place.
    if (overloadable) RemoveDeviceParam(p.name.c_str(), desc);
    std::snprintf(key, sizeof key, "value%ld", static_cast<long>(i));
    // DeviceName alone is read as a wide string of at most 256 characters.
    if (p.name == "DeviceName") {
      RTS_WCHAR wide[256];
      p.isWide = IniGetWString(section.c_str(), key, absent_wvalue, wide, 256, source) == 1;
      if (!p.isWide) continue;
      p.wide = wide;
    } else if (!plc.Text(key, p.text, absent_value)) {
      continue;
    }
    params.push_back(std::move(p));
  }
  // The file's parameters first, then what remains of the current description.
  PlcDeviceDesc merged{};
  // Each value points into a FileParam text, which lives until this function returns.
  for (FileParam& p : params) {
    PlcParamValue v{};
    if (p.isWide) {
      v.ulType = PLC_PARAM_WSTRING;
      v.v.pwszValue = p.wide.data();
    } else {
      v.ulType = PLC_PARAM_STRING;
      v.v.pszValue = p.text.data();
    }
    AddDeviceParam(&merged, p.name.c_str(), &v);
  }
  // Current parameters lacking a name or value are dropped from the merge.
  for (RTS_UI32 i = 0; desc->pParams && i < desc->ulNumParams; ++i)
    if (desc->pParams[i].pszName && desc->pParams[i].pValue)
      AddDeviceParam(&merged, desc->pParams[i].pszName, desc->pParams[i].pValue);
  // The old entries are cleared and their array freed; the description then takes over the merged
  // array and count.
  for (RTS_UI32 i = 0; desc->pParams && i < desc->ulNumParams; ++i) ClearDeviceParam(&desc->pParams[i]);
  delete[] desc->pParams;
  desc->pParams = merged.pParams;
  desc->ulNumParams = merged.ulNumParams;
  ApplyConfig();
  return 0;
}

ZEVIzuduzuResult CZEVIzuduzu::ReadConfigFromIni(const char* pszIniFile) {
  return m_p->ReadConfig(IniSource::File(pszIniFile));
}

ZEVIzuduzuResult CZEVIzuduzu::ReadConfigFromBuffer(const char* pBuffer, RTS_UI32 ulSize) {
  // A null buffer is read as empty memory of size 0.
  return m_p->ReadConfig(IniSource::Memory(pBuffer ? pBuffer : "", pBuffer ? ulSize : 0));
}

// Scans PLC0 up to the Server section's PLCs count (clamped to 4096) and answers the first id
// whose name matches exactly and with case, or -1 for null arguments or no match.
static RTS_I32 plc_id_by_name(const char* pszPlcName, const char* pszIniFile) {
  if (pszPlcName == nullptr || pszIniFile == nullptr) return -1;
  IniReader server{IniSource::File(pszIniFile), "Server"};
  RTS_I32 count = server.Int("PLCs", 0);
  if (count > max_numbered_entries) count = max_numbered_entries;
  for (RTS_I32 i = 0; i < count; ++i)
    if (std::string name; server.Text(plc_key(i).c_str(), name) && name == pszPlcName) return i;
  return -1;
}

RTS_I32 CZEVIzuduzu::GetPlcIdByName(const char* pszPlcName, const char* pszIniFile) {
  return plc_id_by_name(pszPlcName, pszIniFile);
}

// The settings file must be known before the delegated constructor starts the runtime.
static RTS_HANDLE settings_file_first(const char* pszIniFile, RTS_HANDLE hLogFile) {
  SetComponentsSettingsFile(pszIniFile);
  return hLogFile;
}

// The settings file is set while the delegated constructor's argument is evaluated, before that
// constructor runs. The result of ReadConfigFromIni is not checked; a missing entry shows only as
// STATE_CONFIG_INVALID.
CZEVIzuduzu::CZEVIzuduzu(RTS_UI32 ulId, const char* pszIniFile, RTS_HANDLE hLogFile)
    : CZEVIzuduzu(settings_file_first(pszIniFile, hLogFile)) {
  Trace(czevizuduzuini_TR_CALL, 0, "CZEVIzuduzu: ->::CZEVIzuduzu(ulId=%ld, pszIniFile=0x%p, hLogFile=0x%lx)",
        static_cast<long>(static_cast<RTS_I32>(ulId)), static_cast<const void*>(pszIniFile),
        reinterpret_cast<unsigned long>(hLogFile));
  m_p->config->ulId = ulId;
  ReadConfigFromIni(pszIniFile);
  Trace(czevizuduzuini_TR_CALL, 0, "CZEVIzuduzu: <-::CZEVIzuduzu()");
}

// An unknown name yields -1, stored as 0xFFFFFFFF, which ReadConfig turns back into -1 and looks
// up as PLC-1.
CZEVIzuduzu::CZEVIzuduzu(const char* pszPlcName, const char* pszIniFile, RTS_HANDLE hLogFile)
    : CZEVIzuduzu(static_cast<RTS_UI32>(plc_id_by_name(pszPlcName, pszIniFile)), pszIniFile, hLogFile) {}
