#include "modules/roots/module_factory.h"

#include "modules/calc/calc_m.h"
#include "modules/iec/iec_101_m.h"
#include "modules/iec/iec_101_s.h"
#include "modules/iec/iec_104_m.h"
#include "modules/iec/iec_104_s.h"
#include "modules/modbus/modbus_rtu_m.h"
#include "modules/modbus/modbus_rtu_s.h"
#include "modules/modbus/modbus_tcp_m.h"
#include "modules/modbus/modbus_tcp_s.h"
#include "modules/profibus/profibus_m.h"
#include "modules/split/split_m.h"
#include "modules/ua/ua_m.h"
#include "modules/ua/ua_s.h"

namespace {

template <typename Side>
struct family_row {
    const char* type;
    std::shared_ptr<Side> (*load)(const module_conf_entry& entry); // null: not built here
    std::shared_ptr<Side> (*create)();
};

template <typename Module, typename Side>
std::shared_ptr<Side> load_module(const module_conf_entry& entry)
{
    return std::make_shared<Module>(entry);
}

// In the order the shared-object names are compared.
const family_row<producer_c> producer_families[] = {
    {"iec_101_m", load_module<iec_101_m, producer_c>, create_iec_101_m},
    {"iec_104_m", load_module<iec_104_m, producer_c>, create_iec_104_m},
    {"modbus_rtu_m", load_module<modbus_rtu_m, producer_c>, create_modbus_rtu_m},
    {"modbus_tcp_m", load_module<modbus_tcp_m, producer_c>, create_modbus_tcp_m},
    {"split_m", load_module<split_m, producer_c>, create_split_m},
    {"ua_m", load_module<ua_m, producer_c>, create_ua_m},
    {"calc_m", load_module<calc_m, producer_c>, create_calc_m},
    {"profibus_m", load_module<profibus_m, producer_c>, create_profibus_m},
};

const family_row<consumer_c> consumer_families[] = {
    {"iec_101_s", load_module<iec_101_s, consumer_c>, create_iec_101_s},
    {"iec_104_s", load_module<iec_104_s, consumer_c>, create_iec_104_s},
    {"modbus_rtu_s", load_module<modbus_rtu_s, consumer_c>, create_modbus_rtu_s},
    {"modbus_tcp_s", load_module<modbus_tcp_s, consumer_c>, create_modbus_tcp_s},
    {"ua_s", load_module<ua_s, consumer_c>, create_ua_s},
};

template <typename Side, std::size_t N>
std::shared_ptr<Side> load(const family_row<Side> (&families)[N], const module_conf_entry& entry)
{
    if (!entry.valid)
        return nullptr;
    for (const family_row<Side>& family : families) {
        if (entry.so_name != std::string(family.type) + ".so")
            continue;
        if (!family.load)
            return nullptr;
        std::shared_ptr<Side> module = family.load(entry);
        return module && module->loaded() ? module : nullptr;
    }
    return nullptr;
}

template <typename Side, std::size_t N>
std::shared_ptr<Side> create(const family_row<Side> (&families)[N], const std::string& type)
{
    for (const family_row<Side>& family : families)
        if (type == family.type)
            return family.create ? family.create() : nullptr;
    return nullptr;
}

} // namespace

std::shared_ptr<producer_c> create_producer_module(const module_conf_entry& entry)
{
    return load(producer_families, entry);
}

std::shared_ptr<consumer_c> create_consumer_module(const module_conf_entry& entry)
{
    return load(consumer_families, entry);
}

std::shared_ptr<producer_c> create_new_producer(const std::string& type)
{
    return create(producer_families, type);
}

std::shared_ptr<consumer_c> create_new_consumer(const std::string& type)
{
    return create(consumer_families, type);
}
