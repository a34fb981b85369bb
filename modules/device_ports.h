#pragma once
// A master module whose ports (serial lines) each poll devices that own their
// tags: the port keeps its devices, the module its ports. Only the element
// texts, the menus and the property rows differ between such modules.
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/module.h"
#include "modules/child_entries.h"
#include "modules/roots/module_factory.h"

// Port is the concrete port class, Device its device class, built as
// Device(Port*, devices, element, path).
template <typename Port, typename Device>
class device_port_c : public child_entry<common_port_c, Port> {
public:
    using typename child_entry<common_port_c, Port>::list;
    using device_list = std::vector<std::shared_ptr<Device>>;

    device_port_c(const child_entry_kind& kind, module_c* module, list& ports, TiXmlElement* element,
                  std::string path)
        : child_entry<common_port_c, Port>(kind, module, module, ports, element), loaded_path_(std::move(path))
    {
    }
    ~device_port_c() override { devices_.clear(); }

    tree_item insert_into_producer_tree(tree_item parent) override
    {
        tree_item own = tree_entry_c::insert_into_producer_tree(parent);
        insert_child_entries(devices_, own);
        return own;
    }

    void load_devices()
    {
        const std::string devices_path = path() + ".devices";
        load_child_entries(devices_, this->module_->document(), devices_path, nullptr,
                           [&](TiXmlElement* element) { return make_device(element, devices_path); });
    }

    void release_tags()
    {
        for (const auto& device : devices_)
            device->release_producer_tags();
    }

    // The port's path as its element is named now (a renamed port follows).
    std::string path() const { return this->element() ? element_path(*this->element()) : loaded_path_; }
    const device_list& devices() const { return devices_; }

protected:
    // The Add device command: the lowest free address (1 to 99) and the first
    // free name dev1 to dev99.
    template <typename Text>
    void add_device(Text device_text)
    {
        std::set<int> addresses;
        for (const auto& device : devices_)
            if (TiXmlAttribute* address = device->attributes()["address"])
                addresses.insert(address->int_value());
        int address = 1;
        while (address <= 99 && addresses.count(address))
            ++address;
        // Under the port's element as it is named now: a renamed port keeps its devices.
        const std::string devices_path = path() + ".devices";
        add_child_entry(
            devices_, first_free_child_name(devices_, "dev", 99), path(), "device", "dev1 to dev99",
            this->module_->document(), devices_path,
            [address, &device_text](const std::string& name) { return device_text(name, address); },
            [&](TiXmlElement* element) { return make_device(element, devices_path); }, this->item_);
    }

private:
    std::shared_ptr<Device> make_device(TiXmlElement* element, const std::string& devices_path)
    {
        return std::make_shared<Device>(static_cast<Port*>(this), devices_, element,
                                        devices_path + "." + element->value_string());
    }

    std::string loaded_path_;
    device_list devices_;
};

// The module: root is its document's root element ("<root>.ports" holds the
// ports). The concrete module builds a port on its element (settings bound,
// devices not yet loaded).
template <typename Port>
class device_port_module_c : public producer_c {
public:
    ~device_port_module_c() override { ports_.clear(); }

    tree_item insert_into_producer_tree(tree_item parent) override
    {
        tree_item own = module_c::insert_into_producer_tree(parent);
        insert_child_entries(ports_, own);
        return own;
    }

    void fill_properties() override
    {
        add_common_properties();
        add_log_properties();
    }

    void reload_config() override
    {
        // Rows of the replaced document's tags go first.
        release_tags();
        ports_.clear();
        load_config_file(key_, so_name_, config_file_);
        load_ports();
        insert_child_entries(ports_, item_);
    }

    bool has_port(const std::string& port_name) override { return has_child_named(ports_, port_name); }

    void release_tags() override
    {
        for (const auto& port : ports_)
            port->release_tags();
    }

    const std::vector<std::shared_ptr<Port>>& ports() const { return ports_; }

protected:
    // The concrete module loads its document (which asks its type name) and
    // then calls load_ports().

    // A new module: key "new_<root>", library "<root>.so".
    explicit device_port_module_c(std::string root) : root_(std::move(root))
    {
        key_ = "new_" + root_;
        so_name_ = root_ + ".so";
    }

    // A module of the configuration.
    device_port_module_c(std::string root, const module_conf_entry& entry)
        : producer_c(entry, family_schema(root)),
          root_(std::move(root))
    {
    }

    virtual std::shared_ptr<Port> create_port(TiXmlElement* element, const std::string& path) = 0;

    std::string ports_path() const { return root_ + ".ports"; }

    // Builds the ports (and their devices) of the document just loaded.
    void load_ports()
    {
        const std::string line = root_ + " process port";
        load_child_entries(ports_, document_, ports_path(), line.c_str(),
                           [this](TiXmlElement* element) { return make_port(element); });
        set_element(document_.find_element(root_));
    }

    void add_port(std::string (*port_text)(const std::string&))
    {
        const std::string name = first_free_port_name();
        add_child_entry(ports_, has_port(name) ? std::string() : name, key_, "port", "port1 to port4", document_,
                        ports_path(), port_text, [this](TiXmlElement* element) { return make_port(element); },
                        item_);
    }

    std::vector<std::shared_ptr<Port>> ports_;

private:
    std::shared_ptr<Port> make_port(TiXmlElement* element)
    {
        std::shared_ptr<Port> port = create_port(element, ports_path() + "." + element->value_string());
        port->load_devices();
        return port;
    }

    std::string root_;
};
