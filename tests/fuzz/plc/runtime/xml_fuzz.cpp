// Feeds arbitrary bytes to the XML parser wrapper, with and without handlers, in two pieces.
#include <cstdint>

#include "plc/runtime/CmpXMLParser/CmpXMLParser.h"

namespace {
size_t seen = 0;
void on_start(void*, const RTS_WCHAR* name, const RTS_WCHAR** atts) {
  // Sums into a global so the reads of each handed-in string are kept.
  for (const RTS_WCHAR* p = name; *p; ++p) ++seen;
  // The attribute array ends at its first null entry.
  for (int i = 0; atts[i]; ++i)
    for (const RTS_WCHAR* p = atts[i]; *p; ++p) ++seen;
}
void on_end(void*, const RTS_WCHAR* name) { seen += name[0]; }
void on_text(void*, const RTS_WCHAR* text, RTS_I32 length) {
  for (RTS_I32 i = 0; i < length; ++i) seen += text[i];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  // The input is split in two; a one-byte input gives an empty first piece.
  size_t half = size / 2;
  for (int withHandlers = 0; withHandlers < 2; ++withHandlers) {
    // The first pass has no encoding and no handlers; the second uses UTF-8 with all handlers set.
    RTS_HANDLE parser = CreateXMLParser(withHandlers ? u"UTF-8" : nullptr);
    if (parser == nullptr) return 0;
    if (withHandlers) {
      SetXMLElementHandler(parser, &on_start, &on_end);
      SetXMLCharacterDataHandler(parser, &on_text);
    }
    ParseXML(parser, bytes, static_cast<RTS_I32>(half), 0);
    // The last argument marks the second piece as the final one.
    ParseXML(parser, bytes + half, static_cast<RTS_I32>(size - half), 1);
    FreeXMLParser(parser);
  }
  return 0;
}
