#pragma once
// The value record of one grid cell: every property is either set or not set,
// and only set properties travel when cells are copied or merged.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win_types.h"

class CPen;
class CFont;
class CBitmap;
class CUGCell;

// An object that adjusts a cell after every read of it.
class grid_cell_format_object {
public:
  virtual ~grid_cell_format_object() = default;
  virtual void apply_cell_format(CUGCell* cell) = 0;
};

// Property bits of the flag word.
enum ug_cell_property : std::uint32_t {
  UGCELL_TEXT_SET = 0x1,
  UGCELL_MASK_SET = 0x2,
  UGCELL_LABEL_SET = 0x4,
  UGCELL_DATATYPE_SET = 0x8,
  UGCELL_PARAM_SET = 0x10,
  UGCELL_CELLTYPE_SET = 0x20,
  UGCELL_CELLTYPEEX_SET = 0x40,
  UGCELL_TEXTCOLOR_SET = 0x80,
  UGCELL_BACKCOLOR_SET = 0x100,
  UGCELL_HTEXTCOLOR_SET = 0x200,
  UGCELL_HBACKCOLOR_SET = 0x400,
  UGCELL_BORDERSTYLE_SET = 0x800,
  UGCELL_BORDER_SET = 0x1000,
  UGCELL_FONT_SET = 0x2000,
  UGCELL_BITMAP_SET = 0x4000,
  UGCELL_ALIGNMENT_SET = 0x8000,
  UGCELL_EXTRAMEMORY_SET = 0x10000,
  UGCELL_JOIN_SET = 0x20000,
  UGCELL_FORMAT_SET = 0x200000,
  UGCELL_STYLE_SET = 0x800000,
  UGCELL_READONLY_SET = 0x1000000,
  UGCELL_NUMBERDEC_SET = 0x2000000,
  UGCELL_DONOT_LOCALIZE = 0x4000000,
  UGCELL_XPSTYLE_SET = 0x8000000,
};

enum ug_cell_data_type { UGCELLDATA_STRING = 1, UGCELLDATA_NUMBER = 2, UGCELLDATA_BOOL = 3, UGCELLDATA_TIME = 4, UGCELLDATA_CURRENCY = 5 };

// Alignment bits.
enum ug_alignment { UG_ALIGNLEFT = 1, UG_ALIGNRIGHT = 2, UG_ALIGNCENTER = 4, UG_ALIGNTOP = 8, UG_ALIGNBOTTOM = 16, UG_ALIGNVCENTER = 32 };

// Border bits.
enum ug_border : short {
  UG_BDR_LTHIN = 0x1, UG_BDR_TTHIN = 0x2, UG_BDR_RTHIN = 0x4, UG_BDR_BTHIN = 0x8,
  UG_BDR_LMEDIUM = 0x10, UG_BDR_TMEDIUM = 0x20, UG_BDR_RMEDIUM = 0x40, UG_BDR_BMEDIUM = 0x80,
  UG_BDR_LTHICK = 0x100, UG_BDR_TTHICK = 0x200, UG_BDR_RTHICK = 0x400, UG_BDR_BTHICK = 0x800,
  UG_BDR_RECESSED = 0x1000, UG_BDR_RAISED = 0x2000,
};

// Visual-style kinds of a cell.
enum ug_xp_kind { XPCellTypeData = 16, XPCellTypeTopCol = 32, XPCellTypeLeftCol = 64, XPCellTypeHeading = 128, XPCellTypeButton = 0x8000 };

class CUGCell {
public:
  CUGCell();
  ~CUGCell();
  // Plain C++ copies duplicate everything the cell owns (saved copy, extra memory).
  CUGCell(const CUGCell& other);
  CUGCell& operator=(const CUGCell& other);

  int Reset();

  // Text and numbers.
  int SetText(const std::string& text);
  int AppendText(const std::string& text);
  const char* GetText();
  int GetText(std::string* out);
  int GetTextLength() const;
  // Whether GetText answers a non-empty text; a number has none stored but always shows one.
  BOOL ShowsText() const { return GetTextLength() > 0 || ((m_flags & UGCELL_TEXT_SET) && m_dataType == UGCELLDATA_NUMBER); }
  int SetNumber(double value);
  double GetNumber();
  int GetNumber(int* out);
  int GetNumber(long* out);
  int GetNumber(float* out);
  int GetNumber(double* out);
  int SetBool(BOOL flag);
  BOOL GetBool();
  int SetTime(int second, int minute, int hour, int day, int month, int year);
  int GetTime(int* second, int* minute, int* hour, int* day, int* month, int* year);
  int SetDecimals(int decimals);
  int GetDecimals() const;
  int SetDataType(short type);
  short GetDataType() const;

  // Strings.
  int SetMask(const std::string& mask);
  const char* GetMask() const;
  int GetMask(std::string* out) const;
  int SetLabel(const std::string& label);
  const char* GetLabel() const;
  int GetLabel(std::string* out) const;

  // Appearance.
  int SetTextColor(COLORREF c);
  COLORREF GetTextColor() const;
  int SetBackColor(COLORREF c);
  COLORREF GetBackColor() const;
  int SetHighlightTextColor(COLORREF c);
  COLORREF GetHighlightTextColor() const;
  int SetHighlightBackColor(COLORREF c);
  COLORREF GetHighlightBackColor() const;
  int SetBorder(short style);
  short GetBorder() const;
  int SetBorderPen(CPen* pen);
  CPen* GetBorderPen() const;
  int SetFont(CFont* font);
  CFont* GetFont() const;
  int SetBitmap(CBitmap* bitmap);
  CBitmap* GetBitmap() const;
  int SetAlignment(short align);
  short GetAlignment() const;

  // Behaviour.
  int SetReadOnly(BOOL flag);
  BOOL GetReadOnly() const;
  int SetParam(long param);
  long GetParam() const;
  int SetCellType(int index);
  int GetCellType() const;
  int SetCellTypeStyle(long style);
  long GetCellTypeStyle() const;

  // Joins.
  int SetJoinInfo(BOOL origin, int col_offset, long row_offset);
  int GetJoinInfo(BOOL* origin, int* col_offset, long* row_offset) const;

  // Overlays.
  int SetFormatObject(grid_cell_format_object* format);
  grid_cell_format_object* GetFormatObject() const;
  int SetStyleCell(CUGCell* style);
  CUGCell* GetStyleCell() const;

  // Visual styles.
  void SetVisualStyleKind(int kind) { m_visualStyleKind = kind; }
  int GetVisualStyleKind() const { return m_visualStyleKind; }
  unsigned char m_useVisualStyle = 1; // read directly by the cell types

  // Extra memory, owned by the cell.
  void* AllocExtraMemory(long size);
  int FreeExtraMemory();
  void* GetExtraMemory();
  long GetExtraMemorySize() const;

  // Flags.
  BOOL IsPropertySet(std::uint32_t bits) const { return (m_flags & bits) ? TRUE : FALSE; }
  int SetPropertyFlags(std::uint32_t flags) { m_flags = flags; return 0; }
  std::uint32_t GetPropertyFlags() const { return m_flags; }
  int ClearProperty(std::uint32_t bit) { m_flags &= ~bit; return 0; }

  // Copy and merge of set properties.
  int CopyTo(CUGCell* dest) const;
  int CopyFrom(const CUGCell* source);
  static int Copy(const CUGCell* source, CUGCell* dest);
  int MergeTo(CUGCell* dest) const;
  int MergeFrom(const CUGCell* source);
  // Whether copying either cell carries the same properties, the text aside
  // (never for a cell with a saved copy or extra memory).
  bool SameBesidesText(const CUGCell& other) const;

  // Saved copy.
  int SaveCopy();
  int RestoreCopy();
  int ReleaseMemory();
  const CUGCell* GetSavedCopy() const { return m_savedCopy.get(); }
  void ForgetSavedCopy() { m_savedCopy.reset(); }

  // Conversions that need no cell state.
  static int StringToNumber(const std::string& text, double* out);
  static int StringToBool(const std::string& text, BOOL* out);
  // A date value (days since 30 December 1899, the time as fraction) into its parts; 1 when invalid.
  static int VariantToTime(double date, int* second, int* minute, int* hour, int* day, int* month, int* year);

private:
  friend struct ug_cell_fields;
  friend class CUGMem; // stores cells like its plain cell as their text alone
  static void copy_set_properties(const CUGCell& source, CUGCell& dest, bool merge);
  void render_number();

  std::unique_ptr<CUGCell> m_savedCopy;
  std::uint32_t m_flags = 0;
  grid_cell_format_object* m_format = nullptr;
  CUGCell* m_styleCell = nullptr;
  double m_number = 0;
  std::string m_text;
  std::string m_mask;
  std::string m_label;
  short m_dataType = 1;
  BOOL m_readOnly = FALSE;
  long m_param = -1;
  int m_decimals = 0;
  int m_cellType = -1;
  long m_cellTypeStyle = -1;
  COLORREF m_textColor = 0, m_backColor = 0, m_highlightTextColor = 0, m_highlightBackColor = 0;
  short m_borderStyle = 0;
  CPen* m_borderPen = nullptr;
  CFont* m_font = nullptr;
  CBitmap* m_bitmap = nullptr;
  short m_alignment = 1;
  std::vector<unsigned char> m_extraMemory;
  bool m_hasExtraMemory = false;
  BOOL m_joinOrigin = FALSE;
  int m_joinCol = -1;
  long m_joinRow = -1;
  int m_visualStyleKind = XPCellTypeData;
};
