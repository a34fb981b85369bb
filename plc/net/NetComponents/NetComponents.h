#pragma once
// The network stack's rows of the runtime's component tables: the router, the address
// library, the name-service client, the channel layer and the channel client start with the
// runtime; the block drivers are given by name when a connection first needs them. The
// runtime host takes them as an extension, so the runtime itself never depends on this layer.
#include "plc/runtime/CmpZEVIzuduzu/CmpZEVIzuduzu.h"

extern const StaticComponent net_static_components[];
extern const BuiltInComponent net_built_in_components[];
// Hands both tables to the runtime host (repeating is harmless). It runs by itself before main
// in every program that links the stack; tests that start the runtime early may call it.
RTS_RESULT NetAddComponents();
extern const RTS_RESULT net_components_added;
