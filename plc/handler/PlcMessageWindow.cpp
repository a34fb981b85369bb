#include "plc/handler/PlcMessageWindow.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {
struct Message {
  RTS_UI32 msg;
  RTS_UINTPTR wParam;
  RTS_INTPTR lParam;
};

struct Window {
  PF_PLC_WINDOW_PROC proc;
  void* user;
  std::mutex mutex;  // guards the queue
  std::condition_variable posted;
  std::deque<Message> queue;
};

// Handles are numbers, never addresses: a post after the window is gone finds nothing. The
// table's lock is let go before a window's own lock is taken; the two are never held together.
std::mutex windows_mutex;
std::map<RTS_UINTPTR, std::shared_ptr<Window>> windows;
RTS_UINTPTR next_id = 1;

std::shared_ptr<Window> find(RTS_HANDLE hWnd) {
  std::lock_guard lock(windows_mutex);
  auto it = windows.find(reinterpret_cast<RTS_UINTPTR>(hWnd));
  return it == windows.end() ? nullptr : it->second;
}
}  // namespace

RTS_HANDLE PlcWindowCreate(PF_PLC_WINDOW_PROC proc, void* user) {
  if (proc == nullptr) return RTS_INVALID_HANDLE;
  auto w = std::make_shared<Window>();
  w->proc = proc;
  w->user = user;
  std::lock_guard lock(windows_mutex);
  RTS_UINTPTR id = next_id++;
  windows.emplace(id, std::move(w));
  return reinterpret_cast<RTS_HANDLE>(id);
}

RTS_RESULT PlcWindowPost(RTS_HANDLE hWnd, RTS_UI32 msg, RTS_UINTPTR wParam, RTS_INTPTR lParam) {
  std::shared_ptr<Window> w = find(hWnd);
  if (!w) return ERR_PARAMETER;
  {
    std::lock_guard lock(w->mutex);
    w->queue.push_back({msg, wParam, lParam});
  }
  w->posted.notify_one();
  return ERR_OK;
}

RTS_RESULT PlcWindowRun(RTS_HANDLE hWnd, SYS_TASK_PARAM* task) {
  std::shared_ptr<Window> w = find(hWnd);
  if (!w) return ERR_PARAMETER;
  for (;;) {
    Message m;
    {
      std::unique_lock lock(w->mutex);
      // No time-out: whoever asks the task to end posts a close message after it.
      w->posted.wait(lock, [&] { return !w->queue.empty() || (task && SysTaskExitRequested(task)); });
      if (w->queue.empty()) return ERR_OK;
      m = w->queue.front();
      w->queue.pop_front();
    }
    w->proc(w->user, m.msg, m.wParam, m.lParam);
    if (m.msg == PLC_WM_CLOSE || m.msg == PLC_WM_QUIT || (task && SysTaskExitRequested(task))) return ERR_OK;
  }
}

RTS_RESULT PlcWindowDestroy(RTS_HANDLE hWnd) {
  std::lock_guard lock(windows_mutex);
  return windows.erase(reinterpret_cast<RTS_UINTPTR>(hWnd)) ? ERR_OK : ERR_PARAMETER;
}
