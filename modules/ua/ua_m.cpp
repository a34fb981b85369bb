/*
 * Configures an OPC UA client producer held in an XML document. The root element carries the
 * client settings, and each child of its servers element becomes a ua_server_m with its own tag
 * table. The default constructor builds the document from generated template text, while the entry
 * constructor loads and validates a config file. Both then bind each root setting to an attribute,
 * creating missing ones, and load the servers. Setting bindings point into the document, so a
 * reload clears them and the servers before reading the file again, and rebinds afterwards.
 */
#include "modules/ua/ua_m.h"

#include "model/log.h"
#include "model/xml/xml_node.h"
#include "modules/roots/module_factory.h"
#include "modules/tag_table.h"

namespace {

// Dotted path of the servers element; each server's tag path appends the server element's name to
// it.
const std::string servers_path = "ua_m.servers";

// The server URL of the template and of added servers.
constexpr const char* template_url = "opc.tcp://192.168.1.120:48010";
// A server element lacking its URL gets another one.
constexpr const char* bound_url = "opc.tcp://192.168.1.121:48010";

// The client settings on the root, with the template's values; a root that
// lacks one gets it empty.
struct root_setting {
    // Attribute name on the root, and also the key under which bind_root_attributes stores its
    // binding.
    const char* name;
    // Written only into the template text; a loaded file keeps whatever value it has.
    const char* template_value;
};

// The order here sets the attribute order of the template's root element.
const root_setting root_settings[] = {
    {"CertificateTrustListLocation", "/mnt/user/rurazov/fenlow/configs/pki/trusted/certs/"},
    {"CertificateRevocationListLocation", "/mnt/user/rurazov/fenlow/configs/pki/trusted/crl/"},
    {"IssuersCertificatesLocation", "/mnt/user/rurazov/fenlow/configs/pki/issuers/certs/"},
    {"IssuersRevocationListLocation", "/mnt/user/rurazov/fenlow/configs/pki/issuers/crl/"},
    {"ClientCertificate", "/mnt/user/rurazov/fenlow/configs/pki/own/certs/fenlow.der"},
    {"ClientPrivateKey", "/mnt/user/rurazov/fenlow/configs/pki/own/private/fenlow.pem"},
    {"ApplicationUri", "urn:gateway:Tavrico:fenlow"},
    {"ApplicationName", "fenlow"},
    {"ProductUri", "urn:Tavrico:fenlow"},
    {"trace_do_not_flush", "1"},
    {"trace_active", "1"},
    {"trace_stack", "0"},
    {"trace_level", "INFO"},
    {"trace_max_size", "10000"},
    {"trace_rotate_pool", "5"},
};

// Choice list shared by every on/off row.
const std::vector<std::string> flag = {"0", "1"};

// Root property rows: a group header, then one row per root setting, whose last text names the
// setting it edits in settings_.
const row_spec root_rows[] = {
    {"UA Specifics", "", row_kind::group},
    {"CertificateTrustListLocation", "CertificateTrustListLocation", row_kind::text, "CertificateTrustListLocation"},
    {"CertificateRevocationListLocation", "CertificateRevocationListLocation", row_kind::text,
     "CertificateRevocationListLocation"},
    {"IssuersCertificatesLocation", "IssuersCertificatesLocation", row_kind::text, "IssuersCertificatesLocation"},
    {"IssuersRevocationListLocation", "IssuersRevocationListLocation", row_kind::text,
     "IssuersRevocationListLocation"},
    {"ClientCertificate", "ClientCertificate", row_kind::text, "ClientCertificate"},
    {"ClientPrivateKey", "ClientPrivateKey", row_kind::text, "ClientPrivateKey"},
    {"ApplicationUri", "ApplicationUri", row_kind::text, "ApplicationUri"},
    {"ApplicationName", "ApplicationName", row_kind::text, "ApplicationName"},
    {"ProductUri", "ProductUri", row_kind::text, "ProductUri"},
    {"trace_do_not_flush", "trace_do_not_flush", row_kind::choice, "trace_do_not_flush", flag},
    {"trace_active", "trace_active", row_kind::choice, "trace_active", flag},
    {"trace_stack", "trace_stack", row_kind::choice, "trace_stack", flag},
    {"trace_level", "trace_level", row_kind::choice, "trace_level",
     {"NONE", "ERROR", "WARNING", "SYSTEM", "INFO", "DEBUG", "ALL"}},
    {"trace_max_size", "max trace file size", row_kind::integer, "trace_max_size"},
    {"trace_rotate_pool", "max files in pool", row_kind::integer, "trace_rotate_pool"},
};

// Binding defaults; the template and Add server write the same but the URL.
const attribute_spec server_attributes[] = {
    {"ServerCertificate", ""},
    {"ServerUrl", bound_url},
    {"SecurityPolicy", "None"},
    {"SecurityMode", "None"},
    {"doServerCertificateVerify", "0"},
    {"disableErrorCertificateTimeInvalid", "0"},
    {"disableErrorCertificateIssuerTimeInvalid", "0"},
    {"disableErrorCertificateRevocationUnknown", "0"},
    {"disableErrorCertificateIssuerRevocationUnknown", "0"},
    {"disableErrorCertificateHostNameInvalid", "0"},
    {"disableEncryptedPasswordCheck", "0"},
    {"disableApplicationUriCheck", "0"},
    {"disableNonceLengthCheck", "0"},
};

// Property rows of one server; the Server ID row edits the element's name rather than an
// attribute.
const row_spec server_rows[] = {
    {"Server", "", row_kind::group},
    {"Server ID", "Server ID(arbitrary)", row_kind::element_name},
    {"ServerCertificate", "ServerCertificate", row_kind::text, "ServerCertificate"},
    {"ServerUrl", "ServerUrl", row_kind::text, "ServerUrl"},
    {"SecurityPolicy", "SecurityPolicy", row_kind::choice, "SecurityPolicy",
     {"None", "Basic256Sha256", "Basic256", "Basic128Rsa15"}},
    {"SecurityMode", "SecurityMode", row_kind::choice, "SecurityMode", {"None", "Sign", "SignAndEncrypt"}},
    {"doServerCertificateVerify", "doServerCertificateVerify", row_kind::choice, "doServerCertificateVerify", flag},
    {"disableErrorCertificateTimeInvalid", "disableErrorCertificateTimeInvalid", row_kind::choice,
     "disableErrorCertificateTimeInvalid", flag},
    {"disableErrorCertificateIssuerTimeInvalid", "disableErrorCertificateIssuerTimeInvalid", row_kind::choice,
     "disableErrorCertificateIssuerTimeInvalid", flag},
    {"disableErrorCertificateRevocationUnknown", "disableErrorCertificateRevocationUnknown", row_kind::choice,
     "disableErrorCertificateRevocationUnknown", flag},
    {"disableErrorCertificateIssuerRevocationUnknown", "disableErrorCertificateIssuerRevocationUnknown",
     row_kind::choice, "disableErrorCertificateIssuerRevocationUnknown", flag},
    {"disableErrorCertificateHostNameInvalid", "disableErrorCertificateHostNameInvalid", row_kind::choice,
     "disableErrorCertificateHostNameInvalid", flag},
    {"disableEncryptedPasswordCheck", "disableEncryptedPasswordCheck", row_kind::choice,
     "disableEncryptedPasswordCheck", flag},
    {"disableApplicationUriCheck", "disableApplicationUriCheck", row_kind::choice, "disableApplicationUriCheck",
     flag},
    {"disableNonceLengthCheck", "disableNonceLengthCheck", row_kind::choice, "disableNonceLengthCheck", flag},
};

const child_entry_kind server_kind = {334, server_attributes, server_rows};

// Built once on first call and shared by every server bunch and tag prop. Column 3 is the write
// flag, a choice of 0 or 1 read from the tag's write attribute.
const tag_schema& ua_m_schema()
{
    static const tag_schema schema = {
        {"Producer", "producer", column_read_only, tag_column_role::owner_module},
        {"node_id", "name", column_text, tag_column_role::name},
        {"addr", "addr", column_integer, tag_column_role::address},
        {"write", "", column_choice, tag_column_role::attribute, "write", false, {"0", "1"}},
        {"Consumers", "", column_read_only, tag_column_role::consumers},
    };
    return schema;
}

// Tag row of a server: the generic table prop over ua_m_schema, with a visible marker when the
// write binding is missing and no checks on edits.
class tag_prop_ua_m : public tag_prop_table_c<tag_prop_producer_c> {
public:
    tag_prop_ua_m(tree_entry_c* module, tree_entry_c* owner, tag_c* tag, TiXmlAttribute* addr, TiXmlAttribute* name,
                  TiXmlElement* element)
        : tag_prop_table_c(ua_m_schema(), module, owner, tag, addr, name, element)
    {
    }
    std::string value_text(int column) override
    {
        // When column 3 has no bound attribute, the cell shows ERROR instead of an empty value.
        if (column == 3 && !attributes_[3])
            return "ERROR";
        return tag_prop_table_c::value_text(column);
    }
    // Accepts every edit, so names and choices are stored exactly as typed.
    bool validate(int, const std::string&, std::string&) override { return true; }
};

// The server's element: its settings with the template's values.
std::string server_text(const std::string& name)
{
    std::string text = "<" + name;
    // Each attribute takes its binding default, except the certificate and the URL, which are
    // replaced. For example, ServerUrl gets template_url rather than bound_url.
    for (const attribute_spec& attribute : server_attributes) {
        std::string value = attribute.default_text;
        if (std::string_view(attribute.name) == "ServerCertificate")
            value = "/mnt/user/rurazov/fenlow/configs/pki/trusted/certs/uaservercpp.der";
        else if (std::string_view(attribute.name) == "ServerUrl")
            value = template_url;
        text += xml_attribute(attribute.name, value);
    }
    // Closes with an empty data child after the attributes.
    return text + "><data /></" + name + ">";
}

std::string ua_m_template_text()
{
    // Root attributes follow root_settings in order, followed by one server named uacpp under
    // servers, indented the way a file would be.
    std::string text = "<ua_m";
    for (const root_setting& setting : root_settings)
        text += xml_attribute(setting.name, setting.template_value);
    return text + ">\n    <servers>\n        " + server_text("uacpp") + "\n    </servers>\n</ua_m>\n";
}

} // namespace

// ---- server

ua_server_m::ua_server_m(ua_m* module, list& servers, TiXmlElement* element, const std::string& path)
    : child_entry(server_kind, module, module, servers, element)
{
    // The table is set before load_tags fills it from the server's path.
    set_bunch(std::make_unique<tag_prop_bunch_table_c>(ua_m_schema(), true));
    load_tags(module->document(), path);
}

std::shared_ptr<tag_prop_c> ua_server_m::create_tag_prop(TiXmlElement* element, tag_c* tag, TiXmlAttribute* name,
                                                         TiXmlAttribute* addr, int /*address*/)
{
    // Without an element there is nothing to bind, so no prop is made.
    if (!element)
        return nullptr;
    // Gives the element a write attribute, added when absent, before the prop is built over it.
    element->find_or_create_attribute("write");
    return std::make_shared<tag_prop_ua_m>(module_, this, tag, addr, name, element);
}

std::string ua_server_m::new_tag_text(int address)
{
    // New tag text with a placeholder NodeId, the given address and writing on; for example,
    // address 7 gives addr="7".
    return "<tag node_id=\"ns=2;s=***\" addr=\"" + std::to_string(address) + "\" write=\"1\"/>\n";
}

// ---- module

ua_m::ua_m()
{
    key_ = "ua_m";
    so_name_ = "ua_m.so";
    // No log element: the template is parsed without the log binding.
    if (!document_.parse_text(ua_m_template_text()))
        return;
    set_element(document_.find_element("ua_m"));
    loaded_ = true;
    bind_root_attributes();
    load_servers();
}

ua_m::ua_m(const module_conf_entry& entry)
    : producer_c(entry, family_schema("ua_m"))
{
    // If loading or validation fails, the module gets no settings, no servers and no element.
    if (!load_and_validate_file(entry.config_file))
        return;
    bind_root_attributes();
    load_servers();
    set_element(document_.find_element("ua_m"));
}

ua_m::~ua_m()
{
    servers_.clear();
}

void ua_m::bind_root_attributes()
{
    // A fresh set, so a rebind never keeps a binding from an earlier document.
    settings_ = attribute_set();
    for (const root_setting& setting : root_settings) {
        TiXmlAttribute* attribute = nullptr;
        bool created = false;
        // Each setting is looked up under the ua_m root and created when missing. A failure is
        // logged, but the binding, possibly null, is still stored, so the set always gets one
        // entry per setting.
        if (!document_.get_or_create_attribute(std::string("ua_m.") + setting.name, &attribute, &created) ||
            !attribute)
            log_error("can't create attribute %s", setting.name);
        settings_.set(setting.name, attribute);
    }
}

std::shared_ptr<ua_server_m> ua_m::make_server(TiXmlElement* element)
{
    // The tag path is servers_path plus the element's name; for example, an element named server2
    // gives ua_m.servers.server2.
    return std::make_shared<ua_server_m>(this, servers_, element, servers_path + "." + element->value_string());
}

void ua_m::load_servers()
{
    // Each element under servers_path becomes a server through make_server.
    load_child_entries(servers_, document_, servers_path, "ua_m process server",
                       [this](TiXmlElement* element) { return make_server(element); });
}

tree_item ua_m::insert_into_producer_tree(tree_item parent)
{
    // The module's own item is inserted first, so the servers can hang under it.
    tree_item own = module_c::insert_into_producer_tree(parent);
    insert_child_entries(servers_, own);
    return own;
}

void ua_m::on_add_ua_server()
{
    // The name comes from first_free_child_name over the server prefix with a limit of 4. The
    // element text comes from server_text, so an added server gets the template's URL and
    // certificate.
    add_child_entry(
        servers_, first_free_child_name(servers_, "server", 4), key_, "server", "server1 to server4", document_,
        servers_path, server_text, [this](TiXmlElement* element) { return make_server(element); }, item_);
}

void ua_m::on_delete_ua_m()
{
    shell().remove_producer_from_document(*this);
}

void ua_m::fill_properties()
{
    add_common_properties();
    // Common properties come first, then the root rows bound to settings_.
    fill_property_page(*this, settings_, root_rows);
}

void ua_m::reload_config()
{
    // Tags are released while the servers that own them still exist.
    release_tags();
    servers_.clear();
    // The old bindings point into the document the reload replaces.
    settings_ = attribute_set();
    // On failure the module keeps no servers or settings, yet set_element and the tree insert
    // still run on whatever the document holds.
    if (load_and_validate_file(config_file_)) {
        bind_root_attributes();
        load_servers();
    }
    set_element(document_.find_element("ua_m"));
    // Servers are re-inserted under the module's existing tree item.
    insert_child_entries(servers_, item_);
}

void ua_m::release_tags()
{
    // Each server releases the producer tags it owns.
    for (const auto& server : servers_)
        server->release_producer_tags();
}

std::shared_ptr<producer_c> create_ua_m()
{
    // Default-constructed, so it is built from the template rather than from a file.
    return std::make_shared<ua_m>();
}
