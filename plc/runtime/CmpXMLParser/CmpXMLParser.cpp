/*
 * Wraps expat as a runtime component. The public handle is the expat parser itself, with a
 * ParserState reached through its user data, and expat's memory comes from the runtime allocator.
 * Each expat callback goes to the C handler set for it, or, when none is set, is posted as an
 * event carrying a stack payload. A thread-local current parser, kept by ParseXML, fills the
 * payload's parser field. CreateXMLParser2 can bind a file, which ParseXML2 reads whole and parses
 * in one call.
 */
#define XML_UNICODE  // the wide build of expat: names and text arrive as UTF-16
#include "plc/runtime/CmpXMLParser/CmpXMLParser.h"

#include <expat.h>

#include <cstring>

#include "plc/runtime/CM/CMUtils.h"
#include "plc/runtime/CmpEventMgr/CmpEventMgr.h"
#include "plc/runtime/SysFile/SysFile.h"
#include "plc/runtime/SysMem/SysMem.h"
#include "plc/runtime/component.h"

// The reinterpret_casts between XML_Char and RTS_WCHAR below rely on equal sizes, so the build
// stops here if they differ.
static_assert(sizeof(XML_Char) == sizeof(RTS_WCHAR));

namespace {
constexpr const char* xml_tag = "CmpXMLParser";

// One per parser, allocated beside the expat parser. file stays RTS_INVALID_HANDLE unless
// CreateXMLParser2 opened one, and size is the file length measured at creation.
struct ParserState {
  RTS_HANDLE file;
  RTS_SIZE size;
  PF_XML_START_ELEMENT start;
  PF_XML_END_ELEMENT end;
  PF_XML_CHARACTER_DATA text;
};

// Indexed 0 start element, 1 character data, 2 end element. They stay invalid until the init hook
// creates the row, and xml_post skips invalid ones.
RTS_HANDLE xml_events[3] = {RTS_INVALID_HANDLE, RTS_INVALID_HANDLE, RTS_INVALID_HANDLE};

// Zero-byte requests become one-byte requests, and a realloc of null falls back to mem_malloc as
// realloc does.
void* mem_malloc(size_t size) { return SysMemAllocData(xml_tag, size ? size : 1, nullptr); }
void* mem_realloc(void* p, size_t size) {
  return p ? SysMemReallocData(xml_tag, p, size ? size : 1, nullptr) : mem_malloc(size);
}
void mem_free(void* p) {
  if (p) SysMemFreeData(xml_tag, p);
}
const XML_Memory_Handling_Suite memory{&mem_malloc, &mem_realloc, &mem_free};

// Null or invalid handles map to nullptr, which every call here that takes a handle rejects with
// ERR_PARAMETER.
XML_Parser parser_of(RTS_HANDLE h) { return rts_null_or_invalid(h) ? nullptr : static_cast<XML_Parser>(h); }
ParserState* state_of(XML_Parser p) { return static_cast<ParserState*>(XML_GetUserData(p)); }

// The current parser for the event payloads: expat hands the handlers only the user data.
thread_local XML_Parser parsing = nullptr;

// The event id is index plus one, so 1, 2 or 3. The payload lives on the caller's stack and is
// valid only during the post.
void xml_post(int index, void* payload) {
  if (!rts_invalid(xml_events[index])) EventPost2(xml_events[index], static_cast<RTS_UI16>(index + 1), 1, payload);
}

// A set handler receives a null arg. Otherwise the element goes out as an event with kind 2,
// stamped with the parser currently inside ParseXML.
void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** atts) {
  auto* s = static_cast<ParserState*>(user);
  auto* n = reinterpret_cast<const RTS_WCHAR*>(name);
  auto** a = reinterpret_cast<const RTS_WCHAR**>(atts);
  if (s->start) {
    s->start(nullptr, n, a);
  } else {
    XmlStartElementEvent e{parsing, 2, nullptr, n, a};
    xml_post(0, &e);
  }
}
void XMLCALL on_end(void* user, const XML_Char* name) {
  auto* s = static_cast<ParserState*>(user);
  auto* n = reinterpret_cast<const RTS_WCHAR*>(name);
  if (s->end) {
    s->end(nullptr, n);
  } else {
    XmlEndElementEvent e{parsing, 2, nullptr, n};
    xml_post(2, &e);
  }
}
// expat's text is not terminated; length counts UTF-16 units, and one run may arrive in several
// calls.
void XMLCALL on_text(void* user, const XML_Char* text, int length) {
  auto* s = static_cast<ParserState*>(user);
  auto* t = reinterpret_cast<const RTS_WCHAR*>(text);
  if (s->text) {
    s->text(nullptr, t, length);
  } else {
    XmlCharacterDataEvent e{parsing, 2, nullptr, t, length};
    xml_post(1, &e);
  }
}
}  // namespace

// The state is allocated first and freed again if expat fails, so a null return leaves nothing
// allocated. A null encoding lets expat detect it.
RTS_HANDLE CreateXMLParser(const RTS_WCHAR* encoding) {
  auto* s = static_cast<ParserState*>(SysMemAllocData(xml_tag, sizeof(ParserState), nullptr));
  if (s == nullptr) return nullptr;
  XML_Parser p = XML_ParserCreate_MM(reinterpret_cast<const XML_Char*>(encoding), &memory, nullptr);
  if (p == nullptr) {
    SysMemFreeData(xml_tag, s);
    return nullptr;
  }
  s->file = RTS_INVALID_HANDLE;
  XML_SetUserData(p, s);
  XML_SetElementHandler(p, &on_start, &on_end);
  XML_SetCharacterDataHandler(p, &on_text);
  return p;
}

// An empty encoding becomes null. A size of zero fails with ERR_NO_OBJECT, and the size read here
// fixes the buffer ParseXML2 allocates later.
RTS_HANDLE CreateXMLParser2(const char* fileName, const RTS_WCHAR* encoding, RTS_RESULT* result) {
  if (fileName == nullptr) {
    rts_set_result(result, ERR_PARAMETER);
    return RTS_INVALID_HANDLE;
  }
  RTS_HANDLE h = CreateXMLParser(encoding && encoding[0] ? encoding : nullptr);
  if (h == nullptr) {
    rts_set_result(result, ERR_FAILED);
    return RTS_INVALID_HANDLE;
  }
  RTS_SIZE size = SysFileGetSize(fileName, nullptr);
  if (size == 0) {
    FreeXMLParser(h);
    rts_set_result(result, ERR_NO_OBJECT);
    return RTS_INVALID_HANDLE;
  }
  ParserState* s = state_of(parser_of(h));
  RTS_RESULT r = ERR_OK;
  s->file = SysFileOpen(fileName, AM_READ, &r);
  s->size = size;
  if (rts_invalid(s->file)) {
    // Nothing stays open or allocated for a file that cannot be read.
    FreeXMLParser(h);
    rts_set_result(result, r);
    return RTS_INVALID_HANDLE;
  }
  // r holds SysFileOpen's result on success as well.
  rts_set_result(result, r);
  return h;
}

// Closes a bound file, then frees the expat parser and the state.
RTS_RESULT FreeXMLParser(RTS_HANDLE h) {
  XML_Parser p = parser_of(h);
  if (p == nullptr) return ERR_PARAMETER;
  ParserState* s = state_of(p);
  if (!rts_invalid(s->file)) SysFileClose(s->file);
  XML_ParserFree(p);
  SysMemFreeData(xml_tag, s);
  return ERR_OK;
}

RTS_RESULT SetXMLElementHandler(RTS_HANDLE h, PF_XML_START_ELEMENT start, PF_XML_END_ELEMENT end) {
  XML_Parser p = parser_of(h);
  if (p == nullptr) return ERR_PARAMETER;
  state_of(p)->start = start;
  state_of(p)->end = end;
  return ERR_OK;
}

RTS_RESULT SetXMLCharacterDataHandler(RTS_HANDLE h, PF_XML_CHARACTER_DATA handler) {
  XML_Parser p = parser_of(h);
  if (p == nullptr) return ERR_PARAMETER;
  state_of(p)->text = handler;
  return ERR_OK;
}

// Saves and restores the thread's current parser, so a handler that parses with another parser
// nests and event payloads name the right one. Any expat error becomes ERR_FAILED.
RTS_RESULT ParseXML(RTS_HANDLE h, const char* buffer, RTS_I32 length, RTS_I32 isFinal) {
  XML_Parser p = parser_of(h);
  if (p == nullptr || length < 0 || (buffer == nullptr && length > 0)) return ERR_PARAMETER;
  XML_Parser outer = parsing;
  parsing = p;
  XML_Status status = XML_Parse(p, buffer, length, isFinal ? XML_TRUE : XML_FALSE);
  parsing = outer;
  return status == XML_STATUS_ERROR ? ERR_FAILED : ERR_OK;
}

RTS_RESULT ParseXML2(RTS_HANDLE h, RTS_I32 isFinal) {
  XML_Parser p = parser_of(h);
  if (p == nullptr) return ERR_PARAMETER;
  ParserState* s = state_of(p);
  // With no file bound, only an empty chunk is passed, which can end the stream.
  if (rts_invalid(s->file)) return ParseXML(h, "", 0, isFinal);
  // One byte more than size allows termination after a full read: a size of 100 gives a 101-byte
  // buffer and buffer[100] = 0.
  auto* buffer = static_cast<char*>(SysMemAllocData(xml_tag, s->size + 1, nullptr));
  if (buffer == nullptr) return ERR_NOMEMORY;
  RTS_SIZE got = SysFileRead(s->file, buffer, s->size, nullptr);
  buffer[got] = 0;
  RTS_RESULT r = ParseXML(h, buffer, static_cast<RTS_I32>(got), isFinal);
  SysMemFreeData(xml_tag, buffer);
  // Rewinding lets a later call parse the file again from its start.
  SysFileSetPos(s->file, 0);
  return r;
}

namespace {
// Creates the three-event row at CH_INIT3 and deletes it at CH_EXIT2; other hook calls do nothing.
RTS_RESULT xml_hook(RTS_UI32 h, RTS_UINTPTR, RTS_UINTPTR) {
  if (h == CH_INIT3) EventCreateRow(xml_events, 3, 0x00010001u, CMPID_CmpXMLParser);
  if (h == CH_EXIT2) EventDeleteRow(xml_events, 3);
  return ERR_OK;
}

// Parameter block passed by IEC callers to createxmlparser2, with the new handle written back into
// parser.
struct CreateRecord {
  char fileName[81];
  char encoding[81];
  RTS_RESULT* result;
  RTS_HANDLE parser;
};
void createxmlparser2(CreateRecord* p) {
  // Forces termination in the last byte of each fixed field before use. The encoding is widened
  // into 128 units, and an empty one lets expat detect it.
  p->fileName[80] = 0;
  p->encoding[80] = 0;
  RTS_WCHAR encoding[128];
  CMUtlStrToW(p->encoding, encoding, 128);
  p->parser = CreateXMLParser2(p->fileName, encoding, p->result);
}

// createxmlparser2 is exported raw because it takes the whole parameter block.
const CMP_EXT_FUNCTION_REF xml_iec_exports[] = {
    RTS_IEC_EXPORT("parsexml2", ParseXML2, 0xC0F3799A, 0x03050500),
    RTS_IEC_EXPORT("freexmlparser", FreeXMLParser, 0xF9BB08C3, 0x03050500),
    RTS_IEC_RAW("createxmlparser2", createxmlparser2, 0xAC05CC34, 0x03050500),
    RTS_END_EXPORTS,
};
const CMP_EXT_FUNCTION_REF xml_c_exports[] = {
    RTS_C_EXPORT(CreateXMLParser), RTS_C_EXPORT(CreateXMLParser2), RTS_C_EXPORT(FreeXMLParser),
    RTS_C_EXPORT(SetXMLElementHandler), RTS_C_EXPORT(SetXMLCharacterDataHandler), RTS_C_EXPORT(ParseXML),
    RTS_C_EXPORT(ParseXML2), RTS_END_EXPORTS,
};
ComponentDescription xml_description{"CmpXMLParser", CMPID_CmpXMLParser, RTS_VERSION, xml_iec_exports, xml_c_exports, &xml_hook};
}  // namespace

RTS_RESULT CmpXMLParser__Entry(CMInitStruct* init) { return RtsComponent<xml_description>::Entry(init); }

#undef XML_UNICODE  // only this file reads expat in its wide build
