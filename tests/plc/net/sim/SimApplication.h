#pragma once
// A small application for the simulated controller: what a client browses, describes and
// reads in variable lists (groups 2 and 9). The controller double's models hold it and its
// encoders answer for it.
#include <cstdint>
#include <string>

#include "ControllerDouble.h"

namespace plcsim {

// Application "App" (interface 1, running) with its global list "GVL": the scalars counter
// (DINT) and speed (REAL), the array temps[1..3] of REAL, and the structure motor {speed: REAL;
// pos: ARRAY[0..1] OF INT; home: {x, y: INT}}. Every leaf is a variable of the lists under its
// full name ("App.GVL.motor.home.x"), counter 0 and the others numbered from 1.
void ScriptApplication(plcdouble::ControllerDouble& controller);

// A 32-bit value as the controller stores it (little-endian).
plcdouble::Bytes LittleEndian32(std::uint32_t v);

}  // namespace plcsim
