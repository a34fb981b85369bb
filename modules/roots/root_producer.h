/*
 * Both roots are plain tree entries with fixed names and no XML node or tags of their own.
 * is_producer is the only thing that tells them apart apart from their menus and Add handlers, and
 * the Add handlers are each root's only behaviour beyond the tree.
 */
#pragma once
// The fixed roots "PRODUCERS" and "CONSUMERS": their Add commands create a
// module of one type from its built-in template and hang it under the root.
#include <memory>
#include <string>

#include "model/tree_entry.h"

class root_producer_c : public tree_entry_c {
public:
    root_producer_c();
    ~root_producer_c() override;

    int context_menu_id() override { return 311; }
    // Points into the root itself, so it stays valid only while the root lives.
    const std::string* name() override { return &name_; }
    // Nothing to remove, since the root stands for no element of the document.
    void remove_xml_node(TiXmlNode*) override {}
    // Tags cannot be added directly under a root; null signals this to the caller.
    std::shared_ptr<tag_prop_c> add_new_tag(int) override { return nullptr; }
    bool is_producer() override { return true; }

    void on_add_iec_101_m() override;
    void on_add_iec_104_m() override;
    void on_add_modbus_rtu_m() override;
    void on_add_modbus_tcp_m() override;
    void on_add_profibus_m() override;
    void on_add_split_m() override;
    void on_add_ua_m() override;
    void on_add_calc_m() override;

private:
    // The fixed name shown for the root.
    std::string name_ = "PRODUCERS";
};

class root_consumer_c : public tree_entry_c {
public:
    root_consumer_c();
    ~root_consumer_c() override;

    int context_menu_id() override { return 317; }
    const std::string* name() override { return &name_; }
    void remove_xml_node(TiXmlNode*) override {}
    std::shared_ptr<tag_prop_c> add_new_tag(int) override { return nullptr; }
    bool is_producer() override { return false; }

    void on_add_iec_101_s() override;
    void on_add_iec_104_s() override;
    void on_add_modbus_rtu_s() override;
    void on_add_modbus_tcp_s() override;
    void on_add_ua_s() override;

private:
    std::string name_ = "CONSUMERS";
};

root_producer_c* root_producer();
root_consumer_c* root_consumer();
