#pragma once
// The "Symbolconfiguration" XML of the V3 simulation channel, read through the runtime's XML
// parser into its type list and its variable nodes (full dotted names). Each parse keeps its
// state to itself, so loads on different tasks do not meet.
#include <string>
#include <vector>

#include "plc/runtime/rts_types.h"

enum : RTS_I32 { SIM3_TYPE_ARRAY = 26, SIM3_TYPE_USERDEF = 28, SIM3_TYPE_SIMPLE = 30 };

struct Sim3Element {
  std::string type, name;
};

struct Sim3Type {
  RTS_I32 cls = SIM3_TYPE_SIMPLE;
  std::string name, typeclass, iecname, basetype;
  RTS_UI32 size = 0, size2 = 0;
  RTS_UI16 dims = 0;
  RTS_I32 bounds[3][2] = {};
  std::vector<Sim3Element> elements;
};

struct Sim3Node {
  std::string name, type, address;
  char access = 'n';
};

struct Sim3SymbolConfig {
  std::vector<Sim3Type> types;
  std::vector<Sim3Node> nodes;
};

// True when the text is well-formed and its root element "Symbolconfiguration" ended; a
// missing required attribute, a fourth array dimension or a folder path of 253 characters
// and more fail it.
bool ParseSymbolConfiguration(const char* text, RTS_I32 length, Sim3SymbolConfig& out);
