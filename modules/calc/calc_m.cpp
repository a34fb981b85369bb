/*
 * A calc_m module reads its configuration file, makes one producer tag and one grid row per
 * definition, and writes rows back as "$address=expression" lines. read_file passes each
 * definition the scanner finds to add_tag. add_tag either registers a tag or keeps the
 * definition's text in kept_, which file_text writes back unchanged. Edits change a row's
 * expression directly, or through on_tag_name_edited replace the row's tag with one at the new
 * address. The last constructed module is held in g_current, and create_calc_m refuses a second
 * module while it is set.
 */
#include "modules/calc/calc_m.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "model/log.h"
#include "model/path_helpers.h"
#include "model/shell_services.h"
#include "model/tag.h"
#include "model/xml/regular_file.h"
#include "modules/roots/module_factory.h"
#include "modules/scanners/calc_scanner.h"

namespace {

// Set by each constructor and cleared only by that module's destructor.
calc_m* g_current = nullptr;

// The decimal value of the digits; false when there are none or it leaves
// the range of tag addresses (1 .. INT_MAX).
bool address_of_digits(const std::string& digits, int& address)
{
    // "123" gives 123, while "", "0", "-5" and "2147483648" are refused; the range is checked
    // after each digit, so value stays well inside long long.
    if (digits.empty())
        return false;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return false;
    }
    if (value == 0)
        return false;
    address = static_cast<int>(value);
    return true;
}

bool reads_back(const std::string& expression)
{
    // The first ';' must be the last character and something must precede it: "a+b;" passes, but
    // "a;b;" and ";" fail.
    return !expression.empty() && expression.find(';') == expression.size() - 1 && expression.size() > 1;
}

} // namespace

// ---- rows

tag_prop_calc_m::tag_prop_calc_m(calc_m* module, std::shared_ptr<tag_c> tag, std::string name,
                                 std::string expression)
    : tag_prop_producer_c(module, module, tag.get()), shared_(std::move(tag)), name_(std::move(name)),
      expression_(std::move(expression))
{
}

void tag_prop_calc_m::set_shared_tag(std::shared_ptr<tag_c> tag)
{
    // Keeps the raw tag_ used by the base class in step with the owning pointer; null clears both.
    shared_ = std::move(tag);
    tag_ = shared_.get();
}

std::string tag_prop_calc_m::value_text(int column)
{
    // Columns follow tag_prop_bunch_calc_m's order; a row without a tag shows an empty address and
    // no consumers.
    switch (column) {
    case 0: return module_ && module_->name() ? *module_->name() : std::string();
    case 1: return name_;
    case 2: return tag_ ? std::to_string(tag_->address()) : std::string();
    case 3: return expression_;
    case 4: return tag_ ? tag_->consumer_names() : std::string();
    default: return {};
    }
}

bool tag_prop_calc_m::validate(int column, const std::string& text, std::string& message)
{
    // Only the expression column is checked here; name edits go through
    // calc_m::on_tag_name_edited.
    if (column != 3 || reads_back(text))
        return true;
    message = "calc_m: expression must end with its only ';'";
    return false;
}

void tag_prop_calc_m::on_value_set(int column, const std::string& text)
{
    // Only the expression is stored here.
    if (column == 3)
        expression_ = text;
}

std::string tag_prop_calc_m::describe()
{
    return " calc_m " + name_ + " = " + expression_;
}

// Only the name and expression columns are editable.
tag_prop_bunch_calc_m::tag_prop_bunch_calc_m()
    : tag_prop_bunch_c({{"Producer", column_read_only},
                        {"name", column_text},
                        {"addr", column_read_only},
                        {"expression", column_text},
                        {"Consumers", column_read_only}})
{
}

// ---- module

calc_m::calc_m()
{
    // A new module reads no file; loaded_ is true so that the first save can write its file.
    g_current = this;
    set_bunch(std::make_unique<tag_prop_bunch_calc_m>());
    key_ = "calc_m";
    so_name_ = "calc_m.so";
    config_file_ = "configs/";
    file_fixed_ = false;
    loaded_ = true;
}

calc_m::calc_m(const module_conf_entry& entry) : producer_c(entry, family_schema("calc_m"))
{
    g_current = this;
    set_bunch(std::make_unique<tag_prop_bunch_calc_m>());
    log_output("open file %s", config_file_path().c_str());
    // A file that cannot be read leaves the module unloaded: the document then
    // keeps its line, and no save writes an empty file in place of the one it had.
    loaded_ = read_file();
}

calc_m::~calc_m()
{
    if (g_current == this)
        g_current = nullptr;
}

// False when the path does not open as a regular file or cannot be read to the end; no definition
// is scanned from a partial read.
bool calc_m::read_file()
{
    const std::string path = config_file_path();
    // Only a regular file is opened: a named pipe never holds the program.
    const int fd = open_regular_file(path);
    if (fd < 0) {
        log_error("can't open %s", path.c_str());
        return false;
    }
    std::string text;
    const bool whole = read_to_end(fd, text);
    ::close(fd);
    if (!whole) {
        log_error("can't read %s", path.c_str());
        return false;
    }
    // The definitions of this module's file are this module's, whichever is current.
    calc_scan(text, [this](const std::string& address, const std::string& expression) { add_tag(address, expression); });
    return true;
}

void calc_m::add_tag(const std::string& address_text, const std::string& expression)
{
    int address = 0;
    // An address that is not a valid tag address keeps its definition as text instead of a row, so
    // the next save does not drop it.
    if (!address_of_digits(address_text, address)) {
        log_error("calc_m: addr %s is not a tag address; its definition is kept in the file", address_text.c_str());
        kept_.emplace_back(address_text, expression);
        return;
    }
    std::string owner;
    bool fake = false;
    // An address already held by another producer is likewise kept as text.
    if (!is_tag_addr_free(address, &owner, &fake)) {
        log_error("calc_m: addr %d already exists in %s; its definition is kept in the file", address,
                  owner.c_str());
        kept_.emplace_back(address_text, expression);
        return;
    }
    auto tag = std::make_shared<tag_c>(address);
    auto prop = std::make_shared<tag_prop_calc_m>(this, tag, "$" + address_text, expression);
    tag->set_producer(prop.get());
    // When a placeholder held the address, its consumers move to the new tag, so their
    // subscriptions survive.
    if (fake) {
        if (std::shared_ptr<tag_c> placeholder = find_tag(address))
            move_consumers_to_tag(placeholder, *tag);
    }
    // A tag that fails to register is dropped, but the row stays without a tag, and file_text
    // skips such a row.
    if (!register_tag(tag))
        prop->set_shared_tag(nullptr);
    bunch()->append(prop);
}

std::shared_ptr<tag_prop_c> calc_m::add_new_tag(int row)
{
    // A new row has no tag and no name, so it is not written until a valid name is entered.
    auto prop = std::make_shared<tag_prop_calc_m>(this, nullptr, "", "");
    bunch()->insert_at(prop, row);
    return prop;
}

bool calc_m::on_tag_name_edited(int row, const std::string& text)
{
    auto prop = std::dynamic_pointer_cast<tag_prop_calc_m>(bunch()->at_row(row));
    if (!prop)
        return false;
    int address = 0;
    // The name must be "$" and at least three digits: "$12" is refused, "$100" gives address 100,
    // and "$001" gives address 1 while the name text stays "$001".
    if (text.size() < 4 || text[0] != '$' || !address_of_digits(text.substr(1), address)) {
        log_error("calc_m: name \"%s\" refused: a formula's name is \"$\" and its tag address in at least "
                  "3 digits (1 to 2147483647)",
                  text.c_str());
        return false;
    }
    if (tag_c* tag = prop->tag()) {
        // An unchanged address changes nothing and succeeds.
        if (tag->address() == address)
            return true;
        // A tag with subscribers keeps its address.
        if (!tag->consumers().empty()) {
            log_error("can't change address of calc tag, subscription list is not empty");
            return false;
        }
    }
    // An address another producer holds, or a placeholder, is refused: the
    // new tag could not be registered and would be lost on the next save.
    std::string owner;
    bool fake = false;
    // A placeholder counts as taken here, unlike in add_tag, because no consumers are moved over
    // on this path.
    if (!is_tag_addr_free(address, &owner, &fake) || fake) {
        log_error("calc_m: addr %d already exists in %s", address, owner.empty() ? "a placeholder" : owner.c_str());
        return false;
    }
    // The old tag is detached and unregistered only after the new address has passed every check,
    // so a refused edit leaves it in place.
    if (tag_c* tag = prop->tag()) {
        log_output("Removed tag %d", tag->address());
        tag->set_producer(nullptr);
        unregister_tag_addr(tag->address());
        prop->set_shared_tag(nullptr);
    }
    auto tag = std::make_shared<tag_c>(address);
    tag->set_producer(prop.get());
    register_tag(tag);
    prop->set_shared_tag(tag);
    log_output("Tag %d created", address);
    shell().update_producer_grid_row(*prop, row);
    prop->set_name_text(text);
    return true;
}

std::string calc_m::file_text() const
{
    // Rows without a tag, or whose expression would not read back, are logged and left out; the
    // kept definitions follow the rows.
    std::string text;
    for (const auto& row : bunch()->tag_list) {
        auto& prop = static_cast<tag_prop_calc_m&>(*row);
        if (!prop.tag()) {
            log_error("calc_m: a row without a valid name (\"$\" and a free address) not written: %s",
                      prop.expression().empty() ? "(no expression)" : prop.expression().c_str());
            continue;
        }
        if (!reads_back(prop.expression())) {
            log_error("calc_m: %s not written, its expression must end with its only ';'", prop.name_text().c_str());
            continue;
        }
        text += prop.name_text() + "=" + prop.expression() + "\n";
    }
    // What the load could not make a row of stays in the file as it was.
    for (const auto& [address, expression] : kept_)
        text += "$" + address + "=" + expression + "\n";
    return text;
}

bool calc_m::stage_config(whole_file_batch& batch)
{
    const std::string path = config_file_path();
    // A module whose file did not load is not staged, so its file is not replaced by text built
    // from an incomplete load.
    if (!loaded_) {
        log_error("can't save %s: the file did not load", path.c_str());
        return false;
    }
    return batch.stage(path, file_text());
}

void calc_m::reload_config()
{
    // Tags and kept definitions are cleared before reading again, so no definition is counted
    // twice.
    release_tags();
    kept_.clear();
    loaded_ = read_file();
    show_tags();
}

void calc_m::release_tags()
{
    release_producer_tags();
}

tree_item calc_m::insert_into_producer_tree(tree_item parent)
{
    return module_c::insert_into_producer_tree(parent);
}

void calc_m::on_delete_calc_m()
{
    shell().remove_producer_from_document(*this);
}

std::string escape_calc_expression(const std::string& text)
{
    // Each of the five markup characters becomes its entity, and every other byte, control bytes
    // included, is copied unchanged; "a<b" becomes "a&lt;b".
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string calc_m::export_text() const
{
    std::string text = "<data>\n";
    for (const auto& row : bunch()->rows) {
        auto& prop = static_cast<tag_prop_calc_m&>(*row);
        // A row without a tag has no address to export.
        if (!prop.tag() || prop.name_text().empty())
            continue;
        // addr is the name text without its "$"; only the expression is escaped.
        text += "    <tag addr=\"" + prop.name_text().substr(1) + "\" name=\"" + prop.name_text() +
                "\" expression=\"" + escape_calc_expression(prop.expression()) + "\" />\n";
    }
    return text + "</data>\n";
}

void calc_m::export_tags()
{
    // Beside the open gateway.conf; either separator ends its folder.
    std::string path = shell().current_document_path();
    // The folder is the open document's path up to and including its last "/" or "\"; for
    // "C:\cfg\gateway.conf" the file is proposed as "C:\cfg\" plus data_file_name(), and a path
    // without a separator proposes the bare file name.
    const std::size_t separator = path.find_last_of("\\/");
    path = separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
    path += data_file_name();
    // The dialog may change the path or cancel, and a cancel writes nothing.
    if (!shell().ask_xml_file_path(path))
        return;
    if (!write_whole_file(path, export_text()))
        log_error("can't write %s", path.c_str());
}

calc_m* current_calc_m()
{
    return g_current;
}

std::shared_ptr<producer_c> create_calc_m()
{
    // Only one calc_m may exist; while one is current, this logs an error and returns null.
    if (g_current) {
        log_error("calc_m already exist in configuration, not more than one");
        return nullptr;
    }
    return std::make_shared<calc_m>();
}
