#pragma once
// The default in-place edit: grows over the neighbouring cells as its text gets longer.
#include "grid/ug_edit_base.h"

class CUGEdit : public CUGEditBase {
public:
  int SetAutoSize(int flag) {
    int old = m_autoSize;
    m_autoSize = flag;
    return old;
  }
  void OnSetFocus(CWnd* old) override;
  void OnUpdate() override;
  void OnKeyDown(UINT key, UINT repeat, UINT flags) override;

  int m_autoSize = 1;
  int m_autoSizeActive = 0;
  int m_startHeight = 0;
  int m_currentHeight = 0;

private:
  void auto_size();
};
