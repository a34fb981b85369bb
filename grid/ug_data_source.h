#pragma once
// The interface through which the grid reads and stores cells. The defaults answer
// -1 (not supported) for data operations and allow every veto.
#include <string>
#include <vector>

#include "platform/win_types.h"

class CUGCtrl;
class CUGCell;
class CWnd;

class CUGDataSource {
public:
  virtual ~CUGDataSource() = default;

  void SetID(int id) { m_ID = id; }
  int GetID() const { return m_ID; }
  CUGCtrl* m_ctrl = nullptr;

  virtual long GetNumRows() { return -1; }
  virtual int GetNumCols() { return -1; }
  virtual long GetLastRow() { return -1; }
  virtual int AppendRow() { return -1; }
  virtual int InsertRow(long) { return -1; }
  virtual int AppendCol() { return -1; }
  virtual int InsertCol(int) { return -1; }
  virtual int DeleteRow(long) { return -1; }
  // Rows in ascending order, numbered as before any of them went; a source without a
  // way of its own deletes them one by one from the last.
  virtual int DeleteRows(const std::vector<long>& rows) {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
      if (int rc = DeleteRow(*it); rc != 0) return rc;
    return 0;
  }
  virtual int DeleteCol(int) { return -1; }
  virtual int DeleteCell(int, long) { return -1; }
  virtual int Empty() { return -1; }
  virtual int GetCell(int, long, CUGCell*) { return -1; }
  virtual int SetCell(int, long, CUGCell*) { return -1; }
  virtual int FindFirst(std::string*, int*, long*, long) { return -1; }
  virtual int FindNext(std::string*, int*, long*, long) { return -1; }
  virtual int SortBy(const int*, int, int) { return -1; }
  virtual int SortBy(int col, int flags) { return SortBy(&col, 1, flags); }
  virtual int OnPastLastRow(long, long, long*) { return -1; }
  virtual void OnRowChange(long, long) {}
  virtual void OnColChange(int, int) {}
  virtual int OnCanMoveCurrentCell(int, long, int, long) { return 1; }
  virtual int OnEditBegin(int, long, CWnd**) { return 1; }
  virtual int OnEditKey(int, long, CWnd*, unsigned*) { return 1; }
  virtual int OnEditEnd(int, long, CWnd*, const std::string&, BOOL) { return 1; }
  virtual int OnEditNextCell(int, long, int*, long*) { return 1; }
  virtual int GetPrevNonEmptyCol(int*, long) { return -1; }
  // False only when no cell of the source has a saved copy, so restoring
  // saved cells may pass the source by instead of reading every cell.
  virtual bool MayHoldSavedCopies() { return true; }

private:
  int m_ID = -1;
};
