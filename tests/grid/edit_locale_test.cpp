// The user's locale as the numeric, currency and masked edits read it: separators,
// grouping, the currency symbol and its placement, and the date separator, in a
// German and an American English locale, checked in real windows and kept as
// screenshots.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/wait.h>

#include "grid/ut_edit.h"
#include "grid/ut_masked_edit.h"
#include "locale_fixture.h"
#include "platform/gui_session.h"
#include "platform/number_locale.h"

namespace {
bool locale_exists(const std::string& name) {
  locale_t l = newlocale(LC_ALL_MASK, name.c_str(), locale_t(0));
  if (l) freelocale(l);
  return l != locale_t(0);
}

// The locales of the cases, made once: when the machine lacks one, all of them are
// compiled from the system's locale sources into a folder of this run, which LOCPATH
// then names (the C library remembers a failed look-up per folder, so the folder is
// set only after everything is in it).
bool have_locale(const std::string& name) {
  static const bool all_there = [] {
    const char* names[] = {"en_US.UTF-8", "de_DE.UTF-8"};
    bool missing = false;
    for (const char* n : names) missing = missing || !locale_exists(n);
    if (!missing) return true;
    char tmpl[] = "/tmp/brimlet-locales-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    // Removed when the test program ends.
    static struct made_folder {
      std::filesystem::path path;
      ~made_folder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
      }
    } made;
    made.path = tmpl;
    const std::filesystem::path& folder = made.path;
    for (const char* n : names) {
      std::string source = std::string(n).substr(0, std::string(n).find('.'));
      std::string cmd = "localedef -i " + source + " -c -f UTF-8 " + (folder / n).string() + " >/dev/null 2>&1";
      int status = std::system(cmd.c_str());
      if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return false; // 1: made with warnings
    }
    setenv("LOCPATH", folder.c_str(), 1);
    return true;
  }();
  return all_there && locale_exists(name);
}

struct locale_case {
  const char* name;
  const char* typed_number;   // the keys typed into the numeric edit
  const char* number_shown;
  const char* amount_shown;   // the currency edit showing -1234.5
  const char* date_shown;     // the mask ##/##/#### after 31122024
};

class EditLocale : public pinned_locale_test, public ::testing::WithParamInterface<locale_case> {};

TEST_P(EditLocale, EditsShowTheLocalesFormat) {
  const locale_case& c = GetParam();
  if (!have_locale(c.name)) GTEST_SKIP() << c.name << " is not available and localedef could not make it";
  // What start-up reads: the user's locale named by the environment.
  setenv("LC_ALL", c.name, 1);
  number_locale user;
  bool read = read_number_locale("", user);
  unsetenv("LC_ALL");
  ASSERT_TRUE(read);
  use(user);

  ASSERT_TRUE(gui_session::start());
  auto frame = std::make_unique<CWnd>();
  ASSERT_TRUE(frame->CreateFrame(std::string("edits in ") + c.name, CRect(0, 0, 300, 170)));
  CUTNumericEdit number;
  CUTCurrencyEdit amount;
  CUTMaskedEdit date("##/##/####");
  ASSERT_TRUE(number.Create(WS_CHILD | WS_VISIBLE, CRect(10, 10, 280, 40), frame.get(), 1));
  ASSERT_TRUE(amount.Create(WS_CHILD | WS_VISIBLE, CRect(10, 50, 280, 80), frame.get(), 2));
  ASSERT_TRUE(date.Create(WS_CHILD | WS_VISIBLE, CRect(10, 90, 280, 120), frame.get(), 3));
  frame->ShowWindow(SW_SHOW);
  number.SetFocus();
  gui_session::pump();
  for (const char* k = c.typed_number; *k; ++k) ASSERT_TRUE(gui_session::press_key(UINT(*k)));
  amount.SetValue(-1234.5);
  date.SetFocus();
  gui_session::pump();
  for (char k : std::string("31122024")) ASSERT_TRUE(gui_session::press_key(UINT(k)));

  EXPECT_EQ(number.GetWindowText(), c.number_shown);
  EXPECT_DOUBLE_EQ(number.GetValue(), 1234.5);
  EXPECT_EQ(amount.GetWindowText(), c.amount_shown);
  EXPECT_EQ(date.GetWindowText(), c.date_shown);
  auto shot = gui_session::screenshot(*frame);
  ASSERT_TRUE(shot);
  shot->save_png(std::string("grid_edits_") + c.name + ".png");
  number.DestroyWindow();
  amount.DestroyWindow();
  date.DestroyWindow();
  frame.reset();
  gui_session::wait_for_closed_windows();
}

std::string case_name(const ::testing::TestParamInfo<locale_case>& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

// The '.' key types the decimal separator in every locale.
INSTANTIATE_TEST_SUITE_P(Cases, EditLocale,
                         ::testing::Values(locale_case{"en_US.UTF-8", "1234.5", "1,234.50", "-$1,234.50", "31/12/2024"},
                                           locale_case{"de_DE.UTF-8", "1234.5", "1.234,50", "-1.234,50 \xe2\x82\xac",
                                                       "31.12.2024"}),
                         case_name);
} // namespace
