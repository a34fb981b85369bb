/*
 * Keeps one process-wide pointer to the registered CONNECTION link and routes the main menu's
 * device actions through it. node_link wraps a root_connection_c built on plc_handler_routes() and
 * registers itself when constructed, remembering the link it displaced. The free functions read
 * the pointer and do nothing while it is null.
 */
#include "app/connection_link.h"

#include "connection/plc_handler_route.h"
#include "connection/root_connection.h"
#include "model/shell_services.h"
#include "model/tree_entry.h"

namespace {
connection_link_i* g_link = nullptr;

class node_link : public connection_link_i {
public:
    // Registration happens in the constructor, so the pointer that create_connection_node hands
    // out is already the registered link; the displaced link is kept so it can be put back on
    // destruction.
    node_link() : node_(plc_handler_routes()) { previous_ = set_connection_link(this); }
    ~node_link() override
    {
        // The previous link is restored only while this one is still registered; if another link
        // replaced it in the meantime, that one stays.
        if (g_link == this)
            g_link = previous_;
    }
    tree_entry_c* node() override { return &node_; }
    std::string typed_controller_id() override { return node_.typed_id; }
    void set_current_controller_id(const std::string& id) override { node_.controller_id = id; }
    bool create_local_dir() override { return node_.create_local_dir(); }
    std::string local_dir() override { return node_.local_dir; }
    void set_local_dir(const std::string& folder) override { node_.local_dir = folder; }
    void run_download() override { node_.on_download_configs(); }
    void run_upload() override { node_.on_upload_configs(); }
    void run_scan() override { node_.on_scan(); }

private:
    root_connection_c node_;
    connection_link_i* previous_ = nullptr;
};
} // namespace

std::unique_ptr<connection_link_i> create_connection_node()
{
    return std::make_unique<node_link>();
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
    // A download runs only with this node itself selected in the tree; a null selection gets the
    // same message.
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
