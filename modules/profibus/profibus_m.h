/*
 * Three classes make up a module–port–device tree. profibus_m builds each port through
 * create_port, and port_pb_m adds devices through its Add handler. dev_pb_m holds tags through the
 * tag_owner_pb checks and tag_prop creation overrides. Each delete handler detaches the port or
 * device with remove_from_owner.
 */
#pragma once
// The PROFIBUS DP master: a producer with ports (serial lines), each polling
// slave devices whose input and output bytes become tags.
#include <memory>
#include <string>
#include <vector>

#include "model/module.h"
#include "modules/child_entries.h"
#include "modules/device_ports.h"
#include "modules/producer_entry.h"
#include "modules/profibus/tag_prop_pb.h"

class profibus_m;
class port_pb_m;

// Being a tag_owner_pb makes the device the kind of object tag_prop_pb takes as its checks, so its
// offset and bit-index checks can judge the device's tag edits.
class dev_pb_m : public child_entry<producer_entry_c, dev_pb_m>,
                 public tag_owner_pb,
                 public std::enable_shared_from_this<dev_pb_m> {
public:
    dev_pb_m(port_pb_m* port, list& devices, TiXmlElement* element, const std::string& path);

    void on_delete_device_profibus() override { remove_from_owner(); }
    std::shared_ptr<tag_prop_c> add_named_tag(int address, int row, const std::string& name) override;
    std::shared_ptr<tag_prop_c> create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                TiXmlAttribute* addr, int address) override;
    bool can_sort_by(int column) override;
    bool sort_tags(int column, bool ascending) override;

protected:
    // Gives the element text for a tag added at the address.
    std::string new_tag_text(int address) override;
};

class port_pb_m : public device_port_c<port_pb_m, dev_pb_m>, public std::enable_shared_from_this<port_pb_m> {
public:
    port_pb_m(profibus_m* module, list& ports, TiXmlElement* element, const std::string& path);

    void on_add_device_profibus() override;
    void on_delete_port_profibus() override { remove_from_owner(); }
};

class profibus_m : public device_port_module_c<port_pb_m> {
public:
    profibus_m();
    explicit profibus_m(const module_conf_entry& entry);

    int context_menu_id() override { return 346; }
    void on_add_port_profibus() override;
    void on_delete_profibus_m() override;
    std::string type_name() override { return "profibus_m"; }

private:
    // Overrides the base module's hook that builds one port from a port element and its path.
    std::shared_ptr<port_pb_m> create_port(TiXmlElement* element, const std::string& path) override;
};

// Used as the create function of the profibus_m row in the module factory, which gives a new
// module from its built-in template.
std::shared_ptr<producer_c> create_profibus_m();
