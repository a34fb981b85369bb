#include "grid/ug_xp_themes.h"

#include <algorithm>

#include "platform/dc.h"
#include "platform/theme_renderer.h"

namespace {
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

struct state_t {
  bool use = false;
  int style = 0;
  std::map<int, UGXPThemes::entry> entries; // missing keys are remembered as empty class names
  std::vector<int>* trace = nullptr;
};
state_t& st() {
  static state_t s;
  return s;
}
} // namespace

void UGXPThemes::UseThemes(bool on) { st().use = on; }
// The system checks of the original platform become: the switch, and a toolkit that draws.
bool UGXPThemes::IsThemed() { return st().use && theme_available(); }
int UGXPThemes::GetStyle() { return st().style; }

void UGXPThemes::SetStyle(int style) {
  st().style = style;
  ReleaseAll();
  build_table();
}

void UGXPThemes::SetEntry(int role, int state, const std::string& class_name, int part, int part_state) {
  st().entries[role | state] = entry{class_name, part, part_state};
}

void UGXPThemes::build_table() {
  for (const row& r : table) {
    const bool second = st().style == 1 && r.cls1;
    st().entries.try_emplace(r.role | r.state, entry{second ? r.cls1 : r.cls0, second ? r.part1 : r.part0,
                                                     second ? r.state1 : r.state0});
  }
}

const UGXPThemes::entry* UGXPThemes::GetEntry(int role, int state) {
  auto& entries = st().entries;
  auto it = entries.find(role | state);
  if (it == entries.end()) {
    build_table();
    it = entries.find(role | state);
    if (it == entries.end()) it = entries.emplace(role | state, entry{}).first;
  }
  return it->second.class_name.empty() ? nullptr : &it->second;
}

int UGXPThemes::GetState(bool selected, bool current) {
  if (selected && current) return UGXP_SELECTEDCURRENT;
  if (selected) return UGXP_SELECTED;
  if (current) return UGXP_CURRENT;
  return UGXP_NORMAL;
}

void UGXPThemes::ReleaseAll() { st().entries.clear(); }

void UGXPThemes::SetTrace(std::vector<int>* trace) { st().trace = trace; }

namespace {
void note(int code) {
  if (st().trace) st().trace->push_back(code);
}

std::string part_of(const std::string& text, int length) {
  return length < 0 ? text : text.substr(0, std::min(size_t(length), text.size()));
}

bool draw_text(CDC* dc, const UGXPThemes::entry& e, const std::string& text, UINT flags, const CRect& rect) {
  if (!dc) return false;
  COLORREF old = dc->SetTextColor(theme_text_color(e.class_name, e.part, e.state));
  int mode = dc->SetBkMode(TRANSPARENT);
  CRect r = rect;
  dc->DrawText(text, &r, flags & ~DT_CALCRECT);
  dc->SetBkMode(mode);
  dc->SetTextColor(old);
  return true;
}

bool text_extent(CDC* dc, const std::string& text, UINT flags, const CRect* bounds, CRect* extent) {
  if (!dc || !extent) return false;
  CRect r = bounds ? *bounds : CRect(0, 0, 0, 0);
  if (!bounds || !(flags & DT_WORDBREAK)) {
    CSize size = dc->GetTextExtent(text);
    r.right = r.left + size.cx;
    r.bottom = r.top + size.cy;
  } else {
    dc->DrawText(text, &r, flags | DT_CALCRECT);
  }
  *extent = r;
  return true;
}
} // namespace

bool UGXPThemes::DrawBackground(CWnd* wnd, CDC* dc, int role, int state, const CRect& rect, const CRect*) {
  if (!st().use) return false;
  const entry* e = GetEntry(role, state);
  if (!e) return false;
  if (theme_part_partially_transparent(e->class_name, e->part)) {
    // A cell background must cover its cell; other parts get one beneath them.
    if (role == 16) return false;
    DrawBackground(wnd, dc, 16, (state == UGXP_DISABLED || state == UGXP_PRESSED) ? UGXP_NORMAL : state, rect);
  }
  if (!theme_draw_part(wnd, dc, e->class_name, e->part, e->state, rect)) return false;
  note(role | state);
  return true;
}

bool UGXPThemes::DrawBackgroundByClass(CWnd* wnd, CDC* dc, const std::string& class_name, int part, int state,
                                       const CRect& rect) {
  if (!st().use) return false;
  if (theme_part_partially_transparent(class_name, part)) DrawBackground(wnd, dc, 16, UGXP_NORMAL, rect);
  if (!theme_draw_part(wnd, dc, class_name, part, state, rect)) return false;
  note(-part);
  return true;
}

bool UGXPThemes::DrawEdge(CWnd* wnd, CDC* dc, int role, int state, const CRect& rect, UINT borderStyle, UINT sides,
                          CRect* content) {
  if (!st().use) return false;
  const entry* e = GetEntry(role, state);
  return e && DrawEdgeByClass(wnd, dc, e->class_name, e->part, e->state, rect, (borderStyle & 0x2000) ? 6 : 9, sides,
                              content);
}

bool UGXPThemes::DrawEdgeByClass(CWnd*, CDC* dc, const std::string& class_name, int, int, const CRect& rect, UINT edge,
                                 UINT sides, CRect* content) {
  if (!st().use || !theme_draw_edge(dc, class_name, rect, int(edge), sides)) return false;
  if (content) *content = rect;
  return true;
}

bool UGXPThemes::DrawText(CWnd*, CDC* dc, int role, int state, const std::string& text, int length, UINT flags,
                          const CRect& rect) {
  if (!st().use) return false;
  const entry* e = GetEntry(role, state);
  return e && draw_text(dc, *e, part_of(text, length), flags, rect);
}

bool UGXPThemes::DrawTextByClass(CWnd*, CDC* dc, const std::string& class_name, int part, int state,
                                 const std::string& text, int length, UINT flags, const CRect& rect) {
  return st().use && draw_text(dc, entry{class_name, part, state}, part_of(text, length), flags, rect);
}

bool UGXPThemes::GetTextExtent(CWnd*, CDC* dc, int role, int state, const std::string& text, int length, UINT flags,
                               const CRect* bounds, CRect* extent) {
  return st().use && GetEntry(role, state) && text_extent(dc, part_of(text, length), flags, bounds, extent);
}

bool UGXPThemes::GetTextExtentByClass(CWnd*, CDC* dc, const std::string&, int, int, const std::string& text, int length,
                                      UINT flags, const CRect* bounds, CRect* extent) {
  return st().use && text_extent(dc, part_of(text, length), flags, bounds, extent);
}

bool UGXPThemes::GetMargins(CWnd* wnd, CDC*, int role, int state, int, const CRect*, CRect* margins) {
  if (!st().use) return false;
  const entry* e = GetEntry(role, state);
  return e && theme_margins(wnd, e->class_name, e->part, margins);
}

bool UGXPThemes::GetPartSize(const std::string& class_name, CDC*, int part, int, const CRect*, int, CSize* size) {
  return st().use && theme_part_size(nullptr, class_name, part, size);
}

bool UGXPThemes::GetDefaultPaneSize(const std::string&, int, int, CRect*) { return false; }

bool UGXPThemes::GetString(const std::string&, int, int, int, char*, int) { return false; }
