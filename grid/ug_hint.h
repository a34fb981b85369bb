#pragma once
// The hint window of the sections' tips; created with the control, hidden.
#include "platform/wnd.h"

class CUGCtrl;

class CUGHint : public CWnd {
public:
  CUGCtrl* m_ctrl = nullptr;
};
