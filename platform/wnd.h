#pragma once
// The window base: a toolkit window whose events arrive at overridable handlers
// named as the grid code expects them, plus timers, mouse capture and messages.
#include <map>
#include <memory>
#include <string>

#include "platform/win_types.h"

class wxWindow;
class wxTimer;
class CWnd;
struct LOGFONT;

// Window styles understood by Create.
constexpr unsigned long WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000, WS_CLIPSIBLINGS = 0x04000000,
                        WS_CLIPCHILDREN = 0x02000000, WS_BORDER = 0x00800000, WS_VSCROLL = 0x00200000,
                        WS_HSCROLL = 0x00100000, WS_TABSTOP = 0x00010000;
enum show_command { SW_HIDE = 0, SW_SHOW = 5 };
constexpr UINT WM_USER = 0x0400;
enum size_type { SIZE_RESTORED = 0 };

class CWnd {
public:
  CWnd();
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // A child window of the parent (or a top-level frame when the parent is null).
  virtual BOOL Create(unsigned long style, const CRect& rect, CWnd* parent, UINT id);
  BOOL CreateFrame(const std::string& title, const CRect& rect);
  BOOL DestroyWindow();
  // Moves the window into another parent (the in-place edits move into the section they edit).
  void SetParent(CWnd* parent);
  wxWindow* native() const { return wnd_; }
  bool GetSafeHwnd() const { return wnd_ != nullptr; }
  CWnd* GetParent() const { return parent_; }
  UINT GetDlgCtrlID() const { return id_; }
  unsigned long GetStyle() const { return style_; }

  void MoveWindow(const CRect& rect, BOOL repaint = TRUE);
  void MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) { MoveWindow(CRect(x, y, x + w, y + h), repaint); }
  BOOL ShowWindow(int cmd);
  BOOL IsWindowVisible() const;
  void GetClientRect(CRect* rect) const;
  void GetWindowRect(CRect* rect) const; // in screen coordinates
  // Where the window was placed in its parent's client coordinates (as MoveWindow took it).
  CRect GetRectInParent() const;
  void ClientToScreen(CPoint* p) const;
  void ScreenToClient(CPoint* p) const;
  // Rectangles stay ordered (left below right) also in a window laid out right to left.
  void ClientToScreen(CRect* r) const;
  void ScreenToClient(CRect* r) const;
  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(const CRect* rect, BOOL erase = TRUE);
  void ValidateRect(const CRect* rect);
  void UpdateWindow();
  BOOL GetUpdateRect(CRect* rect) const; // false when nothing waits to be painted
  void SetFocus();
  static CWnd* GetFocus();
  static CPoint GetCursorPos(); // the mouse in screen coordinates
  static CSize GetScreenSize();
  // The tip shown while the mouse rests on the window; empty for none.
  void SetToolTipText(const std::string& text);
  const std::string& GetToolTipText() const { return tip_; }
  // Puts a window above its siblings (the grid's tracking window stays in view).
  void BringToTop();
  bool HasFocus() const;
  // Whether the window, or a window it lives in, is being destroyed (or it has none).
  bool IsGoing() const;
  // Nothing happens for a window that is not on the screen or is going.
  void SetCapture();
  static void ReleaseCapture();
  static CWnd* GetCapture();
  void SetCursor(HCURSOR cursor);
  void EnableWindow(BOOL enable);

  // Right-to-left layout: the window's contents and children are mirrored, and its
  // coordinates (painting, mouse, client-to-screen) count from its right edge.
  void SetLayoutRTL(BOOL flag);
  BOOL IsLayoutRTL() const;
  // The description of the font the window shows its text in; 0 without a window.
  int GetFont(LOGFONT* lf) const;

  // Makes this window stand in for the parent's child window with the id: it is created
  // with the style in the child's place (position, size, id, tab order, shown as the
  // child was) and the child is hidden. FALSE when the parent has no such child or this
  // window exists already.
  BOOL SubclassDlgItem(UINT id, CWnd* parent, unsigned long style);
  // Ends standing in: this window goes and the child it stood in for is shown again.
  // FALSE when this window stood in for nothing or no longer exists.
  BOOL UnsubclassWindow();

  UINT SetTimer(UINT id, UINT elapse_ms);
  BOOL KillTimer(UINT id);

  // Messages sent to the window itself (private messages of the grid).
  LRESULT SendMessage(UINT msg, WPARAM w = 0, LPARAM l = 0) { return WindowProc(msg, w, l); }
  // The default answers 0, except that a help request a window does not answer itself
  // goes on to its parent.
  virtual LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l);

  // Handlers; the defaults do nothing.
  virtual void OnPaint() {}
  virtual void OnSize(UINT, int, int) {}
  virtual void OnLButtonDown(UINT, CPoint) {}
  virtual void OnLButtonUp(UINT, CPoint) {}
  virtual void OnLButtonDblClk(UINT, CPoint) {}
  virtual void OnRButtonDown(UINT, CPoint) {}
  virtual void OnRButtonUp(UINT, CPoint) {}
  virtual void OnMouseMove(UINT, CPoint) {}
  virtual BOOL OnMouseWheel(UINT, short, CPoint) { return FALSE; }
  virtual void OnKeyDown(UINT, UINT, UINT) {}
  virtual void OnKeyUp(UINT, UINT, UINT) {}
  virtual void OnChar(UINT, UINT, UINT) {}
  virtual void OnSetFocus(CWnd*) {}
  virtual void OnKillFocus(CWnd*) {}
  virtual void OnTimer(UINT) {}
  virtual void OnCaptureLost() {}
  // The desktop's colours changed; child windows hear of it after their parent.
  virtual void OnSysColorChange() {}
  // A menu command; answers whether it was handled.
  virtual BOOL OnCommand(UINT) { return FALSE; }
  virtual void OnDestroy() {}

  // The window object behind a toolkit window, or null for toolkit windows of other kinds.
  static CWnd* FromNative(wxWindow* w);
  // Paint handlers run so far for this window (screenshots wait for them).
  unsigned long PaintCount() const { return paints_; }

  // Shift and Ctrl as of the keyboard or mouse event being handled (not the live keyboard),
  // as the grid's move logic reads them; F1 while the help request it made is handled.
  static bool IsKeyDown(int vk);

  // A handler that took a key marks it, so the toolkit's default handling does not follow.
  void SetHandled() { handled_ = true; }

protected:
  void reset_handled() { handled_ = false; }
  // The toolkit window goes its own way (its destruction is scheduled elsewhere).
  void forget_native();
  bool was_handled() const { return handled_; }
  // Makes the toolkit window behind this CWnd; controls of the toolkit override it.
  virtual wxWindow* create_native(wxWindow* parent, UINT id, const CRect& rect, long style);

private:
  friend class window_bridge;
  void detach_native();
  bool handled_ = false;

  wxWindow* wnd_ = nullptr;
  CWnd* parent_ = nullptr;
  UINT id_ = 0;
  unsigned long style_ = 0;
  std::map<UINT, std::unique_ptr<wxTimer>> timers_;
  unsigned long paints_ = 0;
  std::string tip_;
  std::shared_ptr<CWnd*> frame_token_;
  struct stand_in;
  std::unique_ptr<stand_in> stand_in_;
};
