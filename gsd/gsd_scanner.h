#pragma once
// What the loader needs of the generated scanner, and the scanner's fatal-error path.

#include <cstdio>
#include <stdexcept>

// Thrown out of the scanner when it cannot go on (no memory, a failed read): the load stops
// there instead of scanning on with a broken buffer.
class gsd_scanner_failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The scanner's fatal-error hook; it only receives the message.
void gsd_scanner_fatal_error(const char* message);

// Starts a fresh scan of in: no buffer, start condition or value of an earlier scan survives,
// the line counter stands at 0 and the first character is at the start of a line.
void gsd_scan_begin(std::FILE* in);
// Frees everything the scanner holds.
void gsd_scan_end();
