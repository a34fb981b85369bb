/*
 * Manages the heap texts of the handler's configuration records. Every text is a new[] copy that
 * the Clear functions free and reset to null. The Copy functions clear the destination first and
 * then deep-copy, so refilling a record releases what it held. Device parameters are looked up by
 * exact name: the first entry whose name and type fit answers, and the typed getters convert
 * between integer, narrow and wide text. Beside these sit a number parser for "16#"-style
 * prefixes, the dotted hexadecimal address form, case-insensitive comparisons and a path splitter.
 */
#include "plc/handler/PlcConfig.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpLog/CmpLog.h"

// An empty text gives null, not an empty copy, so a copied record cannot tell an empty text from a
// missing one; a failed allocation also gives null.
char* PlcStrDup(const char* text) {
  if (text == nullptr || text[0] == 0) return nullptr;
  std::size_t n = std::strlen(text) + 1;
  char* copy = new (std::nothrow) char[n];
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Unlike PlcStrDup, an empty wide text is copied as an empty text; only null gives null.
RTS_WCHAR* PlcWStrDup(const RTS_WCHAR* text) {
  if (text == nullptr) return nullptr;
  std::size_t n = CMUtlwstrlen(text) + 1;
  auto* copy = new (std::nothrow) RTS_WCHAR[n];
  if (copy) std::memcpy(copy, text, n * sizeof(RTS_WCHAR));
  return copy;
}

// Takes the pointer by reference so the field is nulled at once, and a second Clear on the same
// record deletes nothing.
void PlcStrFree(char*& text) {
  delete[] text;
  text = nullptr;
}

PlcGatewayConfig::~PlcGatewayConfig() { ClearGatewayConfig(this); }
PlcConfig::~PlcConfig() { ClearPlcConfig(this); }

// Leaves ulPort as it is, since only the texts are owned. Returns 0 for null and 1 otherwise, like
// the other Clear and Copy functions.
RTS_I32 ClearGatewayConfig(PlcGatewayConfig* c) {
  if (c == nullptr) return 0;
  PlcStrFree(c->pszDeviceName);
  PlcStrFree(c->pszAddress);
  PlcStrFree(c->pszPassword);
  return 1;
}

RTS_I32 CopyGatewayConfig(PlcGatewayConfig* d, const PlcGatewayConfig* s) {
  if (d == nullptr || s == nullptr) return 0;
  // Copying onto itself must stop here: clearing first would free the very texts that are about to
  // be duplicated.
  if (d == s) return 1;
  ClearGatewayConfig(d);
  d->pszDeviceName = PlcStrDup(s->pszDeviceName);
  d->pszAddress = PlcStrDup(s->pszAddress);
  d->pszPassword = PlcStrDup(s->pszPassword);
  d->ulPort = s->ulPort;
  return 1;
}

RTS_I32 ClearPlcConfig(PlcConfig* c) {
  if (c == nullptr) return 0;
  PlcStrFree(c->pszName);
  PlcStrFree(c->pszHwType);
  PlcStrFree(c->pszProjectName);
  PlcStrFree(c->pszDllDirectory);
  // The gateway record belongs to the configuration; deleting it runs ClearGatewayConfig through
  // its destructor.
  delete c->gwc;  // its destructor clears it
  c->gwc = nullptr;
  return 1;
}

RTS_I32 CopyPlcConfig(PlcConfig* d, const PlcConfig* s) {
  if (d == nullptr || s == nullptr) return 0;
  if (d == s) return 1;
  ClearPlcConfig(d);
  d->ulId = s->ulId;
  d->it = s->it;
  d->bActive = s->bActive;
  d->bMotorola = s->bMotorola;
  d->bLogin = s->bLogin;
  d->bLogToFile = s->bLogToFile;
  d->bPreCheckIdentity = s->bPreCheckIdentity;
  d->ulTimeout = s->ulTimeout;
  d->ulNumTries = s->ulNumTries;
  d->ulWaitTime = s->ulWaitTime;
  d->ulReconnectTime = s->ulReconnectTime;
  d->ulHwVersion = s->ulHwVersion;
  d->ulBufferSize = s->ulBufferSize;
  d->ulLogFilter = s->ulLogFilter;
  d->pszName = PlcStrDup(s->pszName);
  d->pszHwType = PlcStrDup(s->pszHwType);
  d->pszProjectName = PlcStrDup(s->pszProjectName);
  d->pszDllDirectory = PlcStrDup(s->pszDllDirectory);
  // Only a source with a gateway gives the copy one; a failed allocation leaves gwc null and still
  // returns 1.
  if (s->gwc) {
    d->gwc = new (std::nothrow) PlcGatewayConfig;
    if (d->gwc) {
      // the copy starts zeroed, not with the defaults
      d->gwc->ulPort = 0;
      CopyGatewayConfig(d->gwc, s->gwc);
    }
  }
  return 1;
}

// The value's text is freed according to its type tag, so the tag must match what the union holds;
// integer values own nothing.
RTS_I32 ClearDeviceParam(PlcDeviceParam* p) {
  if (p == nullptr) return 0;
  PlcStrFree(p->pszName);
  if (p->pValue) {
    if (p->pValue->ulType == PLC_PARAM_STRING) delete[] p->pValue->v.pszValue;
    if (p->pValue->ulType == PLC_PARAM_WSTRING) delete[] p->pValue->v.pwszValue;
    delete p->pValue;
    p->pValue = nullptr;
  }
  return 1;
}

// Does not free what d held before, so d must be empty or hold an integer type; CopyDeviceParam
// and AddDeviceParam both pass a freshly zeroed value.
RTS_I32 CopyParamValue(PlcParamValue* d, const PlcParamValue* s) {
  if (d == nullptr || s == nullptr) return 0;
  d->ulType = s->ulType;
  // Zeroing the widest member first means a 32-bit copy leaves no stale upper bytes for a reader
  // of ullValue.
  d->v.ullValue = 0;
  switch (s->ulType) {
    case PLC_PARAM_INT:
    case PLC_PARAM_INT32: d->v.ulValue = s->v.ulValue; break;
    case PLC_PARAM_INT64: d->v.ullValue = s->v.ullValue; break;
    case PLC_PARAM_STRING: {
      // an empty text stays a text: the lookups tell it from a missing one
      const char* t = s->v.pszValue ? s->v.pszValue : "";
      std::size_t n = std::strlen(t) + 1;
      d->v.pszValue = new (std::nothrow) char[n];
      if (d->v.pszValue) std::memcpy(d->v.pszValue, t, n);
      break;
    }
    case PLC_PARAM_WSTRING: {
      static const RTS_WCHAR empty[1] = {0};
      d->v.pwszValue = PlcWStrDup(s->v.pwszValue ? s->v.pwszValue : empty);
      break;
    }
    // A type without its own case is copied as its 64-bit contents.
    default: d->v.ullValue = s->v.ullValue; break;
  }
  return 1;
}

RTS_I32 CopyDeviceParam(PlcDeviceParam* d, const PlcDeviceParam* s) {
  if (d == nullptr || s == nullptr) return 0;
  if (d == s) return 1;
  ClearDeviceParam(d);
  d->ulIndex = s->ulIndex;
  d->pszName = PlcStrDup(s->pszName);
  if (s->pValue) {
    // ClearDeviceParam has just nulled pValue, so a fresh zeroed value is made here whenever the
    // source has one.
    if (d->pValue == nullptr) d->pValue = new (std::nothrow) PlcParamValue{};
    if (d->pValue) CopyParamValue(d->pValue, s->pValue);
  }
  return 1;
}

RTS_I32 ClearDeviceDesc(PlcDeviceDesc* desc) {
  if (desc == nullptr) return 0;
  PlcStrFree(desc->pszName);
  PlcStrFree(desc->pszInstance);
  PlcStrFree(desc->pszProject);
  for (RTS_UI32 i = 0; desc->pParams && i < desc->ulNumParams; ++i) ClearDeviceParam(&desc->pParams[i]);
  delete[] desc->pParams;
  desc->pParams = nullptr;
  desc->ulNumParams = 0;
  return 1;
}

RTS_I32 CopyDeviceDesc(PlcDeviceDesc* d, const PlcDeviceDesc* s) {
  if (d == nullptr || s == nullptr) return 0;
  if (d == s) return 1;
  ClearDeviceDesc(d);
  d->pszName = PlcStrDup(s->pszName);
  d->pszInstance = PlcStrDup(s->pszInstance);
  d->pszProject = PlcStrDup(s->pszProject);
  if (s->ulNumParams && s->pParams) {
    // The array starts value-initialised, so each element is empty before CopyDeviceParam clears
    // and fills it; on allocation failure the copy keeps its texts but has no parameters.
    d->pParams = new (std::nothrow) PlcDeviceParam[s->ulNumParams]{};
    if (d->pParams == nullptr) return 1;
    d->ulNumParams = s->ulNumParams;
    for (RTS_UI32 i = 0; i < s->ulNumParams; ++i) CopyDeviceParam(&d->pParams[i], &s->pParams[i]);
  }
  return 1;
}

RTS_I32 AddDeviceParam(PlcDeviceDesc* desc, const char* name, const PlcParamValue* value) {
  if (desc == nullptr || name == nullptr || value == nullptr) return 0;
  // The array is rebuilt one entry larger on each call, so adding n parameters costs n allocations
  // and copies; the existing entries are assigned across and the old array is released.
  auto* params = new (std::nothrow) PlcDeviceParam[desc->ulNumParams + 1]{};
  if (params == nullptr) return 0;
  for (RTS_UI32 i = 0; i < desc->ulNumParams; ++i) params[i] = desc->pParams[i];
  PlcDeviceParam& p = params[desc->ulNumParams];
  // ulIndex records the position at the time of adding; later removals do not renumber it.
  p.ulIndex = desc->ulNumParams;
  p.pszName = PlcStrDup(name);
  p.pValue = new (std::nothrow) PlcParamValue{};
  if (p.pValue) CopyParamValue(p.pValue, value);
  delete[] desc->pParams;
  desc->pParams = params;
  ++desc->ulNumParams;
  return 1;
}

RTS_I32 RemoveDeviceParam(const char* name, PlcDeviceDesc* desc) {
  if (name == nullptr || desc == nullptr) return 0;
  RTS_I32 removed = 0;
  // Removes every entry with that name, not just the first: i is not advanced after a removal,
  // because the next entry has moved into slot i.
  for (RTS_UI32 i = 0; i < desc->ulNumParams;) {
    PlcDeviceParam& p = desc->pParams[i];
    if (p.pszName == nullptr || std::strcmp(p.pszName, name) != 0) {
      ++i;
      continue;
    }
    ClearDeviceParam(&p);
    PlcDeviceParam* rest = nullptr;
    // Removing the only remaining entry leaves pParams null and ulNumParams 0.
    if (desc->ulNumParams > 1) {
      rest = new (std::nothrow) PlcDeviceParam[desc->ulNumParams - 1]{};
      if (rest == nullptr) return removed;  // the cleared entry stays as an empty slot
      for (RTS_UI32 j = 0, k = 0; j < desc->ulNumParams; ++j)
        if (j != i) rest[k++] = desc->pParams[j];
    }
    delete[] desc->pParams;
    desc->pParams = rest;
    --desc->ulNumParams;
    ++removed;
  }
  return removed;
}

namespace {
// Returns the first entry whose name matches exactly, case included, and whose value type the
// filter accepts; entries without a name or value are passed over.
const PlcDeviceParam* find_param(const char* name, const PlcDeviceDesc* desc, bool (*accept)(RTS_UI32 type)) {
  if (name == nullptr || desc == nullptr) return nullptr;
  for (RTS_UI32 i = 0; desc->pParams && i < desc->ulNumParams; ++i) {
    const PlcDeviceParam& p = desc->pParams[i];
    if (p.pszName && p.pValue && std::strcmp(p.pszName, name) == 0 && accept(p.pValue->ulType)) return &p;
  }
  return nullptr;
}
bool any_type(RTS_UI32) { return true; }
// An INT counts as text and is turned into decimal digits; INT32 and INT64 do not count, so the
// text getters pass over them to a later entry of the same name or to the default.
bool text_type(RTS_UI32 t) { return t == PLC_PARAM_INT || t == PLC_PARAM_STRING || t == PLC_PARAM_WSTRING; }

// 99 for any other character is above every base in use, so it ends a digit loop of any base; for
// example '9' ends a base-8 number.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}
}  // namespace

RTS_I32 PlcParseNumber(const char* text) {
  if (text == nullptr) return 0;
  struct Prefix {
    const char* text;
    int base;
  } prefixes[] = {{"16#", 16}, {"8#", 8}, {"2#", 2}};
  // The prefix must be the very first characters; leading blanks are skipped only for the decimal
  // form.
  for (const Prefix& p : prefixes) {
    std::size_t n = std::strlen(p.text);
    if (std::strncmp(text, p.text, n) != 0) continue;
    RTS_UI32 v = 0;
    // Example: "16#1F" gives 1*16+15 = 31, and "8#19" stops at the 9 and gives 1. Digits
    // accumulate in unsigned arithmetic, so an over-long number wraps modulo 2^32 instead of
    // failing.
    for (const char* c = text + n; digit_value(*c) < p.base; ++c) v = v * p.base + digit_value(*c);
    return static_cast<RTS_I32>(v);
  }
  const char* c = text;
  while (*c == ' ' || *c == '\t') ++c;
  bool negative = *c == '-';
  if (*c == '-' || *c == '+') ++c;
  RTS_UI32 v = 0;
  for (; *c >= '0' && *c <= '9'; ++c) v = v * 10 + static_cast<RTS_UI32>(*c - '0');
  // Negation happens on the unsigned value: "-12" gives 0u-12, which converts back to -12. Text
  // with no digits gives 0.
  return static_cast<RTS_I32>(negative ? 0u - v : v);
}

RTS_I32 GetDeviceParamInt(const char* name, RTS_I32 defaultValue, const PlcDeviceDesc* desc) {
  // any_type means the first entry of that name decides: when it is neither INT nor STRING the
  // default is returned, even if a later entry of that name would fit.
  const PlcDeviceParam* p = find_param(name, desc, &any_type);
  if (p == nullptr) return defaultValue;
  if (p->pValue->ulType == PLC_PARAM_INT) return static_cast<RTS_I32>(p->pValue->v.ulValue);
  // Text values go through PlcParseNumber, so "16#10" gives 16 and "abc" gives 0, not the default.
  if (p->pValue->ulType == PLC_PARAM_STRING && p->pValue->v.pszValue) return PlcParseNumber(p->pValue->v.pszValue);
  return defaultValue;
}

RTS_I32 GetDeviceParamText(const char* name, const char* defaultValue, std::string* value, const PlcDeviceDesc* desc) {
  if (name == nullptr || value == nullptr || desc == nullptr) return 0;
  const PlcDeviceParam* p = find_param(name, desc, &text_type);
  if (p == nullptr) {
    value->assign(defaultValue ? defaultValue : "");
    return 0;
  }
  const PlcParamValue& v = *p->pValue;
  if (v.ulType == PLC_PARAM_INT) {
    value->assign(std::to_string(static_cast<unsigned long>(v.v.ulValue)));
  } else if (v.ulType == PLC_PARAM_STRING) {
    value->assign(v.v.pszValue ? v.v.pszValue : "");
  } else {
    // one character for one: the whole text has room
    const RTS_WCHAR* w = v.v.pwszValue ? v.v.pwszValue : u"";
    // The string is sized for the text plus its terminator; after the conversion the terminator is
    // popped so value holds only the characters.
    value->assign(CMUtlwstrlen(w) + 1, '\0');
    CMUtlWToStr(w, value->data(), value->size());
    value->pop_back();
  }
  return 1;
}

namespace {
constexpr RTS_UI32 param_log_component = 0x2A;  // the handler's
// A text that does not fit its buffer is refused, never cut: the buffer is left empty and a
// line names the parameter (its value may be a password and is not written).
void refuse_param(const char* name, const char* what, std::size_t length, std::size_t room) {
  LogAdd(nullptr, param_log_component, LOG_ERROR, ERR_BUFFERSIZE, 0,
         "Device parameter %s: %s of %zu characters does not fit in %zu, not used", name, what, length, room);
}
}  // namespace

RTS_I32 GetDeviceParamString(const char* name, const char* defaultValue, char* buffer, RTS_UI32 size,
                             const PlcDeviceDesc* desc) {
  if (name == nullptr || buffer == nullptr || size == 0 || desc == nullptr) return 0;
  std::string value;
  // The default goes through the same size check below, so a default too long for the buffer is
  // refused as well.
  RTS_I32 found = GetDeviceParamText(name, defaultValue, &value, desc);
  // A value must leave room for its terminator: with size 8, seven characters fit and eight are
  // refused.
  if (value.size() >= size) {
    buffer[0] = 0;
    refuse_param(name, found ? "value" : "default", value.size(), size - 1);
    return 0;
  }
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  // Returns 0 when the default was used, even though the buffer was filled.
  return found;
}

RTS_I32 GetDeviceParamWString(const char* name, const RTS_WCHAR* defaultValue, RTS_WCHAR* buffer, RTS_UI32 size,
                              const PlcDeviceDesc* desc) {
  if (name == nullptr || buffer == nullptr || size == 0 || desc == nullptr) return 0;
  static const RTS_WCHAR empty[1] = {0};
  const PlcDeviceParam* p = find_param(name, desc, &text_type);
  std::u16string value;
  if (p == nullptr) {
    value = defaultValue ? defaultValue : empty;
  } else if (p->pValue->ulType == PLC_PARAM_WSTRING) {
    value = p->pValue->v.pwszValue ? p->pValue->v.pwszValue : empty;
  } else {
    std::string text;
    // Uses the same filter as find_param above, so it reaches the same entry and its "" default is
    // never used.
    GetDeviceParamText(name, "", &text, desc);
    value.assign(text.size() + 1, u'\0');
    CMUtlStrToW(text.c_str(), value.data(), value.size());
    value.pop_back();
  }
  if (value.size() >= size) {
    buffer[0] = 0;
    refuse_param(name, p ? "value" : "default", value.size(), size - 1);
    return 0;
  }
  std::memcpy(buffer, value.c_str(), (value.size() + 1) * sizeof(RTS_WCHAR));
  return p ? 1 : 0;
}

// Reads a controller address written as hexadecimal words of one to four digits separated by '.'
// or ':', blanks ignored, storing each word as two bytes, high byte first. Example: "1.A2F" gives
// the bytes 00 01 0A 2F and returns 2. On failure it returns 0 and result holds -1 for a bad
// character, or PLC_ADDRESS_BAD_WORD for an empty, over-long or surplus word; words may be null to
// only count.
RTS_I32 ParseAddressText(const char* text, RTS_I32 maxWords, RTS_UI8* words, RTS_I32* result) {
  RTS_I32 count = 0, digits = 0;
  RTS_UI32 word = 0;
  auto fail = [&](RTS_I32 code) {
    if (result) *result = code;
    return 0;
  };
  if (text == nullptr) return fail(-1);
  for (const char* c = text;; ++c) {
    if (*c == ' ' || *c == '\t') continue;
    if (*c == '.' || *c == ':' || *c == 0) {
      // The terminating zero closes the last word too, so an empty text or a trailing separator
      // such as "1." is refused as an empty word.
      if (digits < 1 || digits > 4 || count >= maxWords) return fail(PLC_ADDRESS_BAD_WORD);
      if (words) {
        words[2 * count] = static_cast<RTS_UI8>(word >> 8);
        words[2 * count + 1] = static_cast<RTS_UI8>(word);
      }
      ++count;
      word = 0;
      digits = 0;
      if (*c == 0) break;
      continue;
    }
    int d = digit_value(*c);
    if (d > 15) return fail(-1);
    word = (word << 4) | static_cast<RTS_UI32>(d);
    if (++digits > 4) word &= 0xFFFF;  // refused when the word closes
  }
  if (result) *result = 0;
  return count;
}

RTS_I32 FormatAddressText(const RTS_UI8* words, RTS_I32 count, char* text, RTS_UI32 size) {
  if (words == nullptr || text == nullptr || count < 1) return 0;
  // Each word takes five characters ("XXXX."), and the terminator snprintf writes after the last
  // one needs one more; the 64-bit product keeps a large count from wrapping.
  if (static_cast<RTS_UI64>(count) * 5 + 1 > size) return 0;
  char* out = text;
  for (RTS_I32 i = 0; i < count; ++i) {
    std::snprintf(out, 6, "%04X.", static_cast<unsigned>((words[2 * i] << 8) | words[2 * i + 1]));
    out += 5;
  }
  // The last dot becomes the terminator: bytes 00 01 0A 2F give "0001.0A2F".
  out[-1] = 0;
  return 1;
}

// A null on either side gives -1, even when both are null. When one text ends first, the result is
// -1 or 1 by which one ended; otherwise it is the difference of the first differing lowercase
// characters.
RTS_I32 PlcStrICmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return -1;
  for (;; ++a, ++b) {
    int ca = std::tolower(static_cast<unsigned char>(*a)), cb = std::tolower(static_cast<unsigned char>(*b));
    if (*a == 0 || *b == 0) return (*a == 0 && *b == 0) ? 0 : (*a ? 1 : -1);
    if (ca != cb) return ca - cb;
  }
}

RTS_I32 PlcStrNICmp(const char* a, const char* b, RTS_UI32 n) {
  if (a == nullptr || b == nullptr) return -1;
  for (RTS_UI32 i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i])), cb = std::tolower(static_cast<unsigned char>(b[i]));
    // Stops at the first difference or at the end of either text; an n of 0 compares nothing and
    // gives 0.
    if (ca != cb || a[i] == 0 || b[i] == 0) return ca - cb;
  }
  return 0;
}

void SplitPath(const char* path, char* drive, char* directory, char* name, char* extension) {
  // An empty or null path leaves every output untouched; each piece that is written is terminated,
  // and the drive part runs up to and including the first ':'.
  if (path == nullptr || path[0] == 0) return;
  auto copy = [](char* out, const char* from, std::size_t n) {
    if (out == nullptr) return;
    std::memcpy(out, from, n);
    out[n] = 0;
  };
  const char* colon = std::strchr(path, ':');
  std::size_t driveLen = colon ? static_cast<std::size_t>(colon - path) + 1 : 0;
  copy(drive, path, driveLen);
  const char* dirStart = drive ? path + driveLen : path;
  const char* lastSep = nullptr;
  for (const char* c = path; *c; ++c)
    if (*c == '\\' || *c == '/') lastSep = c;
  if (lastSep && lastSep >= dirStart) copy(directory, dirStart, static_cast<std::size_t>(lastSep - dirStart) + 1);
  else copy(directory, dirStart, 0);
  const char* base = lastSep ? lastSep + 1 : path;
  copy(name, base, std::strlen(base));
  const char* dot = std::strchr(path, '.');
  if (dot) copy(extension, dot, std::strlen(dot));
}
