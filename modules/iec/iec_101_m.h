#pragma once
// The IEC 60870-5-101 master: a producer with serial ports, each polling
// links (outstation link addresses) that own their tags.
#include <memory>
#include <string>
#include <vector>

#include "model/module.h"
#include "modules/common_port.h"
#include "modules/iec/iec_m.h"

class iec_101_m;
class port_101_m;

class link_101_m : public iec_m, public std::enable_shared_from_this<link_101_m> {
public:
    link_101_m(port_101_m* port, TiXmlElement* element, const std::string& links_path);
    ~link_101_m() override;

    int context_menu_id() override { return 314; }
    void on_delete_link() override;
    void remove_xml_node(TiXmlNode* node) override;
    void fill_properties() override;
    module_c* owning_module() override;
    std::string data_file_name() override;
    simp_xpath_c* document() override;

    const attribute_set& attributes() const { return attributes_; }

private:
    port_101_m* port_;
    attribute_set attributes_;
};

class port_101_m : public common_port_c, public std::enable_shared_from_this<port_101_m> {
public:
    port_101_m(iec_101_m* module, TiXmlElement* element, const std::string& path);
    ~port_101_m() override;

    tree_item insert_into_producer_tree(tree_item parent) override;
    int context_menu_id() override { return 313; }
    void on_add_link() override;
    void on_delete_port_iec_101_m() override;
    void remove_xml_node(TiXmlNode* node) override;
    void fill_properties() override;
    std::shared_ptr<tag_prop_c> add_new_tag(int) override { return nullptr; }
    bool is_producer() override { return true; }
    module_c* owning_module() override;

    void release_link_tags();
    void load_links();
    void delete_link(link_101_m& link);

    iec_101_m* module() const { return module_; }
    const std::string& path() const { return path_; }
    port_info_c& info() { return info_; }
    const std::vector<std::shared_ptr<link_101_m>>& links() const { return links_; }

private:
    iec_101_m* module_;
    std::string path_;
    port_info_c info_;
    std::vector<std::shared_ptr<link_101_m>> links_;
};

class iec_101_m : public producer_c {
public:
    iec_101_m();
    explicit iec_101_m(const module_conf_entry& entry);
    ~iec_101_m() override;

    tree_item insert_into_producer_tree(tree_item parent) override;
    int context_menu_id() override { return 312; }
    void on_add_port_iec_101_m() override;
    void on_delete_iec_101_m() override;
    void fill_properties() override;
    std::string type_name() override { return "iec_101_m"; }
    void clear_children() override;
    void reload_config() override;
    bool has_port(const std::string& port_name) override;
    void release_tags() override;

    void delete_port(port_101_m& port);
    const std::vector<std::shared_ptr<port_101_m>>& ports() const { return ports_; }

private:
    void load_ports();
    std::shared_ptr<port_101_m> create_port(TiXmlElement* element);

    std::vector<std::shared_ptr<port_101_m>> ports_;
};

std::shared_ptr<producer_c> create_iec_101_m();
