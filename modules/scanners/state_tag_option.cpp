/*
 * Binds a module's state-tag option. It fetches or creates the attribute at the given path, runs a
 * found value through the state-tag scanner, logs any refusals under the module's key, and gives
 * each accepted IP its diagnostic tag.
 */
#include "modules/scanners/state_tag_option.h"

#include "model/log.h"
#include "model/module.h"
#include "model/xml/xml_node.h"
#include "modules/gateway/corlex_m.h"
#include "modules/scanners/state_tag_scanner.h"

TiXmlAttribute* bind_state_tag_option(module_c& module, const std::string& path)
{
    TiXmlAttribute* state_tag = nullptr;
    bool created = false;
    module.document().get_or_create_attribute(path, &state_tag, &created);
    if (!state_tag) {
        log_error("can't create attribute %s", path.c_str());
        return nullptr;
    }
    // A new attribute has no pairs yet, so it returns with empty text and no scan is needed.
    if (created) {
        state_tag->set_value_text("");
        return state_tag;
    }
    state_tag_tables tables;
    parse_state_tags(state_tag->value_ref(), tables);
    // The text stays as the file has it; only the pairs read whole get a tag.
    if (!tables.errors.empty())
        log_error("%s state_tag: %s", module.key().c_str(), tables.errors.c_str());
    for (const auto& [ip, address] : tables.address_of_ip)
        create_diagnostic_tag(&module, address, module.key() + " " + ip + " state_tag");
    return state_tag;
}
