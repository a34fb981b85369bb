/*
 * A grid cell that holds a value (text, number, time, bool or currency) and optional appearance
 * and behaviour properties, each valid only while its bit in m_flags is set. Setters store a field
 * and set its bit, and getters return a default when the bit is clear, so clearing a bit hides a
 * field without erasing it. Numbers are kept in m_number and turned into locale-formatted text
 * only when the text is read. Copying, merging and comparing cells walk one shared table of
 * per-property copy and compare functions, keyed by those bits; extra memory and the saved copy
 * are owned and duplicated separately.
 */
#include "grid/ugcell.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "grid/ug_date_time.h"
#include "platform/number_locale.h"

namespace {
// Reset puts m_flags back to exactly this value, so any property whose bit it contains counts as
// set on a fresh cell.
constexpr std::uint32_t initial_flags = 0x8008788;

// One row per property: its bit, how it travels from one cell to another, and
// whether two cells carry the same value (the text aside).
// Extra memory and the saved copy are handled apart: they are owned, so they are duplicated.
struct property_copy {
  // The m_flags bit that says the property is present; copies and comparisons skip the row when
  // the source's bit is clear.
  std::uint32_t bit;
  // Copies the property's fields from the first cell into the second, both already known to
  // differ.
  void (*copy)(const CUGCell& from, CUGCell& to);
  // True when both cells hold the same value for the property; only called for bits set in the
  // first cell.
  bool (*same)(const CUGCell& a, const CUGCell& b);
};
} // namespace

// Builds a table row for a property stored in a single field: the copy assigns it and the
// comparison uses ==.
#define UG_COPY(bit, field) \
  {bit, [](const CUGCell& f, CUGCell& t) { t.field = f.field; }, \
   [](const CUGCell& a, const CUGCell& b) { return a.field == b.field; }}

// Gives copy_set_properties and SameBesidesText one shared table; its rows are built once, on the
// first call, and the count is returned through the pointer.
struct ug_cell_fields {
  static const property_copy* table(size_t* count) {
    // The text row copies both m_text and m_number but compares only m_number, so two string cells
    // that differ only in their text still count as the same.
    static const property_copy rows[] = {
        {UGCELL_TEXT_SET, [](const CUGCell& f, CUGCell& t) { t.m_text = f.m_text; t.m_number = f.m_number; },
         [](const CUGCell& a, const CUGCell& b) { return a.m_number == b.m_number; }},
        UG_COPY(UGCELL_MASK_SET, m_mask),
        UG_COPY(UGCELL_LABEL_SET, m_label),
        UG_COPY(UGCELL_FORMAT_SET, m_format),
        UG_COPY(UGCELL_STYLE_SET, m_styleCell),
        UG_COPY(UGCELL_DATATYPE_SET, m_dataType),
        UG_COPY(UGCELL_PARAM_SET, m_param),
        UG_COPY(UGCELL_CELLTYPE_SET, m_cellType),
        UG_COPY(UGCELL_CELLTYPEEX_SET, m_cellTypeStyle),
        UG_COPY(UGCELL_TEXTCOLOR_SET, m_textColor),
        UG_COPY(UGCELL_BACKCOLOR_SET, m_backColor),
        UG_COPY(UGCELL_HTEXTCOLOR_SET, m_highlightTextColor),
        UG_COPY(UGCELL_HBACKCOLOR_SET, m_highlightBackColor),
        UG_COPY(UGCELL_BORDERSTYLE_SET, m_borderStyle),
        UG_COPY(UGCELL_BORDER_SET, m_borderPen),
        UG_COPY(UGCELL_FONT_SET, m_font),
        UG_COPY(UGCELL_BITMAP_SET, m_bitmap),
        UG_COPY(UGCELL_ALIGNMENT_SET, m_alignment),
        UG_COPY(UGCELL_XPSTYLE_SET, m_visualStyleKind),
        {UGCELL_JOIN_SET, [](const CUGCell& f, CUGCell& t) { t.m_joinOrigin = f.m_joinOrigin; t.m_joinCol = f.m_joinCol; t.m_joinRow = f.m_joinRow; },
         [](const CUGCell& a, const CUGCell& b) {
           return a.m_joinOrigin == b.m_joinOrigin && a.m_joinCol == b.m_joinCol && a.m_joinRow == b.m_joinRow;
         }},
        UG_COPY(UGCELL_NUMBERDEC_SET, m_decimals),
        UG_COPY(UGCELL_READONLY_SET, m_readOnly),
    };
    *count = sizeof(rows) / sizeof(rows[0]);
    return rows;
  }
};
#undef UG_COPY

CUGCell::CUGCell() { Reset(); }

CUGCell::~CUGCell() = default;

// Goes through operator=, which copies every field, so a copy is identical, not just matching in
// its set properties.
CUGCell::CUGCell(const CUGCell& other) { *this = other; }

CUGCell& CUGCell::operator=(const CUGCell& other) {
  if (this == &other) return *this;
  // The saved copy is deep-copied, so the two cells never share one and each frees only its own.
  m_savedCopy = other.m_savedCopy ? std::make_unique<CUGCell>(*other.m_savedCopy) : nullptr;
  m_flags = other.m_flags;
  m_useVisualStyle = other.m_useVisualStyle;
  m_format = other.m_format;
  m_styleCell = other.m_styleCell;
  m_number = other.m_number;
  m_text = other.m_text;
  m_mask = other.m_mask;
  m_label = other.m_label;
  m_dataType = other.m_dataType;
  m_readOnly = other.m_readOnly;
  m_param = other.m_param;
  m_decimals = other.m_decimals;
  m_cellType = other.m_cellType;
  m_cellTypeStyle = other.m_cellTypeStyle;
  m_textColor = other.m_textColor;
  m_backColor = other.m_backColor;
  m_highlightTextColor = other.m_highlightTextColor;
  m_highlightBackColor = other.m_highlightBackColor;
  m_borderStyle = other.m_borderStyle;
  m_borderPen = other.m_borderPen;
  m_font = other.m_font;
  m_bitmap = other.m_bitmap;
  m_alignment = other.m_alignment;
  m_extraMemory = other.m_extraMemory;
  m_hasExtraMemory = other.m_hasExtraMemory;
  m_joinOrigin = other.m_joinOrigin;
  m_joinCol = other.m_joinCol;
  m_joinRow = other.m_joinRow;
  m_visualStyleKind = other.m_visualStyleKind;
  return *this;
}

// Returns the properties to their defaults; the colours come from the current system colours, not
// fixed values.
int CUGCell::Reset() {
  m_flags = initial_flags;
  m_text.clear();
  m_mask.clear();
  m_label.clear();
  m_number = 0;
  m_decimals = 0;
  m_dataType = UGCELLDATA_STRING;
  m_param = -1;
  m_readOnly = FALSE;
  m_textColor = GetSysColor(COLOR_WINDOWTEXT);
  m_backColor = GetSysColor(COLOR_WINDOW);
  m_highlightTextColor = GetSysColor(COLOR_HIGHLIGHTTEXT);
  m_highlightBackColor = GetSysColor(COLOR_HIGHLIGHT);
  m_alignment = UG_ALIGNLEFT;
  m_visualStyleKind = XPCellTypeData;
  m_borderStyle = 0;
  m_borderPen = nullptr;
  m_font = nullptr;
  m_bitmap = nullptr;
  m_format = nullptr;
  m_styleCell = nullptr;
  m_savedCopy.reset();
  m_cellType = -1;
  m_cellTypeStyle = -1;
  m_joinOrigin = FALSE;
  m_joinCol = -1;
  m_joinRow = -1;
  // The extra-memory block stays; only its bit goes.
  return 0;
}

// ---- text and numbers

int CUGCell::SetText(const std::string& text) {
  m_text = text;
  m_dataType = UGCELLDATA_STRING;
  // Setting empty text clears the text bit, so GetText then returns null rather than an empty
  // string.
  if (text.empty()) m_flags &= ~UGCELL_TEXT_SET;
  else m_flags |= UGCELL_TEXT_SET | UGCELL_DATATYPE_SET;
  return 0;
}

int CUGCell::AppendText(const std::string& text) {
  // Fails with 1 when the cell has no text, including after SetText(""), so appending never
  // creates text.
  if (!(m_flags & UGCELL_TEXT_SET)) return 1;
  m_text += text;
  m_dataType = UGCELLDATA_STRING;
  m_flags |= UGCELL_TEXT_SET | UGCELL_DATATYPE_SET;
  return 0;
}

// Rebuilds m_text from m_number on each read. Fixed decimals use printf rounding; otherwise the
// shortest exact digits are trimmed, and the result is then localized unless UGCELL_DONOT_LOCALIZE
// is set.
void CUGCell::render_number() {
  char buf[512];
  std::string text;
  if (m_flags & UGCELL_NUMBERDEC_SET) {
    // Decimals outside 0..100 are clamped before formatting, e.g. 3.14159 with 2 decimals gives
    // "3.14".
    std::snprintf(buf, sizeof buf, "%1.*lf", std::clamp(m_decimals, 0, 100), m_number);
    text = buf;
  } else {
    // The shortest digits that read back as the same value: "%.20f" alone shows the
    // binary noise of values such as 0.1 ("0.10000000000000000555").
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, m_number, std::chars_format::fixed);
    // A conversion failure leaves the text empty, which the next test sends to the printf
    // fallback.
    text = ec == std::errc() ? std::string(buf, end) : std::string();
    size_t dot = text.find('.');
    if (text.empty() || (dot != std::string::npos && text.size() - dot - 1 > 20)) {
      std::snprintf(buf, sizeof buf, "%.20f", m_number); // at most 20 decimals, as ever
      text = buf;
    } else if (dot == std::string::npos && text.find_first_not_of("-0123456789") == std::string::npos) {
      text += '.'; // the zeros of a whole number are cut back to the point only
    }
    // Without the point added above, trimming zeros would shorten a whole number: "100" would
    // become "1", whereas "100." stops at the point.
    auto cut_trailing = [&] { while (!text.empty() && text.back() == '0') text.pop_back(); };
    cut_trailing();
    // Leading zeros are dropped: "0." becomes "." and then empty. A leading minus sign stops this,
    // so negative values keep their zero.
    size_t lead = text.find_first_not_of('0');
    text.erase(0, lead == std::string::npos ? text.size() : lead);
    cut_trailing();
  }
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) text = "0";
  if (!(m_flags & UGCELL_DONOT_LOCALIZE)) {
    size_t dot = text.find('.');
    // The digit count passed to the locale formatter is the fixed decimals when set, otherwise the
    // digits left after the point, e.g. 2 for "12.75".
    int digits = (m_flags & UGCELL_NUMBERDEC_SET) ? m_decimals : dot == std::string::npos ? 0 : int(text.size() - dot - 1);
    const number_locale& locale = user_number_locale();
    std::string formatted;
    // If the locale formatter fails, only the point is swapped for the locale's decimal separator,
    // with no grouping.
    if (format_number(text, digits, locale, formatted)) text = formatted;
    else if (dot != std::string::npos) text.replace(dot, 1, locale.decimal_separator);
  }
  m_text = text;
}

const char* CUGCell::GetText() {
  if (!(m_flags & UGCELL_TEXT_SET)) return nullptr;
  // For number cells the text is re-rendered on every call, so the returned pointer stays valid
  // only until the next GetText or text change.
  if (m_dataType == UGCELLDATA_NUMBER) render_number();
  return m_text.c_str();
}

int CUGCell::GetText(std::string* out) {
  if (!out) return 1;
  const char* text = GetText();
  *out = text ? text : "";
  // A cell without text yields an empty string and 1, so callers can tell missing text from empty.
  return text ? 0 : 1;
}

// For a number cell m_text holds only the last rendering, so this is 0 until GetText has run after
// SetNumber.
int CUGCell::GetTextLength() const { return (m_flags & UGCELL_TEXT_SET) ? int(m_text.size()) : 0; }

int CUGCell::SetNumber(double value) {
  m_text.clear();
  m_number = value;
  m_dataType = UGCELLDATA_NUMBER;
  m_flags |= UGCELL_TEXT_SET | UGCELL_DATATYPE_SET;
  return 0;
}

double CUGCell::GetNumber() {
  // Cells without text read as 0. Number, time and currency cells return the stored value; every
  // other type parses its text with the locale's separators.
  if (!(m_flags & UGCELL_TEXT_SET)) return 0;
  if (m_dataType == UGCELLDATA_NUMBER || m_dataType == UGCELLDATA_TIME || m_dataType == UGCELLDATA_CURRENCY)
    return m_number;
  double value = 0;
  StringToNumber(m_text, &value);
  return value;
}

namespace {
// Truncates toward zero within the target's range; not-a-number gives 0 rather than undefined behaviour.
template <typename T> T truncated(double v, double low, double high) {
  // Clamps before truncating so an out-of-range value saturates, e.g. 3.9e10 gives 2147483647 for
  // int and -2.7 gives -2.
  return std::isnan(v) ? T(0) : T(std::trunc(std::clamp(v, low, high)));
}
} // namespace

// These overloads always return 0 and write nothing when the pointer is null.
int CUGCell::GetNumber(int* out) { if (out) *out = truncated<int>(GetNumber(), -2147483648.0, 2147483647.0); return 0; }
int CUGCell::GetNumber(long* out) { if (out) *out = truncated<long>(GetNumber(), -9.2e18, 9.2e18); return 0; }
int CUGCell::GetNumber(float* out) { if (out) *out = float(GetNumber()); return 0; }
int CUGCell::GetNumber(double* out) { if (out) *out = GetNumber(); return 0; }

int CUGCell::SetBool(BOOL flag) {
  m_text = flag ? "1" : "0";
  m_dataType = UGCELLDATA_BOOL;
  m_flags |= UGCELL_TEXT_SET | UGCELL_DATATYPE_SET;
  return 0;
}

BOOL CUGCell::GetBool() {
  // For a bool cell GetNumber parses its "1" or "0" text, so SetBool(TRUE) reads back as TRUE
  // here.
  if (GetNumber() > 0) return TRUE;
  // Text that starts with T or t also counts as true, so "True" or "t" typed as a string works.
  if ((m_flags & UGCELL_TEXT_SET) && !m_text.empty() && (m_text[0] == 'T' || m_text[0] == 't')) return TRUE;
  return FALSE;
}

int CUGCell::SetTime(int second, int minute, int hour, int day, int month, int year) {
  double date = ug_date_time::from_parts(year, month, day, hour, minute, second);
  // SetText sets the formatted date as text and the string type, and the next lines then make it a
  // time cell holding the date value.
  SetText(ug_date_time::format(date, user_number_locale()));
  m_number = date;
  m_dataType = UGCELLDATA_TIME;
  m_flags |= UGCELL_TEXT_SET | UGCELL_DATATYPE_SET;
  return 0;
}

int CUGCell::GetTime(int* second, int* minute, int* hour, int* day, int* month, int* year) {
  double date = 0;
  // A non-time cell's text is parsed as a date, and unreadable text gives date 0.
  if (m_dataType == UGCELLDATA_TIME) date = m_number;
  else if (!ug_date_time::parse(m_text, user_number_locale(), &date)) date = 0;
  // The conversion's result is not checked, so outputs stay untouched when the date cannot be
  // split, and GetTime still returns 0.
  VariantToTime(date, second, minute, hour, day, month, year);
  return 0;
}

int CUGCell::SetDecimals(int decimals) { m_decimals = decimals; m_flags |= UGCELL_NUMBERDEC_SET; return 0; }
int CUGCell::GetDecimals() const { return (m_flags & UGCELL_NUMBERDEC_SET) ? m_decimals : 0; }

int CUGCell::SetDataType(short type) {
  // Asking for the type the cell already has, with its bit set, changes nothing.
  if (type == m_dataType && (m_flags & UGCELL_DATATYPE_SET)) return 0;
  bool has_text = (m_flags & UGCELL_TEXT_SET) != 0;
  if (has_text) {
    if (type == UGCELLDATA_NUMBER) {
      std::string text;
      // Reads the text through GetText and parses it into m_number, then clears the text so the
      // number is rendered on demand.
      GetText(&text);
      StringToNumber(text, &m_number);
      m_text.clear();
    } else if (type == UGCELLDATA_TIME) {
      double date = 0;
      // The text is kept, and the date value becomes 0 when it cannot be parsed.
      m_number = ug_date_time::parse(m_text, user_number_locale(), &date) ? date : 0;
    } else if (type == UGCELLDATA_CURRENCY) {
      // A number becomes two-decimal text (3.5 gives "3.50") and keeps its value; any other type
      // parses its text into m_number. Types other than number, time and currency convert nothing.
      if (m_dataType == UGCELLDATA_NUMBER) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.2f", m_number);
        m_text = buf;
      } else {
        // The amount keeps its fraction (whole units only would drop cents).
        StringToNumber(m_text, &m_number);
      }
    }
  }
  m_dataType = type;
  m_flags |= UGCELL_DATATYPE_SET;
  return 0;
}

// Without its bit the type reads as string, even when m_dataType holds something else.
short CUGCell::GetDataType() const { return (m_flags & UGCELL_DATATYPE_SET) ? m_dataType : short(UGCELLDATA_STRING); }

// ---- strings

int CUGCell::SetMask(const std::string& mask) { m_mask = mask; m_flags |= UGCELL_MASK_SET; return 0; }
const char* CUGCell::GetMask() const { return (m_flags & UGCELL_MASK_SET) ? m_mask.c_str() : nullptr; }
int CUGCell::GetMask(std::string* out) const {
  if (!out || !(m_flags & UGCELL_MASK_SET)) return 1;
  *out = m_mask;
  return 0;
}
int CUGCell::SetLabel(const std::string& label) { m_label = label; m_flags |= UGCELL_LABEL_SET; return 0; }
const char* CUGCell::GetLabel() const { return (m_flags & UGCELL_LABEL_SET) ? m_label.c_str() : nullptr; }
int CUGCell::GetLabel(std::string* out) const {
  if (!out || !(m_flags & UGCELL_LABEL_SET)) return 1;
  *out = m_label;
  return 0;
}

// ---- appearance

int CUGCell::SetTextColor(COLORREF c) { m_textColor = c; m_flags |= UGCELL_TEXTCOLOR_SET; return 0; }
// The colour getters return the current system colour when unset, not the value stored by Reset.
COLORREF CUGCell::GetTextColor() const { return (m_flags & UGCELL_TEXTCOLOR_SET) ? m_textColor : GetSysColor(COLOR_WINDOWTEXT); }
int CUGCell::SetBackColor(COLORREF c) { m_backColor = c; m_flags |= UGCELL_BACKCOLOR_SET; return 0; }
COLORREF CUGCell::GetBackColor() const { return (m_flags & UGCELL_BACKCOLOR_SET) ? m_backColor : GetSysColor(COLOR_WINDOW); }
int CUGCell::SetHighlightTextColor(COLORREF c) { m_highlightTextColor = c; m_flags |= UGCELL_HTEXTCOLOR_SET; return 0; }
COLORREF CUGCell::GetHighlightTextColor() const {
  return (m_flags & UGCELL_HTEXTCOLOR_SET) ? m_highlightTextColor : GetSysColor(COLOR_HIGHLIGHTTEXT);
}
int CUGCell::SetHighlightBackColor(COLORREF c) { m_highlightBackColor = c; m_flags |= UGCELL_HBACKCOLOR_SET; return 0; }
COLORREF CUGCell::GetHighlightBackColor() const {
  return (m_flags & UGCELL_HBACKCOLOR_SET) ? m_highlightBackColor : GetSysColor(COLOR_HIGHLIGHT);
}
int CUGCell::SetBorder(short style) { m_borderStyle = style; m_flags |= UGCELL_BORDERSTYLE_SET; return 0; }
short CUGCell::GetBorder() const { return (m_flags & UGCELL_BORDERSTYLE_SET) ? m_borderStyle : short(0); }
int CUGCell::SetBorderPen(CPen* pen) { m_borderPen = pen; m_flags |= UGCELL_BORDER_SET; return 0; }
CPen* CUGCell::GetBorderPen() const { return (m_flags & UGCELL_BORDER_SET) ? m_borderPen : nullptr; }
int CUGCell::SetFont(CFont* font) { m_font = font; m_flags |= UGCELL_FONT_SET; return 0; }
CFont* CUGCell::GetFont() const { return (m_flags & UGCELL_FONT_SET) ? m_font : nullptr; }
// A null bitmap clears the bit; the pen, font and style-cell setters instead set their bit even
// for null.
int CUGCell::SetBitmap(CBitmap* bitmap) {
  m_bitmap = bitmap;
  if (bitmap) m_flags |= UGCELL_BITMAP_SET;
  else m_flags &= ~UGCELL_BITMAP_SET;
  return 0;
}
CBitmap* CUGCell::GetBitmap() const { return (m_flags & UGCELL_BITMAP_SET) ? m_bitmap : nullptr; }
int CUGCell::SetAlignment(short align) { m_alignment = align; m_flags |= UGCELL_ALIGNMENT_SET; return 0; }
short CUGCell::GetAlignment() const { return (m_flags & UGCELL_ALIGNMENT_SET) ? m_alignment : short(0); }

// ---- behaviour

int CUGCell::SetReadOnly(BOOL flag) { m_readOnly = flag != 0; m_flags |= UGCELL_READONLY_SET; return 0; }
BOOL CUGCell::GetReadOnly() const { return (m_flags & UGCELL_READONLY_SET) ? m_readOnly : FALSE; }
int CUGCell::SetParam(long param) { m_param = param; m_flags |= UGCELL_PARAM_SET; return 0; }
long CUGCell::GetParam() const { return (m_flags & UGCELL_PARAM_SET) ? m_param : 0; }
int CUGCell::SetCellType(int index) { m_cellType = index; m_flags |= UGCELL_CELLTYPE_SET; return 0; }
int CUGCell::GetCellType() const { return (m_flags & UGCELL_CELLTYPE_SET) ? m_cellType : 0; }
int CUGCell::SetCellTypeStyle(long style) { m_cellTypeStyle = style; m_flags |= UGCELL_CELLTYPEEX_SET; return 0; }
long CUGCell::GetCellTypeStyle() const { return (m_flags & UGCELL_CELLTYPEEX_SET) ? m_cellTypeStyle : 0; }

int CUGCell::SetJoinInfo(BOOL origin, int col_offset, long row_offset) {
  m_joinOrigin = origin;
  m_joinCol = col_offset;
  m_joinRow = row_offset;
  m_flags |= UGCELL_JOIN_SET;
  return 0;
}

int CUGCell::GetJoinInfo(BOOL* origin, int* col_offset, long* row_offset) const {
  // A cell that was never joined returns 1 and leaves every output untouched; null outputs are
  // skipped.
  if (!(m_flags & UGCELL_JOIN_SET)) return 1;
  if (origin) *origin = m_joinOrigin;
  if (col_offset) *col_offset = m_joinCol;
  if (row_offset) *row_offset = m_joinRow;
  return 0;
}

// As with the bitmap, a null format object clears its bit.
int CUGCell::SetFormatObject(grid_cell_format_object* format) {
  m_format = format;
  if (format) m_flags |= UGCELL_FORMAT_SET;
  else m_flags &= ~UGCELL_FORMAT_SET;
  return 0;
}
grid_cell_format_object* CUGCell::GetFormatObject() const { return (m_flags & UGCELL_FORMAT_SET) ? m_format : nullptr; }
int CUGCell::SetStyleCell(CUGCell* style) { m_styleCell = style; m_flags |= UGCELL_STYLE_SET; return 0; }
CUGCell* CUGCell::GetStyleCell() const { return (m_flags & UGCELL_STYLE_SET) ? m_styleCell : nullptr; }

// ---- extra memory

void* CUGCell::AllocExtraMemory(long size) {
  // Any earlier block is freed first, so a failed or zero-size request leaves the cell with no
  // block at all.
  FreeExtraMemory();
  if (size <= 0) return nullptr;
  try {
    // The block is zero-filled; a failed allocation returns null with no block and the bit clear.
    m_extraMemory.assign(size_t(size), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  m_hasExtraMemory = true;
  m_flags |= UGCELL_EXTRAMEMORY_SET;
  return m_extraMemory.data();
}

int CUGCell::FreeExtraMemory() {
  m_extraMemory.clear();
  m_extraMemory.shrink_to_fit();
  m_hasExtraMemory = false;
  m_flags &= ~UGCELL_EXTRAMEMORY_SET;
  return 0;
}

void* CUGCell::GetExtraMemory() {
  // The pointer stays valid until the block is freed, reallocated or overwritten by a copy into
  // this cell.
  return (m_flags & UGCELL_EXTRAMEMORY_SET) && m_hasExtraMemory ? m_extraMemory.data() : nullptr;
}
// Only the bit is checked here, so after Reset this can report a block that GetExtraMemory does
// not hand out.
long CUGCell::GetExtraMemorySize() const { return (m_flags & UGCELL_EXTRAMEMORY_SET) ? long(m_extraMemory.size()) : 0; }

// ---- copy and merge

void CUGCell::copy_set_properties(const CUGCell& source, CUGCell& dest, bool merge) {
  // Copying a cell onto itself would change nothing, so it returns at once.
  if (&source == &dest) return;
  dest.m_useVisualStyle = source.m_useVisualStyle;
  std::uint32_t flags = source.m_flags;
  // A merge adds the source's set properties to the destination's; a plain copy replaces the
  // flags, so the destination's other fields stay in memory but read as unset.
  dest.m_flags = merge ? (dest.m_flags | flags) : flags;
  size_t count = 0;
  const property_copy* rows = ug_cell_fields::table(&count);
  // Only properties set in the source are copied, each through its table row.
  for (size_t i = 0; i < count; ++i)
    if (flags & rows[i].bit) rows[i].copy(source, dest);
  // Owned blocks are duplicated, never shared, so each cell frees only its own.
  if (flags & UGCELL_EXTRAMEMORY_SET) {
    dest.m_extraMemory = source.m_extraMemory;
    dest.m_hasExtraMemory = source.m_hasExtraMemory;
  } else if (!merge) {
    dest.m_extraMemory.clear();
    dest.m_hasExtraMemory = false;
  }
  // Even a merge replaces the destination's saved copy with the source's, or removes it.
  if (source.m_savedCopy) dest.m_savedCopy = std::make_unique<CUGCell>(*source.m_savedCopy);
  else dest.m_savedCopy.reset();
}

bool CUGCell::SameBesidesText(const CUGCell& other) const {
  // Cells equal only when their flags match exactly, so an unset field never counts as a
  // difference.
  if (m_flags != other.m_flags || m_useVisualStyle != other.m_useVisualStyle) return false;
  // Cells with a saved copy or extra memory are never reported as the same, since those contents
  // are not compared.
  if (m_savedCopy || other.m_savedCopy || (m_flags & UGCELL_EXTRAMEMORY_SET)) return false;
  size_t count = 0;
  const property_copy* rows = ug_cell_fields::table(&count);
  for (size_t i = 0; i < count; ++i)
    if ((m_flags & rows[i].bit) && !rows[i].same(*this, other)) return false;
  return true;
}

// These copy and merge wrappers return 1 on a null cell pointer and 0 otherwise.
int CUGCell::CopyTo(CUGCell* dest) const { if (!dest) return 1; copy_set_properties(*this, *dest, false); return 0; }
int CUGCell::CopyFrom(const CUGCell* source) { if (!source) return 1; copy_set_properties(*source, *this, false); return 0; }
int CUGCell::Copy(const CUGCell* source, CUGCell* dest) {
  if (!source || !dest) return 1;
  copy_set_properties(*source, *dest, false);
  return 0;
}
int CUGCell::MergeTo(CUGCell* dest) const { if (!dest) return 1; copy_set_properties(*this, *dest, true); return 0; }
int CUGCell::MergeFrom(const CUGCell* source) { if (!source) return 1; copy_set_properties(*source, *this, true); return 0; }

int CUGCell::SaveCopy() {
  // The copy constructor also duplicates any older saved copy, which is dropped on the next line;
  // a new save replaces the previous one.
  auto copy = std::make_unique<CUGCell>(*this);
  copy->m_savedCopy.reset(); // a saved copy never nests another
  m_savedCopy = std::move(copy);
  return 0;
}

int CUGCell::RestoreCopy() {
  if (!m_savedCopy) return 1;
  // The saved copy is moved out first, because copying would reset this cell's saved copy and so
  // destroy the source in the middle of the copy.
  std::unique_ptr<CUGCell> keep = std::move(m_savedCopy);
  copy_set_properties(*keep, *this, false);
  // It is put back so the same state can be restored again.
  m_savedCopy = std::move(keep);
  return 0;
}

int CUGCell::ReleaseMemory() {
  m_savedCopy.reset();
  FreeExtraMemory();
  return 0;
}

// ---- conversions

int CUGCell::StringToNumber(const std::string& text, double* out) {
  if (!out) return 1;
  // Strips the locale's thousands separators and currency symbol, then turns its decimal separator
  // into a point. The order matters: with "." for thousands and "," for decimals, "1.234,5"
  // becomes "1234,5" and then "1234.5"; swapping first would lose the point.
  const number_locale& locale = user_number_locale();
  std::string s = text;
  auto remove_all = [&s](const std::string& what) {
    if (what.empty()) return;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p)) s.erase(p, what.size());
  };
  remove_all(locale.thousands_separator);
  remove_all(locale.currency_symbol);
  if (!locale.decimal_separator.empty() && locale.decimal_separator != ".")
    for (size_t p = s.find(locale.decimal_separator); p != std::string::npos; p = s.find(locale.decimal_separator, p + 1))
      s.replace(p, locale.decimal_separator.size(), ".");
  // Always the C conventions for the conversion itself, whatever the process locale.
  static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  *out = c_locale ? strtod_l(s.c_str(), nullptr, c_locale) : std::strtod(s.c_str(), nullptr);
  // Text that does not start with a number converts to 0 and still returns 0; without a C locale
  // the process locale is used.
  return 0;
}

int CUGCell::StringToBool(const std::string& text, BOOL* out) {
  if (!out) return 1;
  *out = (!text.empty() && (text[0] == '0' || text[0] == 'F' || text[0] == 'f')) ? FALSE : TRUE;
  return 0;
}

int CUGCell::VariantToTime(double date, int* second, int* minute, int* hour, int* day, int* month, int* year) {
  ug_date_time::parts p;
  // If the date cannot be split, 1 is returned and no output is written; null outputs are skipped.
  if (!ug_date_time::to_parts(date, &p)) return 1;
  if (second) *second = p.second;
  if (minute) *minute = p.minute;
  if (hour) *hour = p.hour;
  if (day) *day = p.day;
  if (month) *month = p.month;
  if (year) *year = p.year;
  return 0;
}
