/*
 * Draws grid parts with the platform's visual-style library, looking up each library function by
 * name on every call. A role and state pair is mapped through a table, filled from the built-in
 * rows for the chosen style plus any SetEntry overrides, to a theme class, part and state. Theme
 * handles are cached per class in one static state object. The role-based methods look up the
 * entry and hand it to their ByClass counterparts, or use it directly. Every method answers false
 * while UseThemes is off or when any step fails, so callers can fall back to their own drawing.
 */
#include "grid/ug_xp_themes.h"

#include <algorithm>

#include "platform/dc.h"
#include "platform/theme_renderer.h"

namespace {
// Style 1 uses cls1, part1 and state1 only when cls1 is set. Otherwise the row gives style 0's
// class, part and state for both styles.
struct row {
  int role, state;
  const char* cls0;
  int part0, state0;
  const char* cls1; // null: as style 0
  int part1, state1;
};
// Role, state bits, then class, part and state for style 0 and for style 1.
const row table[] = {
    {16, 1, "TAB", 1, 1, "LISTVIEW", 1, 1},        {16, 2, "TAB", 1, 3, "LISTVIEW", 1, 3},
    {16, 4, "TAB", 1, 2, "LISTVIEW", 1, 2},        {16, 8, "TAB", 1, 4, "LISTVIEW", 1, 4},
    {16, 6, "TAB", 1, 5, "LISTVIEW", 1, 5},        {32, 1, "TASKBAR", 3, 0, "EXPLORERBAR", 5, 0},
    {32, 2, "TASKBAR", 7, 0, "EXPLORERBAR", 9, 0}, {64, 1, "TASKBAR", 4, 0, "EXPLORERBAR", 1, 0},
    {64, 2, "TASKBAR", 8, 0, "EXPLORERBAR", 9, 0}, {128, 1, "WINDOW", 11, 0, "EXPLORERBAR", 5, 0},
    {256, 1, "COMBOBOX", 1, 0, "EXPLORERBAR", 4, 1}, {256, 2, "COMBOBOX", 1, 0, "EXPLORERBAR", 4, 2},
    {256, 4, "COMBOBOX", 1, 0, "EXPLORERBAR", 4, 3}, {256, 6, "COMBOBOX", 1, 0, "EXPLORERBAR", 4, 3},
    {512, 1, "BUTTON", 3, 1, nullptr, 0, 0},       {512, 2, "BUTTON", 3, 2, nullptr, 0, 0},
    {512, 4, "BUTTON", 3, 3, nullptr, 0, 0},       {512, 8, "BUTTON", 3, 4, nullptr, 0, 0},
    {1024, 1, "BUTTON", 3, 5, nullptr, 0, 0},      {1024, 2, "BUTTON", 3, 6, nullptr, 0, 0},
    {1024, 4, "BUTTON", 3, 7, nullptr, 0, 0},      {1024, 8, "BUTTON", 3, 8, nullptr, 0, 0},
    {2048, 1, "BUTTON", 3, 9, nullptr, 0, 0},      {2048, 2, "BUTTON", 3, 10, nullptr, 0, 0},
    {2048, 4, "BUTTON", 3, 11, nullptr, 0, 0},     {2048, 8, "BUTTON", 3, 12, nullptr, 0, 0},
    {4096, 1, "BUTTON", 2, 1, nullptr, 0, 0},      {4096, 2, "BUTTON", 2, 2, nullptr, 0, 0},
    {4096, 4, "BUTTON", 2, 3, nullptr, 0, 0},      {8192, 1, "BUTTON", 2, 5, nullptr, 0, 0},
    {8192, 2, "BUTTON", 2, 6, nullptr, 0, 0},      {8192, 4, "BUTTON", 2, 7, nullptr, 0, 0},
    {16384, 1, "BUTTON", 2, 5, nullptr, 0, 0},     {16384, 2, "BUTTON", 2, 6, nullptr, 0, 0},
    {16384, 4, "BUTTON", 2, 7, nullptr, 0, 0},     {32768, 1, "BUTTON", 1, 1, nullptr, 0, 0},
    {32768, 2, "BUTTON", 1, 2, nullptr, 0, 0},     {32768, 4, "BUTTON", 1, 5, nullptr, 0, 0},
    {32768, 16, "BUTTON", 1, 3, nullptr, 0, 0},    {65536, 1, "SPIN", 1, 1, "SCROLLBAR", 1, 1},
    {65536, 2, "SPIN", 1, 2, "SCROLLBAR", 1, 2},   {65536, 4, "SPIN", 1, 2, "SCROLLBAR", 1, 2},
    {65536, 16, "SPIN", 1, 3, "SCROLLBAR", 1, 3},  {131072, 1, "SPIN", 2, 1, "SCROLLBAR", 1, 5},
    {131072, 2, "SPIN", 2, 2, "SCROLLBAR", 1, 6},  {131072, 4, "SPIN", 2, 2, "SCROLLBAR", 1, 6},
    {131072, 16, "SPIN", 2, 3, "SCROLLBAR", 1, 7}, {262144, 1, "PROGRESS", 3, 0, "EXPLORERBAR", 12, 0},
    {262144, 2, "PROGRESS", 3, 0, "EXPLORERBAR", 12, 0}, {262144, 4, "PROGRESS", 3, 0, "EXPLORERBAR", 12, 0},
    {262144, 6, "PROGRESS", 3, 0, "EXPLORERBAR", 12, 0}, {524288, 1, "PROGRESS", 1, 1, "EXPLORERBAR", 1, 0},
    {524288, 2, "PROGRESS", 1, 1, "EXPLORERBAR", 1, 0},  {524288, 4, "PROGRESS", 1, 1, "EXPLORERBAR", 1, 0},
    {524288, 6, "PROGRESS", 1, 1, "EXPLORERBAR", 1, 0},
};

// One function-local static, made on first use and shared by every caller in the process.
struct state_t {
  bool use = false;
  int style = 0;
  std::map<int, UGXPThemes::entry> entries; // missing keys are remembered as empty class names
  std::map<std::string, HTHEME> handles;
  std::vector<int>* trace = nullptr;
};
state_t& st() {
  static state_t s;
  return s;
}

// When a trace is set, each successful background draw appends a code: role | state for role-based
// draws, minus the part for class-based ones.
void note(int code) {
  if (st().trace) st().trace->push_back(code);
}

// One library function by its name; the failure answer when it cannot be had.
template <typename F, typename R, typename... A> R call(const char* name, R failure, A... args) {
  auto f = reinterpret_cast<F>(theme_library_function(name));
  return f ? f(args...) : failure;
}

// A handle for the time of one service: closed afterwards when it was opened for it alone.
// One taken from the cache stays open, whatever the caller's flag says: the cache still
// holds it.
class used_handle {
public:
  used_handle(CWnd* wnd, const std::string& class_name, bool cache)
      : owned_(!cache && !st().handles.count(class_name)) {
    theme_ = UGXPThemes::GetThemeHandle(wnd, class_name, cache);
  }
  ~used_handle() {
    if (owned_ && theme_) UGXPThemes::CloseThemeData(theme_);
  }
  used_handle(const used_handle&) = delete;
  used_handle& operator=(const used_handle&) = delete;
  HTHEME get() const { return theme_; }
  explicit operator bool() const { return theme_ != nullptr; }

private:
  bool owned_;
  HTHEME theme_ = nullptr;
};

// A partly transparent part over the cell's background: the normal one for a pressed or
// disabled part, else the same state's.
int background_state_beneath(int state) { return (state == UGXP_DISABLED || state == UGXP_PRESSED) ? UGXP_NORMAL : state; }
} // namespace

// Only sets the switch; each drawing and measuring call checks it first.
void UGXPThemes::UseThemes(bool on) { st().use = on; }

bool UGXPThemes::LoadThemeLibrary() { return theme_library_load(); }

// The system checks of the original platform become: the switch, and a library that loads
// and says that the desktop draws with visual styles.
bool UGXPThemes::IsThemed() {
  // Short-circuits: with the switch off the library is not loaded at all. A missing query function
  // counts as not themed.
  return st().use && LoadThemeLibrary() && call<IsAppThemed_fn>("IsAppThemed", BOOL(FALSE)) &&
         call<IsThemeActive_fn>("IsThemeActive", BOOL(FALSE));
}

int UGXPThemes::GetStyle() { return st().style; }

void UGXPThemes::SetStyle(int style) {
  st().style = style;
  // Entries and handles are dropped and the table is rebuilt at once for the new style. SetEntry
  // overrides are lost with them.
  ReleaseAll();
  build_table();
}

void UGXPThemes::SetEntry(int role, int state, const std::string& class_name, int part, int part_state) {
  // Keys are role | state, so roles and states need disjoint bits. An entry set here wins over the
  // built-in row, since build_table only adds missing keys.
  st().entries[role | state] = entry{class_name, part, part_state};
}

void UGXPThemes::build_table() {
  for (const row& r : table) {
    // Example: in style 1 the row {16, 2, "TAB", 1, 3, "LISTVIEW", 1, 3} gives key 18 → LISTVIEW,
    // part 1, state 3. A BUTTON row with null cls1 stays BUTTON in both styles.
    const bool second = st().style == 1 && r.cls1;
    st().entries.try_emplace(r.role | r.state, entry{second ? r.cls1 : r.cls0, second ? r.part1 : r.part0,
                                                     second ? r.state1 : r.state0});
  }
}

// An unknown key rebuilds the table, which is empty after ReleaseAll. A key still missing is
// stored with an empty class, so later lookups answer null without rebuilding.
const UGXPThemes::entry* UGXPThemes::GetEntry(int role, int state) {
  auto& entries = st().entries;
  auto it = entries.find(role | state);
  if (it == entries.end()) {
    build_table();
    it = entries.find(role | state);
    if (it == entries.end()) it = entries.emplace(role | state, entry{}).first;
  }
  // The returned pointer stays valid while the entry remains in the map, since std::map does not
  // move nodes. ReleaseAll and SetStyle end it.
  return it->second.class_name.empty() ? nullptr : &it->second;
}

int UGXPThemes::GetState(bool selected, bool current) {
  if (selected && current) return UGXP_SELECTEDCURRENT;
  if (selected) return UGXP_SELECTED;
  if (current) return UGXP_CURRENT;
  return UGXP_NORMAL;
}

HTHEME UGXPThemes::GetThemeHandle(CWnd* wnd, const std::string& class_name, bool cache) {
  auto& handles = st().handles;
  // A cached handle is returned even when cache is false. A newly opened one is cached only when
  // asked and only when opening succeeded.
  if (auto it = handles.find(class_name); it != handles.end()) return it->second;
  HTHEME theme = OpenThemeData(wnd, class_name.c_str());
  if (theme && cache) handles.emplace(class_name, theme);
  return theme;
}

// Clearing the entries makes the next lookup rebuild the table. Cached handles are closed before
// the library is freed, because closing goes through it.
void UGXPThemes::ReleaseAll() {
  st().entries.clear();
  for (auto& [name, theme] : st().handles) CloseThemeData(theme);
  st().handles.clear();
  theme_library_free();
}

void UGXPThemes::SetTrace(std::vector<int>* trace) { st().trace = trace; }

HTHEME UGXPThemes::OpenThemeData(CWnd* wnd, const char* class_name) {
  return call<OpenThemeData_fn>("OpenThemeData", HTHEME(nullptr), wnd, class_name);
}

HRESULT UGXPThemes::CloseThemeData(HTHEME theme) { return call<CloseThemeData_fn>("CloseThemeData", E_FAIL, theme); }

HRESULT UGXPThemes::DrawThemeBackground(HTHEME theme, CDC* dc, int part, int state, const CRect* rect,
                                        const CRect* clip) {
  return call<DrawThemeBackground_fn>("DrawThemeBackground", E_FAIL, theme, dc, part, state, rect, clip);
}

HRESULT UGXPThemes::DrawThemeParentBackground(CWnd* wnd, CDC* dc, const CRect* rect) {
  return call<DrawThemeParentBackground_fn>("DrawThemeParentBackground", E_FAIL, wnd, dc, rect);
}

HRESULT UGXPThemes::DrawThemeEdge(HTHEME theme, CDC* dc, int part, int state, const CRect* rect, UINT edge, UINT flags,
                                  CRect* content) {
  return call<DrawThemeEdge_fn>("DrawThemeEdge", E_FAIL, theme, dc, part, state, rect, edge, flags, content);
}

HRESULT UGXPThemes::DrawThemeText(HTHEME theme, CDC* dc, int part, int state, const char* text, int length, UINT flags,
                                  UINT flags2, const CRect* rect) {
  return call<DrawThemeText_fn>("DrawThemeText", E_FAIL, theme, dc, part, state, text, length, flags, flags2, rect);
}

HRESULT UGXPThemes::GetThemeMargins(HTHEME theme, CDC* dc, int part, int state, int property, const CRect* rect,
                                    CRect* margins) {
  return call<GetThemeMargins_fn>("GetThemeMargins", E_FAIL, theme, dc, part, state, property, rect, margins);
}

HRESULT UGXPThemes::GetThemePartSize(HTHEME theme, CDC* dc, int part, int state, const CRect* rect, int kind,
                                     CSize* size) {
  return call<GetThemePartSize_fn>("GetThemePartSize", E_FAIL, theme, dc, part, state, rect, kind, size);
}

HRESULT UGXPThemes::GetThemeRect(HTHEME theme, int part, int state, int property, CRect* rect) {
  return call<GetThemeRect_fn>("GetThemeRect", E_FAIL, theme, part, state, property, rect);
}

HRESULT UGXPThemes::GetThemeString(HTHEME theme, int part, int state, int property, char* buffer, int size) {
  return call<GetThemeString_fn>("GetThemeString", E_FAIL, theme, part, state, property, buffer, size);
}

HRESULT UGXPThemes::GetThemeTextExtent(HTHEME theme, CDC* dc, int part, int state, const char* text, int length,
                                       UINT flags, const CRect* bounds, CRect* extent) {
  return call<GetThemeTextExtent_fn>("GetThemeTextExtent", E_FAIL, theme, dc, part, state, text, length, flags, bounds,
                                     extent);
}

BOOL UGXPThemes::IsThemeBackgroundPartiallyTransparent(HTHEME theme, int part, int state) {
  // Without the library the failure code comes back, which reads as true.
  if (!theme_library_loaded()) return BOOL(E_FAIL);
  return call<IsThemeBackgroundPartiallyTransparent_fn>("IsThemeBackgroundPartiallyTransparent", BOOL(FALSE), theme,
                                                        part, state);
}

bool UGXPThemes::DrawBackground(CWnd* wnd, CDC* dc, int role, int state, const CRect& rect, const CRect* clip) {
  // For a partly transparent part, role 16 is drawn beneath in the state background_state_beneath
  // gives; a pressed or disabled part gets the normal one. A partly transparent role 16 part is
  // refused, which also ends the recursion. Whether the part beneath was drawn is not checked.
  if (!st().use) return false;
  const entry* e = GetEntry(role, state);
  if (!e) return false;
  used_handle theme(wnd, e->class_name, true);
  if (!theme) return false;
  if (IsThemeBackgroundPartiallyTransparent(theme.get(), e->part, e->state)) {
    // A cell background must cover its cell; other parts get one beneath them.
    if (role == 16) return false;
    DrawBackground(wnd, dc, 16, background_state_beneath(state), rect, clip);
  }
  // A failed draw answers false and leaves no trace note. The handle stays cached.
  if (!SUCCEEDED(DrawThemeBackground(theme.get(), dc, e->part, e->state, &rect, clip))) return false;
  note(role | state);
  return true;
}

bool UGXPThemes::DrawBackgroundByClass(CWnd* wnd, CDC* dc, const std::string& class_name, int part, int state,
                                       const CRect& rect, const CRect* clip, bool cache) {
  if (!st().use) return false;
  // Only the ByClass calls for backgrounds and text let the caller leave a newly opened handle
  // uncached.
  used_handle theme(wnd, class_name, cache);
  if (!theme) return false;
  if (IsThemeBackgroundPartiallyTransparent(theme.get(), part, state)) DrawBackground(wnd, dc, 16, UGXP_NORMAL, rect, clip);
  if (!SUCCEEDED(DrawThemeBackground(theme.get(), dc, part, state, &rect, clip))) return false;
  // The negative code keeps class-based draws apart from the role | state codes, which are
  // positive.
  note(-part);
  return true;
}

bool UGXPThemes::DrawEdge(CWnd* wnd, CDC* dc, int role, int state, const CRect& rect, UINT borderStyle, UINT sides,
                          CRect* content) {
  if (!st().use) return false;
  const entry* e = GetEntry(role, state);
  // Bit 0x2000 of the border style selects edge value 6, otherwise 9. The value goes unchanged to
  // DrawThemeEdge.
  return e && DrawEdgeByClass(wnd, dc, e->class_name, e->part, e->state, rect, (borderStyle & 0x2000) ? 6 : 9, sides,
                              content);
}

bool UGXPThemes::DrawEdgeByClass(CWnd* wnd, CDC* dc, const std::string& class_name, int part, int state,
                                 const CRect& rect, UINT edge, UINT sides, CRect* content) {
  if (!st().use) return false;
  used_handle theme(wnd, class_name, true);
  CRect drawn;
  if (!theme || !SUCCEEDED(DrawThemeEdge(theme.get(), dc, part, state, &rect, edge, sides, &drawn))) return false;
  if (content) *content = rect;
  return true;
}

bool UGXPThemes::DrawText(CWnd* wnd, CDC* dc, int role, int state, const std::string& text, int length, UINT flags,
                          const CRect& rect) {
  if (!st().use) return false;
  const entry* e = GetEntry(role, state);
  return e && DrawTextByClass(wnd, dc, e->class_name, e->part, e->state, text, length, flags, rect, true);
}

bool UGXPThemes::DrawTextByClass(CWnd* wnd, CDC* dc, const std::string& class_name, int part, int state,
                                 const std::string& text, int length, UINT flags, const CRect& rect, bool cache) {
  if (!st().use) return false;
  used_handle theme(wnd, class_name, cache);
  if (!theme) return false;
  // Found a handle: drawn, whatever the library answers.
  DrawThemeText(theme.get(), dc, part, state, text.c_str(), length, flags, 0, &rect);
  return true;
}

bool UGXPThemes::GetTextExtent(CWnd* wnd, CDC* dc, int role, int state, const std::string& text, int length, UINT flags,
                               const CRect* bounds, CRect* extent) {
  if (!st().use) return false;
  const entry* e = GetEntry(role, state);
  return e && GetTextExtentByClass(wnd, dc, e->class_name, e->part, e->state, text, length, flags, bounds, extent);
}

bool UGXPThemes::GetTextExtentByClass(CWnd* wnd, CDC* dc, const std::string& class_name, int part, int state,
                                      const std::string& text, int length, UINT flags, const CRect* bounds,
                                      CRect* extent) {
  if (!st().use) return false;
  used_handle theme(wnd, class_name, true);
  return theme &&
         SUCCEEDED(GetThemeTextExtent(theme.get(), dc, part, state, text.c_str(), length, flags, bounds, extent));
}

bool UGXPThemes::GetMargins(CWnd* wnd, CDC* dc, int role, int state, int property, const CRect* rect, CRect* margins) {
  if (!st().use) return false;
  const entry* e = GetEntry(role, state);
  if (!e) return false;
  used_handle theme(wnd, e->class_name, true);
  return theme && SUCCEEDED(GetThemeMargins(theme.get(), dc, e->part, e->state, property, rect, margins));
}

bool UGXPThemes::GetPartSize(const std::string& class_name, CDC* dc, int part, int state, const CRect* rect, int kind,
                             CSize* size) {
  if (!st().use) return false;
  // No window is given when opening the class, here and in the two lookups below.
  used_handle theme(nullptr, class_name, true);
  return theme && SUCCEEDED(GetThemePartSize(theme.get(), dc, part, state, rect, kind, size));
}

bool UGXPThemes::GetDefaultPaneSize(const std::string& class_name, int part, int state, CRect* rect) {
  if (!st().use) return false;
  used_handle theme(nullptr, class_name, true);
  return theme && SUCCEEDED(GetThemeRect(theme.get(), part, state, 5002, rect));
}

bool UGXPThemes::GetString(const std::string& class_name, int part, int state, int property, char* buffer, int size) {
  if (!st().use) return false;
  used_handle theme(nullptr, class_name, true);
  return theme && SUCCEEDED(GetThemeString(theme.get(), part, state, property, buffer, size));
}
