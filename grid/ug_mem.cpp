/*
 * Stores cells in memory. Rows form a doubly linked list of row nodes, indexed by the deque
 * m_rows, where row r sits at m_origin + r, so heading rows fill the front. In each row, first is
 * the node of column 0, and heading columns hang before it through prev. Cell nodes come from
 * fixed-size chunks and are reused through a free list. A cell equal to the shared m_plain except
 * for its text keeps only its text. Every read or write first moves one shared cursor (m_rowNode,
 * m_cellNode, m_currentRow, m_currentCol) with GotoRow and GotoCol.
 */
#include "grid/ug_mem.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "grid/ug_ctrl.h"
#include "grid/ug_grid_info.h"

// ---- cursor

void CUGMem::enter_row(row_node* node, long index) {
  // The cursor lands on column 0 of the row. A null node leaves the cursor nowhere.
  m_rowNode = node;
  m_currentRow = index;
  m_cellNode = node ? node->first : nullptr;
  m_currentCol = 0;
}

int CUGMem::GotoRow(long row) {
  if (!m_rowNode) return 1;
  if (row == m_currentRow) return 0;
  // As a walk along the links would: a row beyond either end leaves the cursor on the end reached.
  long pos = m_origin + row;
  long size = long(m_rows.size());
  if (pos < 0) {
    enter_row(m_rows.front(), -m_origin);
    return 1;
  }
  if (pos >= size) {
    enter_row(m_rows.back(), size - 1 - m_origin);
    return 1;
  }
  enter_row(m_rows[size_t(pos)], row);
  return 0;
}

int CUGMem::GotoCol(int col) {
  // A row without cells cannot be entered.
  if (!m_rowNode || !m_rowNode->first) return 1;
  if (!m_cellNode) {
    m_cellNode = m_rowNode->first;
    m_currentCol = 0;
  }
  while (m_currentCol < col && m_cellNode->next) m_cellNode = m_cellNode->next, ++m_currentCol;
  while (m_currentCol > col && m_cellNode->prev) m_cellNode = m_cellNode->prev, --m_currentCol;
  return m_currentCol == col ? 0 : 1;
}

int CUGMem::NextRow() {
  if (!m_rowNode || !m_rowNode->next) return 1;
  enter_row(m_rowNode->next, m_currentRow + 1);
  return 0;
}

int CUGMem::PrevRow() {
  if (!m_rowNode || !m_rowNode->prev) return 1;
  enter_row(m_rowNode->prev, m_currentRow - 1);
  return 0;
}

int CUGMem::NextCol() {
  if (!m_cellNode || !m_cellNode->next) return 1;
  m_cellNode = m_cellNode->next;
  ++m_currentCol;
  return 0;
}

int CUGMem::PrevCol() {
  if (!m_cellNode || !m_cellNode->prev) return 1;
  m_cellNode = m_cellNode->prev;
  --m_currentCol;
  return 0;
}

CUGMem::row_node* CUGMem::first_row() const { return m_rows.empty() ? nullptr : m_rows.front(); }

// A node comes from the free list first. Next comes an unused slot of the current chunk, then a
// chunk kept by Empty, and only then a new chunk. Chunk arrays never move, so node addresses stay
// valid.
CUGMem::cell_node* CUGMem::new_cell_node() {
  if (!m_freeCells.empty()) {
    cell_node* node = m_freeCells.back();
    m_freeCells.pop_back();
    return node;
  }
  // After Empty with no chunks, m_chunkUsed equals cell_chunk, so the first call allocates a
  // chunk.
  if (m_chunkUsed == cell_chunk) {
    if (!m_cellChunks.empty() && m_chunkIndex + 1 < m_cellChunks.size()) ++m_chunkIndex;
    else {
      m_cellChunks.push_back(std::make_unique<cell_node[]>(cell_chunk));
      m_chunkIndex = m_cellChunks.size() - 1;
    }
    m_chunkUsed = 0;
  }
  return &m_cellChunks[m_chunkIndex][m_chunkUsed++];
}

void CUGMem::clear_node(cell_node& node) {
  // m_savedCopies counts whole cells marked as saved copies. Every clear keeps the count in step.
  if (node.cell && node.cell->GetSavedCopy()) --m_savedCopies;
  node.cell.reset();
  node.text.clear();
  node.plain = false;
}

void CUGMem::free_cell_node(cell_node* node) {
  clear_node(*node);
  node->next = node->prev = nullptr;
  m_freeCells.push_back(node);
}

// Every slot handed out is counted, free ones included. Their cells have been reset, so they are
// never counted.
long CUGMem::WholeCells() const {
  long whole = 0;
  for (std::size_t chunk = 0; chunk < m_cellChunks.size() && chunk <= m_chunkIndex; ++chunk) {
    std::size_t used = chunk == m_chunkIndex ? m_chunkUsed : cell_chunk;
    for (std::size_t i = 0; i < used; ++i)
      if (m_cellChunks[chunk][i].cell) ++whole;
  }
  return whole;
}

// A plain node is made whole in scratch, as m_plain with the node's text. The pointer stays valid
// only until scratch is written again.
CUGCell* CUGMem::whole_cell(cell_node& node, CUGCell& scratch) const {
  if (node.cell) return node.cell.get();
  if (!node.plain) return nullptr;
  scratch = m_plain;
  scratch.m_text = node.text;
  return &scratch;
}

void CUGMem::delete_row_cells(row_node* row) {
  // The walk starts from the leftmost heading column, because first is column 0.
  cell_node* node = row->first;
  while (node && node->prev) node = node->prev;
  while (node) {
    cell_node* next = node->next;
    free_cell_node(node);
    node = next;
  }
  row->first = nullptr;
}

// ---- structure

long CUGMem::GetLastRow() {
  // An empty store answers 0, the same as a store whose last row is 0. The cursor moves to the
  // last row.
  if (m_rows.empty()) return 0;
  enter_row(m_rows.back(), long(m_rows.size()) - 1 - m_origin);
  return m_currentRow;
}

int CUGMem::InsertRow(long row) {
  // The row must exist, and the new node goes before it. The old row now has number row + 1, and
  // the cursor stays on it.
  if (GotoRow(row) != 0) return 1;
  auto* node = new row_node;
  node->next = m_rowNode;
  node->prev = m_rowNode->prev;
  if (node->prev) node->prev->next = node;
  m_rowNode->prev = node;
  m_rows.insert(m_rows.begin() + (m_origin + row), node);
  m_currentRow = row + 1;
  return 0;
}

int CUGMem::DeleteRow(long row) {
  // A missing row also returns 0.
  if (GotoRow(row) != 0) return 0;
  row_node* node = m_rowNode;
  delete_row_cells(node);
  if (node->prev) node->prev->next = node->next;
  if (node->next) node->next->prev = node->prev;
  m_rows.erase(m_rows.begin() + (m_origin + row));
  if (m_rows.empty()) m_origin = 0;
  // The cursor goes to the row that now takes the deleted row's number, or to the new last row.
  if (node->next) enter_row(node->next, row);
  else if (node->prev) enter_row(node->prev, row - 1);
  else enter_row(nullptr, 0);
  delete node;
  return 0;
}

int CUGMem::DeleteRows(const std::vector<long>& rows) {
  // One pass over the row index, however many rows go.
  std::vector<bool> gone(m_rows.size(), false);
  bool any = false;
  for (long row : rows) {
    const long pos = m_origin + row;
    if (row >= 0 && pos < long(m_rows.size())) gone[size_t(pos)] = any = true;
  }
  if (!any) return 0;
  std::deque<row_node*> kept;
  row_node* prev = nullptr;
  for (size_t pos = 0; pos < m_rows.size(); ++pos) {
    row_node* node = m_rows[pos];
    if (gone[pos]) {
      delete_row_cells(node);
      delete node;
      continue;
    }
    node->prev = prev;
    if (prev) prev->next = node;
    prev = node;
    kept.push_back(node);
  }
  if (prev) prev->next = nullptr;
  m_rows.swap(kept);
  if (m_rows.empty()) {
    m_origin = 0;
    enter_row(nullptr, 0);
  } else {
    // The front row has number -m_origin. m_origin still holds, since no heading row went.
    enter_row(m_rows.front(), -m_origin);
  }
  return 0;
}

// This is the grid position whose colTranslation equals col, or col itself when no position maps
// to it.
int CUGMem::column_position(int col) const {
  if (!m_ctrl || !m_ctrl->m_GI) return col;
  const auto& cols = m_ctrl->m_GI->m_colInfo;
  for (size_t i = 0; i < cols.size(); ++i)
    if (cols[i].colTranslation == col) return int(i);
  return col;
}

void CUGMem::shift_column_table(int from, int delta) {
  if (!m_ctrl || !m_ctrl->m_GI) return;
  for (auto& info : m_ctrl->m_GI->m_colInfo)
    if (info.colTranslation >= from) info.colTranslation += delta;
}

int CUGMem::InsertCol(int col) {
  if (!m_rowNode) return 1;
  int position = column_position(col);
  // The cursor is saved and put back, because the loop carries it through every row.
  row_node* keep = m_rowNode;
  long keep_index = m_currentRow;
  for (row_node* row = first_row(); row; row = row->next) {
    m_rowNode = row; // walk the cursor along, so GotoCol works in each row
    m_cellNode = row->first;
    m_currentCol = 0;
    // Rows shorter than the position get no node. In the other rows, the new, empty node goes
    // before the node at the position and reads as missing.
    if (GotoCol(position) != 0) continue;
    auto* node = new_cell_node();
    node->next = m_cellNode;
    node->prev = m_cellNode->prev;
    if (node->prev) node->prev->next = node;
    m_cellNode->prev = node;
    // The new node becomes first only at column 0, so first stays the column 0 node.
    if (row->first == m_cellNode && position == 0) row->first = node;
  }
  enter_row(keep, keep_index);
  shift_column_table(position, 1);
  return 0;
}

int CUGMem::DeleteCol(int col) {
  if (!m_rowNode) return 1;
  row_node* keep = m_rowNode;
  long keep_index = m_currentRow;
  for (row_node* row = first_row(); row; row = row->next) {
    m_rowNode = row;
    m_cellNode = row->first;
    m_currentCol = 0;
    if (!row->first || GotoCol(col) != 0) continue;
    cell_node* node = m_cellNode;
    // A node with a successor is unlinked, and the later columns move down by one. The last node
    // is only emptied. A read of that column then fails just as if the node were gone.
    if (node->next) {
      if (node->prev) node->prev->next = node->next;
      node->next->prev = node->prev;
      if (row->first == node) row->first = node->next;
      free_cell_node(node);
    } else {
      clear_node(*node);
    }
  }
  enter_row(keep, keep_index);
  shift_column_table(col, -1);
  return 0;
}

int CUGMem::DeleteCell(int col, long row) {
  if (GotoRow(row) != 0 || GotoCol(col) != 0) return 1;
  // The node stays linked so that later columns keep their numbers. The cursor then goes back to
  // column 0.
  clear_node(*m_cellNode);
  m_cellNode = m_rowNode->first;
  m_currentCol = 0;
  return 0;
}

int CUGMem::Empty() {
  // Row nodes are deleted without freeing their cells one by one. The loop below clears every slot
  // handed out instead.
  row_node* row = first_row();
  while (row) {
    row_node* next = row->next;
    delete row;
    row = next;
  }
  // Every node is free now: the chunks are handed out again from the first,
  // in order, so a refill walks memory forwards.
  for (std::size_t chunk = 0; chunk < m_cellChunks.size() && chunk <= m_chunkIndex; ++chunk) {
    std::size_t used = chunk == m_chunkIndex ? m_chunkUsed : cell_chunk;
    for (std::size_t i = 0; i < used; ++i) {
      cell_node& node = m_cellChunks[chunk][i];
      clear_node(node);
      node.next = node.prev = nullptr;
    }
  }
  m_freeCells.clear();
  m_chunkIndex = 0;
  // With no chunks, the full count makes the next new_cell_node allocate a chunk.
  m_chunkUsed = m_cellChunks.empty() ? cell_chunk : 0;
  // The next body cell set defines a new plain cell.
  m_hasPlain = false;
  m_savedCopies = 0;
  m_rows.clear();
  m_origin = 0;
  m_rowNode = nullptr;
  m_cellNode = nullptr;
  m_currentRow = 0;
  m_currentCol = 0;
  return 0;
}

// ---- cells

int CUGMem::GetCell(int col, long row, CUGCell* cell) {
  if (!cell) return 1;
  if (GotoRow(row) != 0 || GotoCol(col) != 0) return 1;
  cell_node& node = *m_cellNode;
  if (node.cell) {
    cell->MergeFrom(node.cell.get());
  } else if (node.plain) {
    cell->MergeFrom(&m_plain);
    // The node's text is taken only if the cell that became m_plain had its text set.
    if (m_plain.m_flags & UGCELL_TEXT_SET) cell->m_text = node.text;
  } else {
    return 1;
  }
  return 0;
}

int CUGMem::SetCell(int col, long row, CUGCell* cell) {
  if (!cell) return 1;
  // The first write into an empty store makes one row, row 0.
  if (!m_rowNode) {
    m_rows.assign(1, new row_node);
    m_origin = 0;
    enter_row(m_rows.front(), 0);
  }
  // A failed GotoRow leaves the cursor at the nearest end, and the loops grow the list from there.
  // For example, with rows 0 to 2 stored, row 5 adds rows 3, 4 and 5. Row -2 with m_origin 0 adds
  // two nodes at the front, and m_origin becomes 2.
  if (GotoRow(row) != 0) {
    // Create the missing rows between the nearest stored one and the target.
    while (m_currentRow < row) {
      auto* node = new row_node;
      node->prev = m_rowNode;
      m_rowNode->next = node;
      m_rows.push_back(node);
      enter_row(node, m_currentRow + 1);
    }
    while (m_currentRow > row) {
      auto* node = new row_node;
      node->next = m_rowNode;
      m_rowNode->prev = node;
      m_rows.push_front(node);
      ++m_origin;
      enter_row(node, m_currentRow - 1);
    }
  }
  if (!m_rowNode->first) {
    m_rowNode->first = new_cell_node();
    m_cellNode = m_rowNode->first;
    m_currentCol = 0;
  }
  // As with rows, column -1 reached from column 0 adds one node before first, and first stays as
  // it is.
  if (GotoCol(col) != 0) {
    while (m_currentCol < col) {
      auto* node = new_cell_node();
      node->prev = m_cellNode;
      m_cellNode->next = node;
      m_cellNode = node;
      ++m_currentCol;
    }
    while (m_currentCol > col) {
      auto* node = new_cell_node();
      node->next = m_cellNode;
      m_cellNode->prev = node;
      m_cellNode = node;
      --m_currentCol;
    }
  }
  cell_node& node = *m_cellNode;
  // The plain cell is a body cell's: a heading's (set first when a grid is
  // filled) carries properties no body cell has, and would make every body cell whole.
  if (!m_hasPlain && row >= 0 && col >= 0 && !cell->m_savedCopy && !(cell->m_flags & UGCELL_EXTRAMEMORY_SET)) {
    m_plain = CUGCell();
    m_plain.CopyFrom(cell);
    m_plain.m_text.clear();
    m_hasPlain = true;
  }
  // A cell equal to the plain cell except for its text is kept as text only, and its whole cell is
  // dropped.
  if (m_hasPlain && cell->SameBesidesText(m_plain)) {
    if (node.cell) clear_node(node);
    node.plain = true;
    if (cell->m_flags & UGCELL_TEXT_SET) node.text = cell->m_text;
    else node.text.clear();
    return 0;
  }
  node.plain = false;
  node.text.clear();
  if (!node.cell) node.cell = std::make_unique<CUGCell>();
  else if (node.cell->GetSavedCopy()) --m_savedCopies;
  node.cell->CopyFrom(cell);
  if (node.cell->GetSavedCopy()) ++m_savedCopies;
  return 0;
}

// ---- search

bool CUGMem::matches(CUGCell* cell, const std::string& text, long flags) {
  std::string value;
  if (const char* t = cell->GetText()) value = t;
  // Flag 2 upper-cases the cell's text. FindNext upper-cases the search text with it. Flag 1 looks
  // for the text anywhere in the cell's text, so an empty search text matches every cell.
  bool ignore_case = flags & 2;
  if (ignore_case)
    for (char& c : value) c = char(std::toupper((unsigned char)c));
  if (flags & 1) return value.find(text) != std::string::npos;
  if (value.empty()) return false;
  if (!ignore_case) return value == text;
  return value == text; // both sides are upper case by now
}

int CUGMem::FindFirst(std::string* text, int* col, long* row, long flags) {
  if (!col || !row) return 1;
  // Flag 8 searches cell by cell, starting before column 0 of row 0. Otherwise the given column is
  // searched down from the row before 0.
  if (flags & 8) {
    *col = -1;
    *row = 0;
  } else {
    *row = -1;
  }
  return FindNext(text, col, row, flags);
}

int CUGMem::FindNext(std::string* text, int* col, long* row, long flags) {
  if (!text || !col || !row || !m_ctrl) return 1;
  m_findCol = *col;
  m_findRow = *row;
  // max_steps allows one full wrap over all rows, back to the starting row.
  long last_row = m_ctrl->GetRowCount() - 1;
  int last_col = m_ctrl->GetColCount() - 1;
  long max_steps = last_row + 2;
  // The caller's text is upper-cased in place.
  if (flags & 2)
    for (char& c : *text) c = char(std::toupper((unsigned char)c));
  bool back = flags & 4, all = flags & 8;
  auto step_row = [&] {
    if (back) { if (--m_findRow < 0) m_findRow = last_row; }
    else if (++m_findRow > last_row) m_findRow = 0;
  };
  // Steps the column; true when it wrapped into another row.
  auto step_col = [&] {
    if (back) {
      if (--m_findCol < 0) { m_findCol = last_col; step_row(); return true; }
    } else if (++m_findCol > last_col) {
      m_findCol = 0; step_row(); return true;
    }
    return false;
  };
  // The first step moves off the starting cell, so a repeated FindNext finds the next match.
  if (all) step_col(); else step_row();
  if (last_row < 0 || last_col < 0) return 1;
  long steps = 0;
  while (steps < max_steps) {
    // A row that is not stored is passed over, and each pass counts as a step.
    if (GotoRow(m_findRow) != 0) {
      step_row();
      ++steps;
      continue;
    }
    while (true) {
      // A column without a node, or with an empty node, never matches.
      CUGCell* found = GotoCol(m_findCol) == 0 ? whole_cell(*m_cellNode, m_scratch) : nullptr;
      if (found && matches(found, *text, flags)) {
        *col = m_findCol;
        *row = m_findRow;
        return 0;
      }
      if (!all) { step_row(); ++steps; break; }
      // Only a step that wraps into another row counts against max_steps.
      if (step_col()) { ++steps; break; }
      if (GotoRow(m_findRow) != 0) break;
    }
  }
  return 1;
}

// ---- sort

int CUGMem::SortBy(const int* cols, int count, int flags) {
  // Rows from 0 onward are sorted. The heading rows before row 0 stay where they are.
  if (!m_rowNode || !cols || count <= 0) return 1;
  if (GotoRow(0) != 0) return 1;
  std::vector<row_node*> rows;
  for (row_node* r = m_rowNode; r; r = r->next) rows.push_back(r);
  row_node* before = rows.front()->prev;
  CUGCell blank; // handed to an overridable comparison, so not const
  // The deque keeps the addresses of earlier cells when it grows, so the key pointers stay valid.
  std::deque<CUGCell> made; // cells kept as text, made whole for the comparison
  // Key cells per row: the stored cell of each sort column, or a blank one.
  std::vector<std::vector<CUGCell*>> keys(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    enter_row(rows[i], long(i));
    // A row that lacks a sort column compares with the blank cell in that place.
    keys[i].resize(size_t(count), &blank);
    for (int k = 0; k < count; ++k) {
      if (GotoCol(cols[k]) != 0) continue;
      if (m_cellNode->cell) keys[i][size_t(k)] = m_cellNode->cell.get();
      else if (m_cellNode->plain) keys[i][size_t(k)] = whole_cell(*m_cellNode, made.emplace_back());
    }
  }
  // The first sort column that differs decides. Ties pass on to the next column.
  auto before_row = [&](size_t a, size_t b) {
    for (int k = 0; k < count; ++k) {
      int r = m_ctrl ? m_ctrl->CompareCells(keys[a][size_t(k)], keys[b][size_t(k)], flags)
                     : CUGCtrl::compare_cells(keys[a][size_t(k)], keys[b][size_t(k)], flags);
      if (r < 0) return true;
      if (r > 0) return false;
    }
    return false; // equal keys keep their order
  };
  // A merge sort of our own: stable, and safe whatever an overridden comparison answers.
  std::vector<size_t> order(rows.size()), scratch(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // This is a bottom-up merge. For 5 rows, width 1 merges (0,1) and (2,3), width 2 merges 0 to 3,
  // and width 4 adds row 4. Ties take from the left run, which keeps equal rows in order.
  for (size_t width = 1; width < order.size(); width *= 2) {
    for (size_t lo = 0; lo < order.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, order.size()), hi = std::min(lo + 2 * width, order.size());
      size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) scratch[out++] = before_row(order[b], order[a]) ? order[b++] : order[a++];
      while (a < mid) scratch[out++] = order[a++];
      while (b < hi) scratch[out++] = order[b++];
    }
    order.swap(scratch);
  }
  row_node* prev = before;
  // The order is written back into the index from row 0's place, m_origin, onward.
  size_t pos = size_t(m_origin);
  for (size_t i : order) {
    row_node* r = rows[i];
    m_rows[pos++] = r;
    r->prev = prev;
    if (prev) prev->next = r;
    prev = r;
  }
  // prev is set here, because GotoRow(0) succeeded, so at least one row was sorted.
  prev->next = nullptr;
  enter_row(rows[order.front()], 0);
  return 0;
}

int CUGMem::GetPrevNonEmptyCol(int* col, long row) {
  if (!col || GotoRow(row) != 0) return 1;
  // If the row is shorter than *col, the search starts from its last stored node.
  if (GotoCol(*col) != 0 && !(m_cellNode && m_cellNode->stored())) return 1;
  cell_node* node = m_cellNode;
  // The search goes leftwards and skips *col itself. It stops at column 0, so heading columns are
  // never searched.
  for (int index = m_currentCol; node && index >= 0; node = node->prev, --index) {
    CUGCell* cell = index != *col ? whole_cell(*node, m_scratch) : nullptr;
    if (cell && cell->ShowsText()) {
      *col = index;
      return 0;
    }
  }
  return 1;
}
