#pragma once
// The records that describe how the handler reaches a controller: PlcConfig (interface type,
// time-outs, login, logging, gateway) and PlcDeviceDesc with its named, typed parameters that
// each channel reads in its own way; their deep copies, lookups, the controller-address text
// form and the string helpers the handler and its channels share.
#include <string>

#include "plc/arti/ARTIParams.h"
#include "plc/runtime/rts_types.h"

enum PlcInterfaceType : RTS_I32 {
  IT_INVALID = 0, IT_SIMULATION = 1, IT_ARTI = 2, IT_GATEWAY = 3, IT_DIRECT = 4, IT_GATEWAY3 = 5,
  IT_SIMULATION3 = 6, IT_ARTI3 = 7,
};

struct PlcGatewayConfig {
  char* pszDeviceName = nullptr;
  char* pszAddress = nullptr;
  RTS_UI32 ulPort = 1210;
  char* pszPassword = nullptr;

  PlcGatewayConfig() = default;
  ~PlcGatewayConfig();
  PlcGatewayConfig(const PlcGatewayConfig&) = delete;
  PlcGatewayConfig& operator=(const PlcGatewayConfig&) = delete;
};

struct PlcConfig {
  RTS_UI32 ulId = 0;
  char* pszName = nullptr;
  PlcInterfaceType it = IT_ARTI;
  RTS_UI8 bActive = 1;
  RTS_UI8 bMotorola = 0;
  RTS_UI8 bLogin = 1;
  RTS_UI8 bLogToFile = 0;
  RTS_UI8 bPreCheckIdentity = 0;
  RTS_UI32 ulTimeout = 10000;
  RTS_UI32 ulNumTries = 3;
  RTS_UI32 ulWaitTime = 0;
  RTS_UI32 ulReconnectTime = 20000;
  char* pszHwType = nullptr;
  RTS_UI32 ulHwVersion = 0;
  RTS_UI32 ulBufferSize = 0;
  char* pszProjectName = nullptr;
  char* pszDllDirectory = nullptr;
  PlcGatewayConfig* gwc = nullptr;
  RTS_UI32 ulLogFilter = 15;

  PlcConfig() = default;
  ~PlcConfig();
  PlcConfig(const PlcConfig&) = delete;
  PlcConfig& operator=(const PlcConfig&) = delete;
};

enum : RTS_UI32 {
  PLC_PARAM_INT = 1, PLC_PARAM_INT32 = 2, PLC_PARAM_INT64 = 3, PLC_PARAM_STRING = 4, PLC_PARAM_WSTRING = 5,
};

// A device parameter is the record the ARTI drivers read theirs from: one layout for both.
using PlcParamValue = ARTIParamValue;
using PlcDeviceParam = ARTIDeviceParam;

struct PlcDeviceDesc {
  char* pszName;
  char* pszInstance;
  char* pszProject;
  RTS_UI32 ulNumParams;
  PlcDeviceParam* pParams;
};

// Owned copies: new[] texts, freed by the Clear functions. Null and empty sources give null.
char* PlcStrDup(const char* text);
RTS_WCHAR* PlcWStrDup(const RTS_WCHAR* text);
void PlcStrFree(char*& text);

RTS_I32 ClearPlcConfig(PlcConfig* config);
RTS_I32 CopyPlcConfig(PlcConfig* destination, const PlcConfig* source);
RTS_I32 ClearGatewayConfig(PlcGatewayConfig* config);
RTS_I32 CopyGatewayConfig(PlcGatewayConfig* destination, const PlcGatewayConfig* source);
RTS_I32 ClearDeviceDesc(PlcDeviceDesc* desc);
RTS_I32 CopyDeviceDesc(PlcDeviceDesc* destination, const PlcDeviceDesc* source);
RTS_I32 RemoveDeviceParam(const char* name, PlcDeviceDesc* desc);
RTS_I32 ClearDeviceParam(PlcDeviceParam* param);
RTS_I32 CopyDeviceParam(PlcDeviceParam* destination, const PlcDeviceParam* source);
RTS_I32 CopyParamValue(PlcParamValue* destination, const PlcParamValue* source);
// Appends one parameter (owned copies of name and value) — how callers fill a description.
RTS_I32 AddDeviceParam(PlcDeviceDesc* desc, const char* name, const PlcParamValue* value);

RTS_I32 GetDeviceParamInt(const char* name, RTS_I32 defaultValue, const PlcDeviceDesc* desc);
// A text parameter (or the default) whole, whatever its length: 1 when the parameter is there.
RTS_I32 GetDeviceParamText(const char* name, const char* defaultValue, std::string* value, const PlcDeviceDesc* desc);
// The same into a buffer: a text that does not fit is refused whole (0, an empty buffer and a
// log line naming the parameter), never cut.
RTS_I32 GetDeviceParamString(const char* name, const char* defaultValue, char* buffer, RTS_UI32 size,
                             const PlcDeviceDesc* desc);
RTS_I32 GetDeviceParamWString(const char* name, const RTS_WCHAR* defaultValue, RTS_WCHAR* buffer, RTS_UI32 size,
                              const PlcDeviceDesc* desc);
// A number as text: "16#", "8#" and "2#" prefixes (unsigned), else signed decimal; stops at
// the first character that does not belong to the number.
RTS_I32 PlcParseNumber(const char* text);

inline constexpr RTS_I32 PLC_ADDRESS_BAD_WORD = -402;
RTS_I32 ParseAddressText(const char* text, RTS_I32 maxWords, RTS_UI8* words, RTS_I32* result);
RTS_I32 FormatAddressText(const RTS_UI8* words, RTS_I32 count, char* text, RTS_UI32 size);

RTS_I32 PlcStrICmp(const char* a, const char* b);
RTS_I32 PlcStrNICmp(const char* a, const char* b, RTS_UI32 n);
// Each output, when given, must hold the whole path.
void SplitPath(const char* path, char* drive, char* directory, char* name, char* extension);
