// Work on many cells at once: searching and replacing through the data source with the
// find dialog, sorting through the data source, and the selection on the clipboard.
#include <algorithm>
#include <cctype>
#include <vector>

#include "grid/ug_ctrl.h"
#include "platform/clipboard.h"
#include "platform/message_box.h"

// ---- find and replace

int CUGCtrl::open_find_dialog(BOOL find_only) {
  if (m_findReplaceDialog && m_findReplaceDialog->IsOpen()) return 1;
  m_findReplaceDialog = std::make_unique<CFindReplaceDialog>();
  if (!m_findReplaceDialog->Create(find_only, "", this)) {
    m_findReplaceDialog.reset();
    return 1;
  }
  m_findReplaceDialog->RenameCheckBox("whole word", "Match &entire cell text");
  m_findDialogRunning = 1;
  return 0;
}

int CUGCtrl::FindDialog() { return open_find_dialog(TRUE); }
int CUGCtrl::ReplaceDialog() { return open_find_dialog(FALSE); }

int CUGCtrl::SetFindOption(BOOL allColumns) {
  m_findInAllCols = allColumns;
  return 0;
}

int CUGCtrl::FindFirst(std::string* text, int* col, long* row, long flags) {
  if (!col || !m_GI->m_defDataSource) return 1;
  if (*col >= 0 && *col < m_GI->m_numberCols) *col = GetColTranslation(*col);
  return m_GI->m_defDataSource->FindFirst(text, col, row, flags);
}

int CUGCtrl::FindNext(std::string* text, int* col, long* row, long flags) {
  if (!col || !m_GI->m_defDataSource) return 1;
  if (*col >= 0 && *col < m_GI->m_numberCols) *col = GetColTranslation(*col);
  return m_GI->m_defDataSource->FindNext(text, col, row, flags);
}

int CUGCtrl::grid_col_of(int source_col) const {
  for (int c = 0; c < m_GI->m_numberCols; ++c)
    if (m_GI->m_colInfo[size_t(c)].colTranslation == source_col) return c;
  return source_col;
}

namespace {
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper((unsigned char)c));
  return s;
}
} // namespace

int CUGCtrl::OnFindReplace(CFindReplaceDialog* dialog) {
  if (!dialog || dialog != m_findReplaceDialog.get()) return 1;
  if (dialog->IsTerminating() || !dialog->IsOpen()) {
    m_findDialogRunning = 0;
    RedrawAll();
    return 1;
  }
  int col = m_GI->m_currentCol;
  long row = m_GI->m_currentRow;
  const std::string find = dialog->GetFindString();
  const std::string replace = dialog->GetReplaceString();
  long flags = 0;
  if (!dialog->MatchWholeWord()) flags |= 1; // the box reads "Match entire cell text"
  if (!dialog->MatchCase()) flags |= 2;
  if (!dialog->SearchDown()) flags |= 4;
  if (m_findInAllCols) flags |= 8;
  // Replace the match under the current cell first, when it still matches.
  if (dialog->ReplaceCurrent() && col >= 0 && row >= 0) {
    std::string cell_text = QuickGetText(col, row), wanted = find;
    if (flags & 2) {
      cell_text = upper(cell_text);
      wanted = upper(wanted);
    }
    bool match = (flags & 1) ? cell_text.find(wanted) != std::string::npos : cell_text == wanted;
    if (match) {
      SetTextOf(col, row, replace);
      RedrawCell(col, row);
    }
  }
  bool found = false;
  int first_col = -1;
  long first_row = -1;
  // Replace all ends when the search comes back to the first cell it replaced; the bound
  // keeps a source that answers every call with a match from holding the dialog for ever.
  const long long bound = (long long)(m_GI->m_numberRows + 1) * std::max(m_GI->m_numberCols, 1) + 1;
  for (long long n = 0; n < bound; ++n) {
    std::string text = find;
    if (FindNext(&text, &col, &row, flags) != 0) break;
    found = true;
    col = grid_col_of(col);
    if (dialog->ReplaceAll() && col == first_col && row == first_row) break;
    GotoCell(col, row);
    if (!dialog->ReplaceAll()) break;
    if (first_col < 0) {
      first_col = col;
      first_row = row;
    }
    SetTextOf(col, row, replace);
    RedrawCell(col, row);
  }
  if (!found) {
    MessageBox("Item not found", "Not Found", MB_OK);
    dialog->SetFocus();
  }
  return 0;
}

// ---- sorting

int CUGCtrl::SortBy(int col, int flags) { return SortBy(&col, 1, flags); }

int CUGCtrl::SortBy(const int* cols, int count, int flags) {
  if (!cols || count <= 0 || !m_GI->m_defDataSource) return 1;
  std::vector<int> source_cols(cols, cols + count);
  for (int& c : source_cols)
    if (c >= 0 && c < m_GI->m_numberCols) c = GetColTranslation(c);
  return m_GI->m_defDataSource->SortBy(source_cols.data(), count, flags);
}

// ---- clipboard

int CUGCtrl::CreateSelectedString(std::string* text, BOOL clear) {
  if (!text) return 1;
  text->clear();
  int col = 0;
  long row = 0, last_row = 0;
  bool first = true;
  for (int rc = EnumFirstSelected(&col, &row); rc == 0; rc = EnumNextSelected(&col, &row)) {
    // Nothing current in an empty grid: the enumeration names no real cell.
    if (col < 0 || row < 0 || col >= m_GI->m_numberCols || row >= m_GI->m_numberRows) break;
    if (!first) *text += row != last_row ? "\n" : "\t";
    first = false;
    last_row = row;
    CUGCell cell;
    GetEffectiveCell(col, row, &cell);
    std::string value;
    cell.GetText(&value);
    *text += value;
    if (clear && !cell.GetReadOnly()) {
      CUGCell reset;
      SetCell(col, row, &reset);
    }
  }
  return 0;
}

int CUGCtrl::CopySelected() {
  std::string text;
  CreateSelectedString(&text, FALSE);
  return CopyToClipboard(text);
}

int CUGCtrl::CutSelected() {
  std::string text;
  CreateSelectedString(&text, TRUE);
  int rc = CopyToClipboard(text);
  if (rc == 0) {
    ClearSelections();
    RedrawAll();
  }
  return rc;
}

int CUGCtrl::CopyToClipboard(const std::string& text) { return clipboard_set_text(text) ? 0 : 1; }

int CUGCtrl::GetClipboardText(std::string* text) {
  if (!text) return 1;
  auto content = clipboard_get_text();
  if (!content) return 1;
  *text = *content;
  return 0;
}

int CUGCtrl::Paste() {
  std::string text;
  if (GetClipboardText(&text) != 0) return 1;
  return PasteString(text);
}

int CUGCtrl::PasteString(const std::string& text) {
  const int start_col = std::max(m_GI->m_currentCol, 0);
  const long start_row = std::max(m_GI->m_currentRow, 0L);
  int col = start_col, max_col = -1;
  long row = start_row, max_row = -1;
  size_t pos = 0;
  // Below the last row nothing more can be stored, however long the text goes on.
  while (row < m_GI->m_numberRows) {
    size_t end = text.find_first_of("\t\r\n", pos);
    std::string field = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // The empty rest after a closing line end (or an empty text) is no field: storing it
    // would blank the cell below the pasted block.
    bool trailing = end == std::string::npos && field.empty() && (pos == 0 || text[pos - 1] == '\n' || text[pos - 1] == '\r');
    if (!trailing && col < m_GI->m_numberCols) {
      CUGCell cell;
      GetCell(col, row, &cell);
      if (!cell.GetReadOnly()) {
        cell.SetText(field);
        SetCell(col, row, &cell);
        if (!field.empty()) {
          max_col = std::max(max_col, col);
          max_row = std::max(max_row, row);
        }
      }
    }
    if (end == std::string::npos) break;
    if (text[end] == '\t') {
      ++col;
    } else {
      if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
      col = start_col;
      ++row;
    }
    pos = end + 1;
  }
  ClearSelections();
  if (max_col >= 0) SelectRange(start_col, start_row, max_col, max_row);
  RedrawAll();
  return 0;
}
