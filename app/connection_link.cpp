#include "app/connection_link.h"

#include "model/shell_services.h"
#include "model/tree_entry.h"

namespace {
connection_link_i* g_link = nullptr;
}

connection_link_i* connection_link()
{
    return g_link;
}

connection_link_i* set_connection_link(connection_link_i* link)
{
    connection_link_i* previous = g_link;
    g_link = link;
    return previous;
}

void set_connection_local_dir(const std::string& folder)
{
    if (g_link)
        g_link->set_local_dir(folder);
}

void run_connection_download()
{
    if (!g_link)
        return;
    if (!selected_entry || selected_entry != g_link->node()) {
        shell().message_box("CONNECTION item in tree view must be selected");
        return;
    }
    g_link->run_download();
}

void run_connection_upload()
{
    if (g_link)
        g_link->run_upload();
}

void run_connection_scan()
{
    if (g_link)
        g_link->run_scan();
}
