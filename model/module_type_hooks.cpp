/*
 * Holds the registered hooks in one pointer; module_type_hooks answers them, or a static
 * base-class instance with the default answers.
 */
#include "model/module_type_hooks.h"

namespace {
module_type_hooks_i* g_hooks = nullptr;
}

module_type_hooks_i& module_type_hooks()
{
    static module_type_hooks_i defaults;
    return g_hooks ? *g_hooks : defaults;
}

module_type_hooks_i* set_module_type_hooks(module_type_hooks_i* hooks)
{
    module_type_hooks_i* previous = g_hooks;
    g_hooks = hooks;
    return previous;
}
