// The double's application services (group 2), echo and node name (group 1) and settings
// (group 6), answered from AppStore.
#include <algorithm>
#include <cstring>

#include "ControllerDouble.h"

namespace plcdouble {
namespace {
// Reads a number of `size` bytes (at most 4) starting at byte `at` of a tag's content, in the
// given byte order. A missing tag or content too short for the whole number gives 0. Example:
// content 34 12 read little-endian with size 2 gives 0x1234.
std::uint32_t number_of(const Tag* t, std::size_t at, std::size_t size, bool big) {
  if (t == nullptr || t->data.size() < at + size) return 0;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v |= static_cast<std::uint32_t>(t->data[at + i]) << (big ? 8 * (size - 1 - i) : 8 * i);
  return v;
}
// Takes the content as text up to its first zero byte, or up to its end when there is none; a
// missing tag gives an empty string.
std::string text(const Tag* t) {
  if (t == nullptr) return {};
  const char* c = reinterpret_cast<const char*>(t->data.data());
  return std::string(c, strnlen(c, t->data.size()));
}
// Always appends at least one zero, then pads to a multiple of 4: "abc" becomes 4 bytes and "abcd"
// becomes 8, so every padded text ends in a zero.
Bytes padded(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.resize((b.size() + 4) & ~std::size_t{3}, 0);
  return b;
}
Bytes join(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}
}  // namespace

// Gives the first application with exactly this name, or null. The pointer only lasts until `apps`
// changes, and a reset with command 2 erases from it.
Application* AppStore::find(const std::string& name) {
  for (Application& a : apps)
    if (a.name == name) return &a;
  return nullptr;
}

Bytes ControllerDouble::AppService(const Request& r) {
  const bool big = model.bigEndian;
  AppStore& s = apps;
  ReplyBuilder b(big);
  // A group and service pair listed in `unsupported` is answered with the single tag 65407 holding
  // 770, before any session or name is looked at.
  if (std::find(s.unsupported.begin(), s.unsupported.end(), std::pair<int, int>{2, r.service}) != s.unsupported.end())
    return b.u16(65407, 770).bytes();
  const Tag* c129 = r.find(129);
  const Tag* sessionTag = c129 ? c129->find(17) : nullptr;
  Application* app = nullptr;
  // The session in tag 17 of container 129 picks the application for control, reset, state and
  // retain. An unknown or absent session leaves `app` null, and those services then answer result
  // 1.
  if (sessionTag) {
    auto it = s.sessions.find(number_of(sessionTag, 0, 4, big));
    if (it != s.sessions.end()) app = s.find(it->second);
  }
  switch (r.service) {
    case 1: {  // application login
      ++s.appLogins;
      Application* a = s.find(text(r.find(1)));
      // An unknown name is answered with 0x500; a known one gets `loginResult`.
      std::uint16_t result = a ? s.loginResult : 0x500;
      std::uint32_t session = 0;
      // A session opens only when both the result and `loginError` are 0; otherwise the reply
      // carries session 0. Session numbers count up from `nextSession` and are not reused.
      if (result == 0 && s.loginError == 0) s.sessions[session = s.nextSession++] = a->name;
      ReplyBuilder inner(big);
      inner.raw(16, join(b.put16(result), b.put32(session)));
      b.container(129, inner);
      // `loginError` adds container 130 with tag 32 beside a result that may still say 0.
      if (s.loginError) b.container(130, ReplyBuilder(big).u16(32, s.loginError));
      break;
    }
    case 2:  // application logout
      ++s.appLogouts;
      // The session to close comes from top-level tag 0, not from container 129. An unknown number
      // is ignored, and the reply is always result 0.
      s.sessions.erase(number_of(r.find(0), 0, 4, big));
      b.u16(1, 0);
      break;
    case 16:
    case 17:
      // Service 16 sets state 1 and 17 sets state 2, but only while `controlResult` is 0; a
      // failing result is answered and the state is kept.
      if (app && s.controlResult == 0) app->state = r.service == 16 ? 1 : 2;
      b.u16(0, app ? s.controlResult : 1);
      break;
    case 18: {
      std::uint32_t command = number_of(c129 ? c129->find(16) : nullptr, 0, 2, big);
      if (app && s.resetResult == 0) {
        // Command 2 erases every application of this name unless `resetKeepsApplication` is set.
        // The name is copied first because erasing invalidates `app`. Sessions that pointed at it
        // stay open and then find no application.
        if (command == 2 && !s.resetKeepsApplication) {
          std::string name = app->name;
          s.apps.erase(std::remove_if(s.apps.begin(), s.apps.end(), [&](const Application& a) { return a.name == name; }),
                       s.apps.end());
        } else {
          app->state = 2;
        }
      }
      b.u16(0, app ? s.resetResult : 1);
      break;
    }
    case 20:
      b.container(130, ReplyBuilder(big).raw(19, join(b.put16(app ? s.stateResult : 1), b.put32(app ? app->state : 0))));
      break;
    case 24: {
      ReplyBuilder list(big);
      list.u16(1, s.listResult);
      for (const Application& a : s.apps) list.raw(3, padded(a.name));
      b.container(129, list);
      break;
    }
    case 38:
    case 39: {
      std::string name = text(c129 ? c129->find(16) : nullptr);
      Application* a = s.find(name);
      // Only service 39 marks the application as a boot application. An unknown name makes 39
      // answer 1, while 38 answers `bootResult` for any name.
      if (r.service == 39 && a) a->boot = true;
      b.u16(1, (r.service == 39 && !a) ? 1 : s.bootResult);
      break;
    }
    case 41:
    case 49: {
      if (s.infoError) return b.u16(65407, s.infoError).bytes();
      Application* a = s.find(text(c129 ? c129->find(16) : nullptr));
      ReplyBuilder info(big);
      // Service 49 always sends the project texts. Service 41 sends the application's texts, or
      // the project texts when the name is unknown. Only a known application adds its `infoNumber`
      // in tag 3.
      const auto& texts = r.service == 49 ? s.project : a ? a->info : s.project;
      for (const auto& [tag, value] : texts) info.raw(tag, padded(value));
      if (r.service == 41 && a) info.u32(3, a->infoNumber);
      b.container(r.service == 41 ? 135 : 136, info);
      break;
    }
    case 54:
    case 55: {
      std::string file = text(c129 ? c129->find(19) : nullptr);
      // The file named in the reply is `retainFileUsed` when set, else the name asked for, else
      // the session's application name with ".ret".
      if (!s.retainFileUsed.empty()) file = s.retainFileUsed;
      else if (file.empty() && app) file = app->name + ".ret";
      b.u16(1, app ? s.retainResult : 1);
      b.raw(19, padded(file));
      break;
    }
    default:
      return b.u16(65407, 770).bytes();
  }
  return b.bytes();
}

Bytes ControllerDouble::DeviceService(const Request& r) {
  const bool big = model.bigEndian;
  AppStore& s = apps;
  ReplyBuilder b(big);
  if (std::find(s.unsupported.begin(), s.unsupported.end(), std::pair<int, int>{1, r.service}) != s.unsupported.end())
    return b.u16(65407, 770).bytes();
  if (r.service == 9) {
    const Tag* name = r.find(88);
    // The name is cleared first, so a request without tag 88 leaves an empty node name. The name
    // is read as 2-byte units up to a zero unit; an odd last byte is ignored.
    s.nodeName.clear();
    for (std::size_t i = 0; name && i + 1 < name->data.size(); i += 2) {
      auto c = static_cast<char16_t>(number_of(name, i, 2, big));
      if (c == 0) break;
      s.nodeName.push_back(c);
    }
    return b.u16(1, s.renameResult).bytes();
  }
  // Echo: the wanted length back, and as many bytes, padded to a multiple of 4.
  b.u16(1, s.echoResult);
  const Tag* wanted = r.find(82);
  if (wanted) {
    std::uint32_t n = number_of(wanted, 0, 4, big);
    b.u32(82, n);
    // Example: asking for 5 bytes rounds up to 8, plus `echoExtra`; `echoShort` then takes 8 off,
    // never going below 0. The start is filled from the bytes sent in tag 83 and the rest stays
    // zero.
    std::size_t size = ((std::size_t{n} + 3) & ~std::size_t{3}) + s.echoExtra;
    if (s.echoShort) size = size >= 8 ? size - 8 : 0;
    Bytes data(size);
    const Tag* sent = r.find(83);
    for (std::size_t i = 0; i < size && sent && i < sent->data.size(); ++i) data[i] = sent->data[i];
    b.raw(83, data);
  }
  return b.bytes();
}

Bytes ControllerDouble::SettingService(const Request& r) {
  AppStore& s = apps;
  ReplyBuilder b(model.bigEndian);
  const Tag* c129 = r.find(129);
  // Only the "SysTarget" component is served; any other component, or no container 129, answers 1.
  if (c129 == nullptr || text(c129->find(16)) != "SysTarget") return b.u16(1, 1).bytes();
  std::string key = text(c129->find(17));
  if (r.service == 5) {
    std::uint16_t result = s.removeResult;
    // Removing a key that is not there answers 16.
    if (result == 0 && s.settings.erase(key) == 0) result = 16;  // no such key
    return b.u16(1, result).bytes();
  }
  // Service 4 stores the value from tag 19 only when `setResult` is 0. Any service other than 4
  // and 5 just answers `setResult` and changes nothing.
  if (r.service == 4 && s.setResult == 0) s.settings[key] = text(c129->find(19));
  return b.u16(1, s.setResult).bytes();
}

}  // namespace plcdouble
