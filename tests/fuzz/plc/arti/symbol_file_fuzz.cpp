// Arbitrary symbol-file images: the reader never reads outside the image, never loops on a
// length, leaves the image as it was, and whatever it accepts points only at its own data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plc/arti/SymbolFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<RTS_UI8> image(data, data + size);
  SymbolData d;
  bool ok = ParseBinarySymFile(image.data(), image.size(), &d);
  if (size && std::memcmp(image.data(), data, size) != 0) abort();
  if (!ok) {
    if (!d.symbols.empty() || !d.types.empty()) abort();
    return 0;
  }
  for (const auto& s : d.symbols) {
    if (s.pszName == nullptr || s.pszType == nullptr) abort();
    if (s.ulTypeId != 0xFFFFFFFFu && s.ulTypeId >= d.types.size()) abort();
    (void)std::strlen(s.pszName);
    (void)std::strlen(s.pszType);
  }
  for (const auto& t : d.types) {
    if (t.ulTypeClass == TYPE_ARRAY) {
      auto* a = static_cast<SymARTIArrayData*>(t.pClassData);
      if (a->ulElementType >= d.types.size()) abort();
      for (RTS_UI32 i = 0; i < a->ulDimensions * 2; ++i) (void)a->pBounds[i];
    }
  }
  // A second parse of the same image gives the same table.
  SymbolData again;
  if (!ParseBinarySymFile(image.data(), image.size(), &again) || again.symbols.size() != d.symbols.size()) abort();
  SortSymbols(&d);
  for (const auto& s : d.symbols)
    if (FindSymbol(d, s.pszName) >= d.symbols.size()) abort();
  return 0;
}
