#pragma once
// The in-memory data source: a sparse store of cells in a doubly linked list of rows,
// each a doubly linked list of cells, reached through a cursor that makes the
// grid's usual access (cells of a row in order, rows in order) one step each.
// An index of the row nodes by position makes a jump to any row (a heading row
// while the cursor stands deep in a large sheet) cost the same as a step.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "grid/ug_data_source.h"
#include "grid/ugcell.h"

class CUGMem : public CUGDataSource {
public:
  CUGMem() = default;
  ~CUGMem() override { Empty(); }
  CUGMem(const CUGMem&) = delete;
  CUGMem& operator=(const CUGMem&) = delete;

  long GetLastRow() override;
  int AppendRow() override { return 0; }
  int InsertRow(long row) override;
  int AppendCol() override { return 0; }
  int InsertCol(int col) override;
  int DeleteRow(long row) override;
  int DeleteRows(const std::vector<long>& rows) override;
  int DeleteCol(int col) override;
  int DeleteCell(int col, long row) override;
  int Empty() override;
  int GetCell(int col, long row, CUGCell* cell) override;
  int SetCell(int col, long row, CUGCell* cell) override;
  int FindFirst(std::string* text, int* col, long* row, long flags) override;
  int FindNext(std::string* text, int* col, long* row, long flags) override;
  int SortBy(const int* cols, int count, int flags) override;
  using CUGDataSource::SortBy;
  int GetPrevNonEmptyCol(int* col, long row) override;
  bool MayHoldSavedCopies() override { return m_savedCopies > 0; }
  // The cells kept whole rather than as a text beside the plain cell.
  long WholeCells() const;

private:
  // Most cells of a sheet differ only in their text (a grid filled from a
  // model): such a cell is kept as its text beside the sheet's plain cell,
  // any other cell whole.
  struct cell_node {
    std::string text;
    std::unique_ptr<CUGCell> cell;
    bool plain = false;
    cell_node* next = nullptr;
    cell_node* prev = nullptr;
    bool stored() const { return plain || cell; }
  };
  struct row_node {
    cell_node* first = nullptr; // column 0
    row_node* next = nullptr;
    row_node* prev = nullptr;
  };

  int GotoRow(long row);
  int GotoCol(int col);
  int NextRow();
  int PrevRow();
  int NextCol();
  int PrevCol();
  void enter_row(row_node* node, long index);
  void delete_row_cells(row_node* row);
  cell_node* new_cell_node();
  void free_cell_node(cell_node* node);
  row_node* first_row() const;
  int column_position(int col) const; // a data-source column as the column table shows it
  void shift_column_table(int from, int delta);
  static bool matches(CUGCell* cell, const std::string& text, long flags);
  // The node's cell as a whole cell: the stored one, or the plain cell with its text in scratch.
  CUGCell* whole_cell(cell_node& node, CUGCell& scratch) const;
  void clear_node(cell_node& node);

  // Cell nodes come from chunks and go back to a free list, so a sheet
  // emptied and refilled (a grid showing another node) reuses its memory
  // instead of allocating every cell again.
  static constexpr std::size_t cell_chunk = 4096;
  std::vector<std::unique_ptr<cell_node[]>> m_cellChunks;
  std::size_t m_chunkIndex = 0; // the chunk new nodes come from
  std::size_t m_chunkUsed = cell_chunk;
  std::vector<cell_node*> m_freeCells;

  // Everything but the text of the cells kept as text (set by the first cell stored).
  CUGCell m_plain;
  bool m_hasPlain = false;
  CUGCell m_scratch; // a plain cell made whole for a search
  long m_savedCopies = 0; // stored cells that have a saved copy

  // Every row node from the top-most heading row down; row r is m_rows[m_origin + r].
  std::deque<row_node*> m_rows;
  long m_origin = 0;
  long m_currentRow = 0;
  row_node* m_rowNode = nullptr;
  int m_currentCol = 0;
  cell_node* m_cellNode = nullptr;
  int m_findCol = 0;
  long m_findRow = 0;
};
