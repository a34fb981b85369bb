#pragma once
// The plant project's symbol file, as the test writer builds it: the tests write it into their
// folder, so what the channel reads has one source.
#include "plc/arti/sdb_writer.h"

inline sdbw::File plant_project() {
  using namespace sdbw;
  File f;
  f.projectId = 0x2A17;
  Type bit = scalar(1, 0, "BOOL");
  Type text = scalar(13, 81, "STRING");
  text.value = 80;
  f.types = {
      scalar(1, 1, "BOOL"),                                  // 0
      scalar(3, 2, "INT"),                                   // 1
      array(8, "ARRAY [0..3] OF INT", 1, {{0, 3}}),          // 2
      structure(4, "POINT", {{"x", 1}, {"y", 1}}),           // 3
      array(8, "ARRAY [0..1] OF POINT", 3, {{0, 1}}),        // 4
      bit,                                                   // 5: a bit of an area
      text,                                                  // 6
      scalar(5, 4, "DINT"),                                  // 7
  };
  f.vars = {
      var("PLC_PRG.counter", 1, 'b', 0, 100),
      var("PLC_PRG.values", 2, 'w', 0, 200),
      var("PLC_PRG.p", 3, 'b', 0, 300),
      var("plc_prg.Points", 4, 'b', 2, 400),
      var(".start", 5, 'r', 1, 35),
      var(".lamp", 5, 'b', 2, 12),
      var(".ready", 5, 'b', 2, 13),
      var("PLC_PRG.text", 6, 'b', 0, 500),
      var("Remote.total", 7, 'n', 7, 0),
      var("PLC_PRG.run", 0, 'b', 0, 2),
  };
  return f;
}
