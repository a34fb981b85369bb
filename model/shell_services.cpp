#include "model/shell_services.h"

namespace {
shell_services_i* g_shell = nullptr;
}

shell_services_i* shell_services() { return g_shell; }

shell_services_i* set_shell_services(shell_services_i* shell)
{
    shell_services_i* previous = g_shell;
    g_shell = shell;
    return previous;
}
