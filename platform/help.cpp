/*
 * Keeps one process-wide help handler, which set_help_handler replaces and app_help calls if
 * present.
 */
#include "platform/help.h"

#include <utility>

namespace {
help_handler& handler() {
  static help_handler h;
  return h;
}
} // namespace

help_handler set_help_handler(help_handler h) { return std::exchange(handler(), std::move(h)); }

void app_help(UINT command, unsigned long data) {
  if (handler()) handler()(command, data);
}
