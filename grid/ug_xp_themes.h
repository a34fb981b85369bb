#pragma once
// The grid's visual-style layer: drawing codes (a role or'ed with state bits) map to a
// part of a visual-style class, which the platform's native renderer draws. Off unless
// switched on; every service then answers that it drew nothing and the caller draws
// classically.
#include <map>
#include <string>
#include <vector>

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
  static bool IsThemed();
  static int GetStyle();
  static void SetStyle(int style);
  static void SetEntry(int role, int state, const std::string& class_name, int part, int part_state);
  // The entry of role | state bits; null when neither table has the key.
  static const entry* GetEntry(int role, int state);
  static int GetState(bool selected, bool current);
  static void ReleaseAll();

  static bool DrawBackground(CWnd* wnd, CDC* dc, int role, int state, const CRect& rect, const CRect* clip = nullptr);
  static bool DrawBackgroundByClass(CWnd* wnd, CDC* dc, const std::string& class_name, int part, int state,
                                    const CRect& rect);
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
                              const std::string& text, int length, UINT flags, const CRect& rect);
  static bool GetTextExtent(CWnd* wnd, CDC* dc, int role, int state, const std::string& text, int length, UINT flags,
                            const CRect* bounds, CRect* extent);
  static bool GetTextExtentByClass(CWnd* wnd, CDC* dc, const std::string& class_name, int part, int state,
                                   const std::string& text, int length, UINT flags, const CRect* bounds, CRect* extent);
  // Margins as left, top, right and bottom; the property is the caller's and passes through.
  static bool GetMargins(CWnd* wnd, CDC* dc, int role, int state, int property, const CRect* rect, CRect* margins);
  static bool GetPartSize(const std::string& class_name, CDC* dc, int part, int state, const CRect* rect, int kind,
                          CSize* size);
  // Properties the desktop's renderer does not have: always false.
  static bool GetDefaultPaneSize(const std::string& class_name, int part, int state, CRect* rect);
  static bool GetString(const std::string& class_name, int part, int state, int property, char* buffer, int size);

  // Successful drawings are noted here while set (role | state, or -part for drawings by class).
  static void SetTrace(std::vector<int>* trace);

private:
  static void build_table();
};
