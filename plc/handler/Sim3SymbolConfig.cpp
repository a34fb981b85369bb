/*
 * Reads a "Symbolconfiguration" XML text into a Sim3SymbolConfig by driving the runtime's XML
 * parser, whose element callbacks reach the Parse of the calling thread through a thread_local
 * pointer. Parse is a state machine over St: it follows the root, the type list and the node list,
 * turns each type element and its element or dimension children into one Sim3Type, and each leaf
 * Node into a Sim3Node named by its dotted folder path. Elements it does not know are passed over
 * whole by counting nested elements of the same name. Success is decided only by reaching Done,
 * which happens when the root element closes.
 */
#include "plc/handler/Sim3SymbolConfig.h"

#include <cstdlib>
#include <cstring>

#include "plc/runtime/CmpXMLParser/CmpXMLParser.h"

namespace {

// Skip remembers the state it left in saved_; Error and Done ignore every later start and end, so
// one failure holds for the rest of the text.
enum class St { Initial, Root, Header, TypeList, NodeList, Simple, Struct, Array, Element, Dim, Node, Skip, Done, Error };

// A folder path plus the next folder name must stay below this many characters, else ReadNode
// fails the parse.
constexpr std::size_t path_limit = 253;

// Converts the parser's UTF-16 strings to UTF-8; a null pointer gives an empty string.
std::string sim3symbolconfig_narrow(const RTS_WCHAR* w) {
  std::string s;
  for (; w && *w; ++w) {
    char32_t c = *w;
    // A high surrogate followed by a low one joins into one code point, e.g. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written in four bytes; an unpaired surrogate is
    // written as a three-byte sequence of its own value.
    if (c >= 0xD800 && c <= 0xDBFF && w[1] >= 0xDC00 && w[1] <= 0xDFFF) c = 0x10000 + ((c - 0xD800) << 10) + (*++w - 0xDC00);
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | c >> 6);
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | c >> 12);
      s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | c >> 18);
      s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

struct Attributes {
  std::vector<std::pair<std::string, std::string>> list;
  // The parser's array alternates name and value and ends at the first null; both are narrowed
  // once here, so the lookups compare plain strings.
  explicit Attributes(const RTS_WCHAR** a) {
    for (; a && a[0] && a[1]; a += 2) list.emplace_back(sim3symbolconfig_narrow(a[0]), sim3symbolconfig_narrow(a[1]));
  }
  // Linear search; with duplicate names the first one wins.
  const std::string* Get(const char* name) const {
    for (const auto& [k, v] : list)
      if (k == name) return &v;
    return nullptr;
  }
  std::string Text(const char* name) const {
    const std::string* v = Get(name);
    return v ? *v : std::string();
  }
  // A missing attribute, or one with no leading digits, gives 0; strtol stops at the first
  // non-digit, so "12abc" gives 12.
  RTS_I32 Number(const char* name) const {
    const std::string* v = Get(name);
    return v ? static_cast<RTS_I32>(std::strtol(v->c_str(), nullptr, 10)) : 0;
  }
};

class Parse {
 public:
  explicit Parse(Sim3SymbolConfig& out) : out_(out) {}
  void Start(const std::string& name, const Attributes& a);
  void End(const std::string& name);
  bool Done() const { return st_ == St::Done; }

 private:
  // Only nested elements with the same name as the skipped one are counted, since End returns to
  // saved_ when that count falls to zero; elements with other names inside cannot end the skip
  // early.
  void Skip(const std::string& name) {
    saved_ = st_;
    skipName_ = name;
    nesting_ = 1;
    st_ = St::Skip;
  }
  bool ReadType(const Attributes& a, RTS_I32 cls);
  bool ReadNode(const Attributes& a);
  void Expect(const char* name, const std::string& got, St next) { st_ = got == name ? next : St::Error; }

  Sim3SymbolConfig& out_;
  St st_ = St::Initial, saved_ = St::Initial;
  std::string skipName_;
  RTS_UI32 nesting_ = 0;
  RTS_UI32 depth_ = 0;
  std::vector<std::size_t> parts_;  // path length before each open folder
  std::string path_;
  Sim3Type type_;
};

// Fills type_ for the type element just opened; it reaches out_.types only when End sees the
// matching end tag. name and iecname are required, and an array also needs basetype.
bool Parse::ReadType(const Attributes& a, RTS_I32 cls) {
  const std::string *name = a.Get("name"), *iec = a.Get("iecname");
  if (!name || !iec || (cls == SIM3_TYPE_ARRAY && !a.Get("basetype"))) return false;
  type_ = Sim3Type{};
  type_.cls = cls;
  type_.name = *name;
  type_.iecname = *iec;
  type_.typeclass = a.Text("typeclass");
  type_.basetype = a.Text("basetype");
  type_.size = static_cast<RTS_UI32>(a.Number("size"));
  // size2 is swapsize for a simple type that has it and nativesize otherwise; an absent attribute
  // reads as 0.
  type_.size2 = static_cast<RTS_UI32>(a.Number(a.Get("swapsize") && cls == SIM3_TYPE_SIMPLE ? "swapsize" : "nativesize"));
  return true;
}

// A Node with a type attribute is a variable: its name is the open folder path plus its own name,
// and access maps ReadWrite, Read and Write to b, r and w and anything else to n. A Node without
// type is a folder whose name must be its first attribute: with path "A." and name "B", the size 2
// is pushed on parts_ and the path becomes "A.B.".
bool Parse::ReadNode(const Attributes& a) {
  if (const std::string* type = a.Get("type")) {
    const std::string *name = a.Get("name"), *access = a.Get("access");
    if (!name || !access) return false;
    Sim3Node n;
    n.name = path_ + *name;
    n.type = *type;
    n.address = a.Text("directaddress");
    n.access = *access == "ReadWrite" ? 'b' : *access == "Read" ? 'r' : *access == "Write" ? 'w' : 'n';
    out_.nodes.push_back(std::move(n));
    return true;
  }
  if (a.list.empty() || a.list[0].first != "name") return false;
  if (path_.size() + a.list[0].second.size() >= path_limit) return false;
  parts_.push_back(path_.size());
  path_ += a.list[0].second + ".";
  return true;
}

// act moves to next on success and to Error otherwise, so a failed ReadType or ReadNode, a
// UserDefElement without type or iecname, or a fourth dimension ends the parse.
void Parse::Start(const std::string& n, const Attributes& a) {
  auto act = [&](bool ok, St next) { st_ = ok ? next : St::Error; };
  switch (st_) {
    case St::Initial:
      if (n == "Symbolconfiguration") st_ = St::Root;
      else Skip(n);
      break;
    case St::Root:
      if (n == "Header") st_ = St::Header;
      else if (n == "TypeList") st_ = St::TypeList;
      else if (n == "NodeList") st_ = St::NodeList;
      else Skip(n);
      break;
    case St::TypeList:
      if (n == "TypeSimple") act(ReadType(a, SIM3_TYPE_SIMPLE), St::Simple);
      else if (n == "TypeUserDef") act(ReadType(a, SIM3_TYPE_USERDEF), St::Struct);
      else if (n == "TypeArray") act(ReadType(a, SIM3_TYPE_ARRAY), St::Array);
      else Skip(n);
      break;
    case St::NodeList:
    case St::Node:
      // depth_ counts every open Node, leaf or folder, while parts_ holds only folders.
      if (n == "Node") {
        ++depth_;
        act(ReadNode(a), St::Node);
      } else {
        Skip(n);
      }
      break;
    case St::Struct:
      if (n == "UserDefElement") {
        const std::string *type = a.Get("type"), *name = a.Get("iecname");
        // The element's name comes from its iecname attribute.
        if (type && name) type_.elements.push_back({*type, *name});
        act(type && name, St::Element);
      } else {
        Skip(n);
      }
      break;
    case St::Array:
      if (n == "ArrayDim") {
        // The type record holds three dimensions: a fourth cannot be simulated faithfully.
        bool ok = type_.dims < 3;
        if (ok) {
          type_.bounds[type_.dims][0] = a.Number("minrange");
          type_.bounds[type_.dims][1] = a.Number("maxrange");
          ++type_.dims;
        }
        act(ok, St::Dim);
      } else {
        Skip(n);
      }
      break;
    case St::Header:
    case St::Simple:
    case St::Element:
    case St::Dim:
      Skip(n);
      break;
    case St::Skip:
      if (n == skipName_) ++nesting_;
      break;
    case St::Done:
    case St::Error:
      break;
  }
}

void Parse::End(const std::string& n) {
  switch (st_) {
    case St::Root:
      Expect("Symbolconfiguration", n, St::Done);
      break;
    case St::Header:
      Expect("Header", n, St::Root);
      break;
    case St::TypeList:
      Expect("TypeList", n, St::Root);
      break;
    case St::NodeList:
      Expect("NodeList", n, St::Root);
      break;
    case St::Simple:
    case St::Struct:
    case St::Array: {
      // The end tag must be the one that opened this type; only then is the finished type moved
      // into the output.
      const char* own = st_ == St::Simple ? "TypeSimple" : st_ == St::Struct ? "TypeUserDef" : "TypeArray";
      Expect(own, n, St::TypeList);
      if (st_ == St::TypeList) out_.types.push_back(std::move(type_));
      break;
    }
    case St::Element:
      Expect("UserDefElement", n, St::Struct);
      break;
    case St::Dim:
      Expect("ArrayDim", n, St::Array);
      break;
    // A folder segment is dropped only when fewer Nodes stay open than folders are recorded, so
    // the end of a leaf leaves the path alone and the end of a folder cuts path_ back to its
    // length before that folder.
    case St::Node:
      if (n == "Node") {
        --depth_;
        if (depth_ == 0) st_ = St::NodeList;
        if (depth_ < parts_.size()) {
          path_.resize(parts_.back());
          parts_.pop_back();
        }
      } else if (n != "Comment" && n != "Attribute") {
        st_ = St::Error;
      }
      break;
    case St::Skip:
      // The skip ends at the end tag that balances the skipped element and goes back to the state
      // it was entered from.
      if (n == skipName_ && --nesting_ == 0) st_ = saved_;
      break;
    case St::Initial:
    case St::Done:
    case St::Error:
      break;
  }
}

// The runtime's parser hands its handlers no user pointer: the parse of this task.
thread_local Parse* current = nullptr;

// With no parse running on this thread the callbacks do nothing.
void on_start(void*, const RTS_WCHAR* name, const RTS_WCHAR** attributes) {
  if (current) current->Start(sim3symbolconfig_narrow(name), Attributes(attributes));
}
void on_end(void*, const RTS_WCHAR* name) {
  if (current) current->End(sim3symbolconfig_narrow(name));
}
// Character data carries nothing this reader keeps.
void on_text(void*, const RTS_WCHAR*, RTS_I32) {}

}  // namespace

// out is reset first; after a failure it may still hold the types and nodes read before the error.
bool ParseSymbolConfiguration(const char* text, RTS_I32 length, Sim3SymbolConfig& out) {
  out = Sim3SymbolConfig{};
  if (text == nullptr || length < 0) return false;
  RTS_HANDLE parser = CreateXMLParser(nullptr);
  if (rts_null_or_invalid(parser)) return false;
  SetXMLElementHandler(parser, &on_start, &on_end);
  SetXMLCharacterDataHandler(parser, &on_text);
  Parse parse(out);
  // The previous pointer is put back after the parse, so a parse started inside another on the
  // same thread hands the callbacks back to the outer one.
  Parse* outer = current;
  current = &parse;
  // ParseXML's own result is not looked at: a text that stops before the root closes never reaches
  // Done and fails.
  ParseXML(parser, text, length, 1);
  current = outer;
  FreeXMLParser(parser);
  return parse.Done();
}
