/*
 * print_to_file sets up a PostScript printer that writes A4 pages to path, then runs grid_printout
 * through it with no dialog. The toolkit first calls OnPreparePrinting, where begin_ gets a
 * printer_dc over the printer's context and returns the page count. GetPageInfo and HasPage then
 * limit printing to pages 1..count, and OnPrintPage hands each page to page_. The printout holds
 * references to the caller's functions, so it must not outlive the print_to_file call.
 */
#include "platform/print.h"

#include <algorithm>

#include <wx/cmndata.h>
#include <wx/dc.h>
#include <wx/print.h>
#include <wx/generic/printps.h>

#include "platform/dc.h"

namespace {
// A drawing context over the printer's own, marked as printing.
class printer_dc : public CDC {
public:
  explicit printer_dc(wxDC* dc) {
    attach(dc);
    printing_ = true;
  }
};

class grid_printout : public wxPrintout {
public:
  grid_printout(const std::string& title, const std::function<int(CDC&)>& begin, const std::function<void(CDC&, int)>& page)
      : wxPrintout(wxString::FromUTF8(title)), begin_(begin), page_(page) {}
  void OnPreparePrinting() override {
    if (wxDC* dc = GetDC()) {
      printer_dc cdc(dc);
      // A negative count becomes 0; with no context pages_ stays 0 and no page is printed.
      pages_ = std::max(begin_(cdc), 0);
    }
  }
  void GetPageInfo(int* min, int* max, int* from, int* to) override {
    *min = 1;
    *max = pages_;
    *from = pages_ > 0 ? 1 : 0;
    *to = pages_;
  }
  bool HasPage(int page) override { return page >= 1 && page <= pages_; }
  bool OnPrintPage(int page) override {
    wxDC* dc = GetDC();
    if (!dc) return false;
    printer_dc cdc(dc);
    page_(cdc, page);
    return true;
  }

private:
  const std::function<int(CDC&)>& begin_;
  const std::function<void(CDC&, int)>& page_;
  int pages_ = 0;
};
} // namespace

bool print_to_file(const std::string& path, const std::string& title, const std::function<int(CDC&)>& begin,
                   const std::function<void(CDC&, int)>& page) {
  wxPrintData data;
  data.SetPrintMode(wxPRINT_MODE_FILE);
  data.SetFilename(wxString::FromUTF8(path));
  data.SetPaperId(wxPAPER_A4);
  wxPrintDialogData dialog_data(data);
  // Every page: the printer asks the printout which pages exist.
  dialog_data.SetAllPages(true);
  dialog_data.SetMinPage(1);
  dialog_data.SetFromPage(1);
  dialog_data.SetMaxPage(32000);
  dialog_data.SetToPage(32000);
  wxPostScriptPrinter printer(&dialog_data);
  grid_printout job(title, begin, page);
  // No parent window and no prompt; the toolkit's answer is passed back.
  return printer.Print(nullptr, &job, false);
}
