#pragma once
// A PLC route whose handler lives on a thread of its own, and whose slow
// calls (those that wait for the controller) go through shell().run_blocking,
// so the window stays live while they wait.
#include "connection/plc_route.h"

// Wraps every route the factory makes; an empty factory stays empty.
plc_route_factory blocking_calls_through_shell(plc_route_factory routes);
