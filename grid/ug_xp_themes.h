#pragma once
// The grid's visual-style layer: drawing codes (a role or'ed with state bits) map to a
// part of a visual-style class, which the desktop's visual-style library draws through a
// theme handle cached per class. Off unless switched on; every service then answers that
// it drew nothing and the caller draws classically.
#include <map>
#include <string>
#include <vector>

#include "platform/theme_library.h"
#include "platform/win_types.h"

class CDC;
class CWnd;

enum ug_theme_state { UGXP_NORMAL = 1, UGXP_CURRENT = 2, UGXP_SELECTED = 4, UGXP_SELECTEDCURRENT = 6, UGXP_DISABLED = 8, UGXP_PRESSED = 16 };

class UGXPThemes {
public:
  struct entry {
    std::string class_name;
    int part = 0, state = 0;
  };
  virtual ~UGXPThemes() = default;

  static void UseThemes(bool on);
  // The switch is on and the library loads and says the desktop draws with visual styles.
  static bool IsThemed();
  // Loads the library on the first call.
  static bool LoadThemeLibrary();
  // A handle for the class: the cached one, or one opened for the window (kept in the
  // cache with the flag set, else the caller closes it after use); null when none opens.
  static HTHEME GetThemeHandle(CWnd* wnd, const std::string& class_name, bool cache);
  static int GetStyle();
  static void SetStyle(int style);
  static void SetEntry(int role, int state, const std::string& class_name, int part, int part_state);
  // The entry of role | state bits; null when neither table has the key.
  static const entry* GetEntry(int role, int state);
  static int GetState(bool selected, bool current);
  // Forgets the table, closes every cached handle and frees the library.
  static void ReleaseAll();

  // The library's functions, looked up by name on every call: E_FAIL (a null handle)
  // while the library is not loaded or lacks the function.
  static HTHEME OpenThemeData(CWnd* wnd, const char* class_name);
  static HRESULT CloseThemeData(HTHEME theme);
  static HRESULT DrawThemeBackground(HTHEME theme, CDC* dc, int part, int state, const CRect* rect, const CRect* clip);
  static HRESULT DrawThemeParentBackground(CWnd* wnd, CDC* dc, const CRect* rect);
  static HRESULT DrawThemeEdge(HTHEME theme, CDC* dc, int part, int state, const CRect* rect, UINT edge, UINT flags,
                               CRect* content);
  static HRESULT DrawThemeText(HTHEME theme, CDC* dc, int part, int state, const char* text, int length, UINT flags,
                               UINT flags2, const CRect* rect);
  static HRESULT GetThemeMargins(HTHEME theme, CDC* dc, int part, int state, int property, const CRect* rect,
                                 CRect* margins);
  static HRESULT GetThemePartSize(HTHEME theme, CDC* dc, int part, int state, const CRect* rect, int kind, CSize* size);
  static HRESULT GetThemeRect(HTHEME theme, int part, int state, int property, CRect* rect);
  static HRESULT GetThemeString(HTHEME theme, int part, int state, int property, char* buffer, int size);
  static HRESULT GetThemeTextExtent(HTHEME theme, CDC* dc, int part, int state, const char* text, int length,
                                    UINT flags, const CRect* bounds, CRect* extent);
  // 0 when only the function is missing.
  static BOOL IsThemeBackgroundPartiallyTransparent(HTHEME theme, int part, int state);

  static bool DrawBackground(CWnd* wnd, CDC* dc, int role, int state, const CRect& rect, const CRect* clip = nullptr);
  static bool DrawBackgroundByClass(CWnd* wnd, CDC* dc, const std::string& class_name, int part, int state,
                                    const CRect& rect, const CRect* clip = nullptr, bool cache = true);
  // A themed edge: etched with the raised border bit (0x2000), else bump, on the sides
  // in flags (15 all four); the content rectangle receives the rectangle.
  static bool DrawEdge(CWnd* wnd, CDC* dc, int role, int state, const CRect& rect, UINT borderStyle, UINT sides,
                       CRect* content);
  static bool DrawEdgeByClass(CWnd* wnd, CDC* dc, const std::string& class_name, int part, int state, const CRect& rect,
                              UINT edge, UINT sides, CRect* content);
  // Text in the part's colour with DrawText's layout flags; length -1 for all of it.
  static bool DrawText(CWnd* wnd, CDC* dc, int role, int state, const std::string& text, int length, UINT flags,
                       const CRect& rect);
  static bool DrawTextByClass(CWnd* wnd, CDC* dc, const std::string& class_name, int part, int state,
                              const std::string& text, int length, UINT flags, const CRect& rect, bool cache = true);
  static bool GetTextExtent(CWnd* wnd, CDC* dc, int role, int state, const std::string& text, int length, UINT flags,
                            const CRect* bounds, CRect* extent);
  static bool GetTextExtentByClass(CWnd* wnd, CDC* dc, const std::string& class_name, int part, int state,
                                   const std::string& text, int length, UINT flags, const CRect* bounds, CRect* extent);
  // Margins as left, top, right and bottom; the property is the caller's and passes through.
  static bool GetMargins(CWnd* wnd, CDC* dc, int role, int state, int property, const CRect* rect, CRect* margins);
  static bool GetPartSize(const std::string& class_name, CDC* dc, int part, int state, const CRect* rect, int kind,
                          CSize* size);
  // The rectangle and string properties (the desktop's renderer has none of them).
  static bool GetDefaultPaneSize(const std::string& class_name, int part, int state, CRect* rect);
  static bool GetString(const std::string& class_name, int part, int state, int property, char* buffer, int size);

  // Successful drawings are noted here while set (role | state, or -part for drawings by class).
  static void SetTrace(std::vector<int>* trace);

private:
  static void build_table();
};
