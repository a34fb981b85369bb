#pragma once
// The desktop's visual-style library as the grid's theme layer reaches it: the library is
// loaded and freed, its functions are found by name, and a theme handle stands for one
// visual-style class opened for a window. The functions draw through the toolkit's native
// renderer (theme_renderer.h).
#include <cstdint>
#include <string>

#include "platform/win_types.h"

class CDC;
class CWnd;

// A 32-bit result: negative for failures.
using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

struct theme_data;
using HTHEME = theme_data*;

// A function of the library as the lookup gives it; the caller casts it to its type.
using theme_proc = void (*)();

bool theme_library_load();
void theme_library_free();
bool theme_library_loaded();
// The function of that name, or null while the library is not loaded or has no such function.
theme_proc theme_library_function(const char* name);
// Theme handles opened and not yet closed.
int theme_library_open_handles();
// Makes the library lack a function, as an older library would (false gives it back).
void theme_library_withhold(const std::string& name, bool withheld);

// The functions' types, under the names the library exports.
using OpenThemeData_fn = HTHEME (*)(CWnd* wnd, const char* class_name);
using CloseThemeData_fn = HRESULT (*)(HTHEME theme);
using DrawThemeBackground_fn = HRESULT (*)(HTHEME theme, CDC* dc, int part, int state, const CRect* rect,
                                           const CRect* clip);
using DrawThemeParentBackground_fn = HRESULT (*)(CWnd* wnd, CDC* dc, const CRect* rect);
using DrawThemeEdge_fn = HRESULT (*)(HTHEME theme, CDC* dc, int part, int state, const CRect* rect, UINT edge,
                                     UINT flags, CRect* content);
using DrawThemeText_fn = HRESULT (*)(HTHEME theme, CDC* dc, int part, int state, const char* text, int length,
                                     UINT flags, UINT flags2, const CRect* rect);
using GetThemeMargins_fn = HRESULT (*)(HTHEME theme, CDC* dc, int part, int state, int property, const CRect* rect,
                                       CRect* margins);
using GetThemePartSize_fn = HRESULT (*)(HTHEME theme, CDC* dc, int part, int state, const CRect* rect, int kind,
                                        CSize* size);
using GetThemeRect_fn = HRESULT (*)(HTHEME theme, int part, int state, int property, CRect* rect);
using GetThemeString_fn = HRESULT (*)(HTHEME theme, int part, int state, int property, char* buffer, int size);
using GetThemeTextExtent_fn = HRESULT (*)(HTHEME theme, CDC* dc, int part, int state, const char* text, int length,
                                          UINT flags, const CRect* bounds, CRect* extent);
using IsThemeBackgroundPartiallyTransparent_fn = BOOL (*)(HTHEME theme, int part, int state);
using IsAppThemed_fn = BOOL (*)();
using IsThemeActive_fn = BOOL (*)();
