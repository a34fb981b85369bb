/*
 * Publishes the gateway core's own status variables as read-only producer rows, one tag per fixed
 * address. The constructor records the instance in a file-level pointer, registers each tag in the
 * tag map and links it to its grid row both ways. The destructor clears the rows before it
 * unregisters the tags. The free functions reach the instance only through that pointer, so they
 * do nothing while no instance exists.
 */
#include "modules/version/ver_m.h"

#include "model/tag.h"
#include "modules/roots/root_producer.h"

namespace {

// Set by the constructor; the destructor clears it only if it still points at the instance being
// destroyed, so a newer instance survives an older one's teardown.
ver_m* g_version = nullptr;

class tag_prop_bunch_ver_m : public tag_prop_bunch_c {
public:
    // Four read-only columns, matching property_count and the column numbers value_text answers
    // for.
    tag_prop_bunch_ver_m()
        : tag_prop_bunch_c({{"Producer", column_read_only},
                            {"Name", column_read_only},
                            {"Addr", column_read_only},
                            {"Consumers", column_read_only}})
    {
    }
    bool is_producer_bunch() const override { return true; }
};

} // namespace

// Built once, on first call; the constructor appends rows in this order, so addresses 24 to 30 get
// no tag.
const std::vector<ver_m_variable>& ver_m_variables()
{
    // The core's own variable names, spelt as the core spells them.
    static const std::vector<ver_m_variable> variables = {
        {1, "seconds"},
        {2, "minutes"},
        {3, "hours"},
        {4, "day"},
        {5, "month"},
        {6, "year"},
        {7, "started_at"},
        {8, "version_hi"},
        {9, "version_lo"},
        {10, "overall_check_sum_ok"},
        {11, "iec_104_m_check_sum_ok"},
        {12, "iec_104_s_check_sum_ok"},
        {13, "iec_101_m_check_sum_ok"},
        {14, "iec_101_s_check_sum_ok"},
        {15, "modbus_rtu_m_check_sum_ok"},
        {16, "modbus_rtu_s_check_sum_ok"},
        {17, "modbus_tcp_m_check_sum_ok"},
        {18, "modbus_tcp_s_check_sum_ok"},
        {19, "split_m_check_sum_ok"},
        {20, "null_s_check_sum_ok"},
        {21, "ua_m_check_sum_ok"},
        {22, "fenlow_check_sum_ok"},
        {23, "cacl_m_check_sum_ok"},
        {31, "iec_104_m_version"},
        {32, "iec_104_s_version"},
        {33, "iec_101_m_version"},
        {34, "iec_101_s_version"},
        {35, "modbus_rtu_m_version"},
        {36, "modbus_rtu_s_version"},
        {37, "modbus_tcp_m_version"},
        {38, "modbus_tcp_s_version"},
        {39, "split_m_ver"},
        {40, "null_s_vers"},
        {41, "ua_m_vers"},
        {42, "fenlow_vers"},
        {43, "calc_m_vers"},
    };
    return variables;
}

tag_prop_ver_m::tag_prop_ver_m(module_c* owner, tag_c* tag, std::string name)
    : tag_prop_producer_c(owner, owner, tag), name_text_(std::move(name))
{
}

std::string tag_prop_ver_m::value_text(int column)
{
    switch (column) {
    case 0: return "ver_m";
    case 1: return name_text_;
    case 2: return tag_ ? std::to_string(tag_->address()) : "";
    case 3: return tag_ ? tag_->consumer_names() : "ERROR";
    default: return {};
    }
}

std::string tag_prop_ver_m::describe()
{
    return " ver_m, addr = " + (tag_ ? std::to_string(tag_->address()) : std::string()) + ", name = " + name_text_;
}

ver_m::ver_m()
{
    g_version = this;
    key_ = "ver_m";
    set_bunch(std::make_unique<tag_prop_bunch_ver_m>());
    if (root_producer_c* root = root_producer())
        insert_into_producer_tree(root->item());
    for (const ver_m_variable& variable : ver_m_variables()) {
        auto tag = std::make_shared<tag_c>(variable.address);
        register_tag(tag);
        tags_.push_back(tag);
        // The row holds a raw pointer to the tag and the tag a raw pointer to the row; tags_ keeps
        // each tag alive and the bunch keeps each row.
        auto prop = std::make_shared<tag_prop_ver_m>(this, tag.get(), variable.name);
        tag->set_producer(prop.get());
        bunch()->append(prop);
    }
}

ver_m::~ver_m()
{
    if (g_version == this)
        g_version = nullptr;
    // The rows go while their tags still live.
    bunch()->clear();
    // An address is unregistered only while the map still holds this exact tag, so a tag
    // registered there by another producer is left in place.
    for (const auto& tag : tags_)
        if (find_tag(tag->address()) == tag)
            unregister_tag_addr(tag->address());
}

void ver_m::reregister_tags()
{
    for (const auto& tag : tags_) {
        // Subscribers are dropped from every tag; a tag goes back into the map only where its
        // address is free, so an existing entry is never replaced.
        tag->clear_consumers();
        if (!tag_exists(tag->address()))
            register_tag(tag);
    }
}

ver_m* version_node()
{
    return g_version;
}

void reregister_ver_m_tags()
{
    if (g_version)
        g_version->reregister_tags();
}

void clear_ver_m_tags()
{
    if (g_version && g_version->bunch())
        g_version->bunch()->clear();
}
