#pragma once
// The runtime host: starts and stops the embedded runtime (reference-counted), drives the
// communication cycle from its idle task, loads components by name, and takes part in the
// runtime as the component CmpZEVIzuduzu, which reports when the first cycle has run.
#include "plc/runtime/rts_types.h"

RTS_RESULT InitComponents();
RTS_RESULT ExitComponents();
RTS_RESULT SetComponentsSettingsFile(const char* name);
RTS_RESULT LoadComponentModule(const char* name, const char* path, RTS_HANDLE* module, PF_COMPONENT_ENTRY* entry);
RTS_RESULT UnloadComponentModule(const char* name, RTS_HANDLE module);
RTS_RESULT CmpZEVIzuduzu__Entry(CMInitStruct* init);
using PF_ZEVIZUDUZU_HOOK = RTS_RESULT (*)(RTS_UI32 hook, RTS_UINTPTR param1, RTS_UINTPTR param2);
RTS_RESULT ZEVIzuduzuRegisterHook(PF_ZEVIZUDUZU_HOOK hook);
RTS_I32 ZEVIzuduzuGetStartupState();
void ZEVIzuduzuSetStartupState(RTS_I32 state);

// The start order of every statically started component, the network stack's included;
// ended by a null entry.
extern const char* const component_start_order[];
// The runtime's own components; ended by an empty row. The start list puts them and the
// extensions' rows in the start order.
extern const StaticComponent static_components[];
// Components the loader gives by name without a module file.
struct BuiltInComponent {
  const char* name;
  PF_COMPONENT_ENTRY entry;
};
extern const BuiltInComponent built_in_components[];

// Layers above the runtime add their components here before the start: static rows join
// the end of the start list, built-in rows the components given by name. Up to eight
// extensions; the same pair given twice counts once.
RTS_RESULT ZEVIzuduzuAddComponents(const StaticComponent* staticRows, const BuiltInComponent* builtInRows);
// The start list: the runtime's own rows followed by every extension's rows.
const StaticComponent* ZEVIzuduzuStaticComponents();
