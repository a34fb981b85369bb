#pragma once
// The XML tokenizer as a runtime component: UTF-16 names and text, memory from the runtime
// allocator, optionally bound to a file that is parsed in one piece.
#include "plc/runtime/rts_types.h"

using PF_XML_START_ELEMENT = void (*)(void* arg, const RTS_WCHAR* name, const RTS_WCHAR** attributes);
using PF_XML_END_ELEMENT = void (*)(void* arg, const RTS_WCHAR* name);
using PF_XML_CHARACTER_DATA = void (*)(void* arg, const RTS_WCHAR* text, RTS_I32 length);

RTS_HANDLE CreateXMLParser(const RTS_WCHAR* encoding);
RTS_HANDLE CreateXMLParser2(const char* fileName, const RTS_WCHAR* encoding, RTS_RESULT* result);
RTS_RESULT FreeXMLParser(RTS_HANDLE parser);
RTS_RESULT SetXMLElementHandler(RTS_HANDLE parser, PF_XML_START_ELEMENT start, PF_XML_END_ELEMENT end);
RTS_RESULT SetXMLCharacterDataHandler(RTS_HANDLE parser, PF_XML_CHARACTER_DATA handler);
RTS_RESULT ParseXML(RTS_HANDLE parser, const char* buffer, RTS_I32 length, RTS_I32 isFinal);
RTS_RESULT ParseXML2(RTS_HANDLE parser, RTS_I32 isFinal);

// Payloads of the events posted when no handler is set.
struct XmlStartElementEvent {
  RTS_HANDLE parser;
  RTS_UI32 kind;
  void* arg;
  const RTS_WCHAR* name;
  const RTS_WCHAR** attributes;
};
struct XmlCharacterDataEvent {
  RTS_HANDLE parser;
  RTS_UI32 kind;
  void* arg;
  const RTS_WCHAR* text;
  RTS_I32 length;
};
struct XmlEndElementEvent {
  RTS_HANDLE parser;
  RTS_UI32 kind;
  void* arg;
  const RTS_WCHAR* name;
};

RTS_RESULT CmpXMLParser__Entry(CMInitStruct* init);
