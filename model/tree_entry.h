#pragma once
// The base of every node of the configuration tree. The tree view knows no
// node kinds: it calls one virtual operation per context-menu command, one on
// selection and one for the menu to show.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/shell_services.h"

class TiXmlAttribute;
class TiXmlElement;
class TiXmlNode;
class device_services_i;
class module_c;
class prop_group;
class prop_row;
class tag_c;
class tag_prop_bunch_c;
class tag_prop_c;
class tree_entry_c;

// One configuration tree: its side and the map from its items to their nodes.
class module_tree_view_c {
public:
    explicit module_tree_view_c(tree_side side) : side(side) {}
    tree_entry_c* node_of(tree_item item) const;

    const tree_side side;
    std::map<tree_item, tree_entry_c*> items;
};
module_tree_view_c& producer_tree();
module_tree_view_c& consumer_tree();

// The node last selected in either tree; context-menu commands go to it.
extern tree_entry_c* selected_entry;
// While set, on_select does nothing (the configuration is being torn down).
extern bool suppress_node_refresh;
// Label key (an element or a module's key string) → the tree item that shows it.
std::map<const void*, std::pair<module_tree_view_c*, tree_item>>& tree_label_map();

// The context-menu commands: operation, command id (0: none), menu text.
#define BRIMLET_TREE_COMMANDS(X)                                    \
    X(on_scan, 32815, "Scan")                                       \
    X(on_connect, 0, "")                                            \
    X(on_disconnect, 0, "")                                         \
    X(on_download_configs, 32812, "Download config files")          \
    X(on_upload_configs, 32813, "Upload config files")              \
    X(on_add_iec_101_m, 32785, "Add iec_101_m")                     \
    X(on_add_iec_104_m, 32786, "Add iec_104_m")                     \
    X(on_add_host_iec_104, 32822, "Add host")                       \
    X(on_delete_iec_104_m, 32823, "Delete iec_104_m")               \
    X(on_add_host_modbus_tcp, 32834, "Add host")                    \
    X(on_delete_modbus_tcp_m, 32835, "Delete modbus_tcp_m")         \
    X(on_delete_host_modbus_tcp, 32836, "Delete host")              \
    X(on_delete_iec_104_s, 32825, "Delete iec_104_s")               \
    X(on_add_host_split, 32841, "Add host")                         \
    X(on_delete_split_m, 32842, "Delete split_m")                   \
    X(on_delete_host_split, 32843, "Delete host")                   \
    X(on_add_ua_server, 32844, "Add server")                        \
    X(on_delete_ua_server, 32846, "Delete ua server")               \
    X(on_delete_ua_m, 32845, "Delete ua_m")                         \
    X(on_delete_host_iec_104, 32824, "Delete host")                 \
    X(on_add_modbus_rtu_m, 32788, "Add modbus_rtu_m")               \
    X(on_add_modbus_tcp_m, 32790, "Add modbus_tcp_m")               \
    X(on_add_split_m, 32792, "Add split_m")                         \
    X(on_add_ua_m, 32794, "Add ua_m")                               \
    X(on_add_port_iec_101_m, 32795, "Add port")                     \
    X(on_delete_iec_101_m, 32796, "Delete iec_101_m")               \
    X(on_add_link, 32797, "Add link")                               \
    X(on_delete_port_iec_101_m, 32799, "Delete port")               \
    X(on_delete_link, 32801, "Delete link")                         \
    X(on_add_port_iec_101_s, 32803, "Add port")                     \
    X(on_delete_iec_101_s, 32804, "Delete iec_101_s")               \
    X(on_delete_port_iec_101_s, 32802, "Delete port")               \
    X(on_add_iec_101_s, 32805, "Add iec_101_s")                     \
    X(on_add_iec_104_s, 32806, "Add iec_104_s")                     \
    X(on_add_modbus_rtu_s, 32807, "Add modbus_rtu_s")               \
    X(on_add_modbus_tcp_s, 32808, "Add modbus_tcp_s")               \
    X(on_add_ua_s, 32848, "Add ua_s")                               \
    X(on_delete_ua_s, 32850, "Delete ua_s")                         \
    X(on_add_calc_m, 32827, "Add calc_m")                           \
    X(on_delete_calc_m, 32828, "Delete calc_m")                     \
    X(on_add_port_modbus_rtu_m, 32829, "Add port")                  \
    X(on_delete_modbus_rtu_m, 32831, "Delete modbus_rtu_m")         \
    X(on_add_device_modbus_rtu, 32832, "Add device")                \
    X(on_delete_port_modbus_rtu_m, 32830, "Delete port")            \
    X(on_delete_device_modbus_rtu, 32833, "Delete device")          \
    X(on_add_port_modbus_rtu_s, 32837, "Add port")                  \
    X(on_delete_modbus_rtu_s, 32838, "Delete modbus_rtu_s")         \
    X(on_delete_port_modbus_rtu_s, 32839, "Delete port")            \
    X(on_delete_modbus_tcp_s, 32840, "Delete modbus_tcp_s")         \
    X(on_add_profibus_m, 32932, "Add profibus_m")                   \
    X(on_add_port_profibus, 32938, "Add port")                      \
    X(on_add_device_profibus, 32934, "Add device")                  \
    X(on_delete_profibus_m, 32935, "Delete profibus_m")             \
    X(on_delete_device_profibus, 32937, "Delete device")            \
    X(on_delete_port_profibus, 32936, "Delete port")

// Command ids of the tag-data commands.
enum tag_data_command { cmd_export_tags = 32899, cmd_import_tags = 32900, cmd_import_attr = 32903, cmd_assign_attr = 32911 };

// Sends a context-menu command to selected_entry; false when the id is unknown.
// Nothing happens while no node is selected.
bool run_tree_command(int id);
// The menu text of a command id, or null.
const char* tree_command_text(int id);

class tree_entry_c {
public:
    tree_entry_c() = default;
    tree_entry_c(const tree_entry_c&) = delete;
    tree_entry_c& operator=(const tree_entry_c&) = delete;
    virtual ~tree_entry_c();

    virtual void clear_properties();
    virtual tree_item insert_into_producer_tree(tree_item parent);
    virtual tree_item insert_into_consumer_tree(tree_item parent);
    virtual int on_select();
    virtual int context_menu_id() = 0;
    virtual std::string type_text() { return {}; }
#define BRIMLET_DECLARE_COMMAND(name, id, text) \
    virtual void name() {}
    BRIMLET_TREE_COMMANDS(BRIMLET_DECLARE_COMMAND)
#undef BRIMLET_DECLARE_COMMAND
    virtual void export_tags();
    virtual bool import_tags();
    virtual void import_tag(TiXmlElement& foreign);
    // An import's duplicate checks read the node's rows once: a node whose
    // tags carry numbers of its own indexes them when an import (Import tags,
    // Import attr., Assign attr.) begins, keeps the index up to date with each
    // tag the import adds and each row it changes, and drops it when the
    // import ends.
    virtual void begin_tag_import() {}
    virtual void end_tag_import() {}
    // A row's cells are about to change, and have changed.
    virtual void tag_row_changing(tag_prop_c& /*prop*/) {}
    virtual void tag_row_changed(tag_prop_c& /*prop*/) {}
    virtual bool import_attributes();
    virtual void import_tag_attribute(TiXmlElement& foreign, const std::string& from, const std::string& to);
    virtual bool assign_attribute();
    virtual void show_tags();
    virtual const std::string* name();
    virtual bool spare_query() { return false; }
    virtual void remove_xml_node(TiXmlNode* node) = 0;
    virtual void fill_properties() {}
    virtual void on_text_property_changed(const std::string* /*text*/) {}
    // Before a label-string row's value becomes text: why the node refuses it
    // (empty: taken).
    virtual std::string text_property_refusal(const std::string* /*member*/, const std::string& /*text*/)
    {
        return {};
    }
    virtual std::shared_ptr<tag_prop_c> add_named_tag(int /*address*/, int /*row*/, const std::string& /*name*/)
    {
        return nullptr;
    }
    virtual std::shared_ptr<tag_prop_c> add_new_tag(int row) = 0;
    virtual bool is_producer() = 0;
    virtual bool refresh_after_scan() { return false; }
    virtual module_c* owning_module() { return nullptr; }
    virtual bool is_module() { return false; }
    virtual std::string data_file_name();
    virtual void refresh_tag_row(tag_prop_c& /*prop*/, bool /*changed*/, int /*reserved*/) {}
    virtual std::string tag_name_key() { return "name"; }
    virtual const std::string* tag_list_path()
    {
        const std::string& path = tag_list_path_text();
        return path.empty() ? nullptr : &path;
    }
    virtual std::shared_ptr<tag_prop_c> create_tag_prop(TiXmlElement* /*element*/, tag_c* /*tag*/,
                                                        TiXmlAttribute* /*name*/, TiXmlAttribute* /*addr*/,
                                                        int /*address*/)
    {
        return nullptr;
    }
    virtual bool load_tag(TiXmlElement* element);
    virtual std::shared_ptr<tag_prop_c> load_tag_at(TiXmlElement* element, int row);
    virtual bool can_sort_by(int column) { return column >= 0 && column <= 2; }
    virtual bool sort_tags(int column, bool ascending);
    virtual bool on_tag_name_edited(int /*row*/, const std::string& /*text*/) { return true; }
    virtual bool has_editable_tags() { return false; }

    void select_tree_item();
    void remove_tree_item();
    TiXmlElement* find_child_element(const std::string& name) const;

    // Tags (binding to the tag map).
    std::shared_ptr<tag_prop_c> load_producer_tag(TiXmlElement* element);
    std::shared_ptr<tag_prop_c> load_consumer_tag(TiXmlElement* element);
    // Gives one of the node's rows the typed address, checked as an edit of
    // the address cell is: a producer's tag takes it when no other producer
    // holds it, and its consumers follow; a consumer row moves to the tag its
    // producer keeps there. False, said on the Errors list, when refused;
    // then document, tag map and row stay as they were.
    bool set_tag_address(const std::shared_ptr<tag_prop_c>& prop, const std::string& text);
    void unsubscribe_tags();
    void release_producer_tags();
    int find_tag_row(const std::string& key);
    void remove_tag_prop(tag_prop_c& prop);
    void remove_tag_at_row(tag_prop_c& prop, int row);
    int row_of_tag_prop(const tag_prop_c& prop) const;
    // Has the consumer grid rewrite every cell of the row showing prop (found
    // through the rows' index, not a search); nothing when no row shows it.
    void rewrite_consumer_grid_row(tag_prop_c& prop, bool redraw);

    // Property rows bound to attributes and members.
    void add_int_attribute_row(prop_group& group, const std::string& label, const std::string& description,
                               TiXmlAttribute* attribute, bool check);
    prop_row* add_text_attribute_row(prop_group& group, const std::string& label, const std::string& description,
                                     TiXmlAttribute* attribute, bool editable, bool check);
    void add_choice_attribute_row(prop_group& group, const std::string& label, const std::string& description,
                                  TiXmlAttribute* attribute, const std::vector<std::string>& choices);
    prop_row* add_label_member_row(prop_group& group, const std::string& label, const std::string& description,
                                   std::string& member, bool editable);
    prop_row* add_text_member_row(prop_group& group, const std::string& label, const std::string& description,
                                  std::string& member, bool editable);
    prop_row* add_list_row(prop_group& group, const std::string& label, const std::string& description,
                           std::string& member, const std::vector<std::string>& choices);
    prop_row* add_password_row(prop_group& group, const std::string& label, const std::string& description,
                               std::string& member);
    prop_row* add_button_row(prop_group& group, const std::string& label, const std::string& description,
                             std::string& member, int command, device_services_i* device = nullptr);
    prop_row* add_connection_method_row(prop_group& group, int& member);

    bool bind_attribute(TiXmlAttribute** out, const std::string& name, const std::string& default_text,
                        bool diagnostic);
    bool bind_element_attribute(TiXmlElement* element, TiXmlAttribute** out, const std::string& name,
                                bool diagnostic);

    // The node's dotted name: its name, after its parent's and "." when the parent is a module.
    std::string dotted_name();

    tree_entry_c* parent() const { return parent_; }
    void set_parent(tree_entry_c* parent) { parent_ = parent; }
    TiXmlElement* element() const { return element_; }
    void set_element(TiXmlElement* element) { element_ = element; }
    // The path of the node's tag list. One kept under the node's own element
    // (set_tag_list_child) is read from the element as it is now, so a renamed
    // node or ancestor leaves no stale path behind.
    const std::string& tag_list_path_text() const;
    void set_tag_list_path(const std::string& path)
    {
        tag_list_path_ = path;
        tag_list_child_.clear();
    }
    void set_tag_list_child(const std::string& child) { tag_list_child_ = child; }
    tag_prop_bunch_c* bunch() const { return bunch_.get(); }
    void set_bunch(std::unique_ptr<tag_prop_bunch_c> bunch);
    module_tree_view_c* tree() const { return tree_; }
    tree_item item() const { return item_; }
    int sort_column() const { return sort_column_; }

protected:
    tree_item insert_into_tree(module_tree_view_c& tree, tree_item parent, const void* label_key);
    void apply_diagnostic_registration(TiXmlAttribute& attribute, const std::string& text);

    tree_entry_c* parent_ = nullptr;
    mutable std::string tag_list_path_;
    std::string tag_list_child_; // the tag list's element under element_; empty: tag_list_path_ as set
    TiXmlElement* element_ = nullptr;
    std::unique_ptr<tag_prop_bunch_c> bunch_;
    module_tree_view_c* tree_ = nullptr;
    const void* label_key_ = nullptr;
    tree_item item_ = 0;
    int sort_column_ = -1;
};
