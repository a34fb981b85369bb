/*
 * Fills a controller double with one small application: the symbol tree (roots, nodes and a type
 * table keyed by interface and node number) and one variable-list entry per leaf value. The
 * helpers var, scalar, array and structure build the symbol records. A variable's node field is
 * the key its type is stored under, so temps (node 10) matches the entry {1, 10}, and motor (node
 * 21) matches a structure whose members point on to 12 and 20.
 */
#include "SimApplication.h"

#include <utility>
#include <vector>

namespace plcsim {
namespace {
using plcdouble::SymbolType;
using plcdouble::SymbolVar;
constexpr std::uint32_t INT = 7, DINT = 8, REAL = 14, ARRAY = 26, STRUCT = 28;

// Builds a variable record on interface 1; offset is its byte position inside an enclosing
// structure (y at 2, pos at 4, home at 8) and 0 for a list's own variables.
SymbolVar var(std::string name, std::uint32_t cls, std::uint32_t size, std::uint32_t node, std::uint32_t offset = 0) {
  SymbolVar v;
  v.name = std::move(name);
  v.typeClass = cls;
  v.size = size;
  v.iface = 1;
  v.node = node;
  v.offset = offset;
  return v;
}
SymbolType scalar(std::uint32_t cls, std::uint32_t size) { return SymbolType{cls, size, size, 0, 0, {}, {}, -1}; }
// Stores the element class in the fourth field, 1 in the fifth, and inclusive bounds, so
// temps[1..3] of 4-byte REALs takes 12 bytes and pos[0..1] of 2-byte INTs takes 4.
SymbolType array(std::uint32_t element, std::int32_t low, std::int32_t high, std::uint32_t size) {
  SymbolType t{ARRAY, size, size, element, 1, {}, {}, -1};
  t.bounds[0] = low;
  t.bounds[1] = high;
  return t;
}
SymbolType structure(std::vector<SymbolVar> elements, std::uint32_t size) {
  return SymbolType{STRUCT, size, size, 0, 0, {}, std::move(elements), -1};
}
}  // namespace

plcdouble::Bytes LittleEndian32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

void ScriptApplication(plcdouble::ControllerDouble& c) {
  c.apps.apps = {{"App", 1, true, {}, 0}};
  auto& s = c.symbols;
  s.roots = {{"App", 1}};
  s.nodes["App"] = {{"GVL"}, {}};
  s.nodes["App.GVL"] = {{},
                        {var("counter", DINT, 4, DINT), var("speed", REAL, 4, REAL), var("temps", ARRAY, 12, 10),
                         var("motor", STRUCT, 12, 21)}};
  s.types[{1, INT}] = scalar(INT, 2);
  s.types[{1, REAL}] = scalar(REAL, 4);
  s.types[{1, 10}] = array(REAL, 1, 3, 12);
  s.types[{1, 12}] = array(INT, 0, 1, 4);
  s.types[{1, 20}] = structure({var("x", INT, 2, INT), var("y", INT, 2, INT, 2)}, 4);
  s.types[{1, 21}] = structure({var("speed", REAL, 4, REAL), var("pos", ARRAY, 4, 12, 4), var("home", STRUCT, 4, 20, 8)}, 12);

  struct Leaf {
    const char* name;
    std::uint32_t typeClass, size;
  } leaves[] = {{"counter", DINT, 4},   {"speed", REAL, 4},      {"temps[1]", REAL, 4},    {"temps[2]", REAL, 4},
                {"temps[3]", REAL, 4},  {"motor.speed", REAL, 4}, {"motor.pos[0]", INT, 2}, {"motor.pos[1]", INT, 2},
                {"motor.home.x", INT, 2}, {"motor.home.y", INT, 2}};
  // Values count up from 0 in the table's order (counter 0, speed 1, up to motor.home.y 9), each
  // written as four little-endian bytes and then cut to the leaf's size, so motor.pos[0] holds 6
  // as {6, 0}.
  std::uint32_t n = 0;
  for (const Leaf& l : leaves) {
    plcdouble::Bytes value = LittleEndian32(n++);
    value.resize(l.size);
    c.varlists.vars[std::string("App.GVL.") + l.name] = {l.typeClass, value, 0, -1};
  }
}

}  // namespace plcsim
