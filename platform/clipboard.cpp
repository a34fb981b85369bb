/*
 * Reads and writes plain text on the toolkit's clipboard, converting between UTF-8 strings and
 * toolkit strings. Each call opens the clipboard for its own scope and answers false or nullopt
 * when it cannot. The primary-selection calls switch the clipboard over around the same calls and
 * switch it back afterwards.
 */
#include "platform/clipboard.h"

#include <wx/clipbrd.h>

bool clipboard_set_text(const std::string& text) {
  wxClipboardLocker lock;
  if (!lock) return false;
  return wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
}

std::optional<std::string> clipboard_get_text() {
  wxClipboardLocker lock;
  // Only Unicode text is read; any other content answers nullopt, as an empty clipboard does.
  if (!lock || !wxTheClipboard->IsSupported(wxDF_UNICODETEXT)) return std::nullopt;
  wxTextDataObject data;
  if (!wxTheClipboard->GetData(data)) return std::nullopt;
  return data.GetText().utf8_string();
}

namespace {
// Runs the clipboard call on the primary selection, then goes back to the clipboard.
template <typename F> auto on_primary(F call) {
  wxTheClipboard->UsePrimarySelection(true);
  auto result = call();
  wxTheClipboard->UsePrimarySelection(false);
  return result;
}
} // namespace

bool primary_selection_set_text(const std::string& text) { return on_primary([&] { return clipboard_set_text(text); }); }

std::optional<std::string> primary_selection_get_text() { return on_primary([] { return clipboard_get_text(); }); }
