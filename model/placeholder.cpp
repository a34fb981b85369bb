/*
 * Builds the two built-in modules and their grid rows. The FAKE producer keeps a placeholder row
 * for each tag that consumers hold without a real producer, and EMPTY_CONSUMER rebuilds its list
 * of consumer-less tags on each selection. Each constructor records its instance in a file-level
 * pointer that the free functions use, so those functions do nothing or answer null until the
 * module exists and after it is destroyed. A row points at its tag and the tag at its producer row
 * through raw pointers, while the bunch owns the rows through shared pointers.
 */
#include "model/placeholder.h"

#include "model/module_type_hooks.h"
#include "model/shell_services.h"
#include "model/tag.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"

namespace {

fake_producer_c* g_fake = nullptr;
empty_consumer_c* g_empty = nullptr;

// Every column of both placeholder grids is read-only.
std::vector<tag_prop_column> read_only_columns(std::initializer_list<const char*> names)
{
    std::vector<tag_prop_column> columns;
    for (const char* name : names)
        columns.emplace_back(name, column_read_only);
    return columns;
}

class tag_prop_bunch_fake_m : public tag_prop_bunch_c {
public:
    // The FAKE grid has four columns, including consumers, and counts as a producer grid; the
    // EMPTY_CONSUMER grid below has three and does not.
    tag_prop_bunch_fake_m() : tag_prop_bunch_c(read_only_columns({"Producer", "Name", "Addr", "Consumers"})) {}
    bool is_producer_bunch() const override { return true; }
};

class tag_prop_bunch_empty_s : public tag_prop_bunch_c {
public:
    tag_prop_bunch_empty_s() : tag_prop_bunch_c(read_only_columns({"Producer", "Name", "Addr"})) {}
    bool is_producer_bunch() const override { return false; }
};

std::string module_name_of(tree_entry_c* module)
{
    // A null module and a module with a null name both give an empty text.
    const std::string* name = module ? module->name() : nullptr;
    return name ? *name : std::string();
}

} // namespace

// ---- FAKE

fake_producer_c::fake_producer_c()
{
    key_ = "FAKE";
    set_bunch(std::make_unique<tag_prop_bunch_fake_m>());
    g_fake = this;
    // With the default hooks root_item answers 0, so no tree item is made until the module types
    // register their hooks.
    if (tree_item root = module_type_hooks().root_item(tree_side::producer))
        insert_into_producer_tree(root);
}

fake_producer_c::~fake_producer_c()
{
    clear_children();
    // The global is reset only if it still names this instance, so a FAKE created later stays
    // registered.
    if (g_fake == this)
        g_fake = nullptr;
}

void fake_producer_c::clear_children()
{
    if (bunch())
        bunch()->clear();
}

std::shared_ptr<tag_c> fake_producer_c::create_tag(int address, const std::string& name)
{
    // The tag enters the tag map before its row exists; the bunch owns the row, and the tag keeps
    // only a raw pointer to it.
    auto tag = std::make_shared<tag_c>(address);
    register_tag(tag);
    auto row = std::make_shared<tag_prop_fake_m>(this, tag.get(), address, name);
    tag->set_producer(row.get());
    bunch()->append(row);
    return tag;
}

void fake_producer_c::remove_tag(tag_prop_c& placeholder_row)
{
    // The row's XML node, if it has one, is removed and forgotten before the row leaves the bunch
    // together with its grid row.
    if (placeholder_row.element()) {
        remove_xml_node(placeholder_row.element());
        placeholder_row.forget_element();
    }
    bunch()->remove_with_row(placeholder_row, row_of_tag_prop(placeholder_row));
}

// ---- EMPTY_CONSUMER

empty_consumer_c::empty_consumer_c()
{
    key_ = "EMPTY_CONSUMER";
    set_bunch(std::make_unique<tag_prop_bunch_empty_s>());
    g_empty = this;
    if (tree_item root = module_type_hooks().root_item(tree_side::consumer))
        insert_into_consumer_tree(root);
}

empty_consumer_c::~empty_consumer_c()
{
    if (g_empty == this)
        g_empty = nullptr;
}

int empty_consumer_c::on_select()
{
    // The list is rebuilt from the tag map on every selection, so it never keeps a tag that has
    // gained consumers since.
    bunch()->clear();
    for (const auto& [address, tag] : tag_map()) {
        if (!tag->consumers().empty())
            continue;
        tag_prop_c* producer = tag->producer();
        // A tag without producer row is listed with empty module and name.
        bunch()->append(std::make_shared<tag_prop_empty_s>(producer ? producer->module() : nullptr, tag,
                                                           producer ? producer->value_text(1) : std::string(),
                                                           address));
    }
    // The base selection runs only after the rows are built.
    return consumer_c::on_select();
}

// ---- rows

tag_prop_fake_m::tag_prop_fake_m(fake_producer_c* producer, tag_c* tag, int address, std::string name)
    : tag_prop_producer_c(producer, producer, tag), address_(address), name_text_(std::move(name))
{
}

std::string tag_prop_fake_m::value_text(int column)
{
    switch (column) {
    case 0: return module_name_of(module_);
    case 1: return name_text_;
    case 2: return std::to_string(address_);
    // Column 3 lists the tag's consumers; a row without a tag shows "ERROR".
    case 3: return tag_ ? tag_->consumer_names() : "ERROR";
    default: return {};
    }
}

std::string tag_prop_fake_m::describe()
{
    // Example: address 205 and name "x" give a new line, then "    producer = FAKE  addr = 205
    // name = x".
    return "\r\n    producer = FAKE  addr = " + std::to_string(address_) + " name = " + name_text_;
}

tag_prop_empty_s::tag_prop_empty_s(tree_entry_c* module, std::shared_ptr<tag_c> tag, std::string name, int address)
    : tag_prop_c(module, nullptr, tag.get()), keep_(std::move(tag)), name_text_(std::move(name)), address_(address)
{
}

std::string tag_prop_empty_s::value_text(int column)
{
    switch (column) {
    case 0: return module_name_of(module_);
    case 1: return name_text_;
    case 2: return std::to_string(address_);
    default: return {};
    }
}

// ---- singletons

fake_producer_c* fake_producer() { return g_fake; }
empty_consumer_c* empty_consumer() { return g_empty; }

std::shared_ptr<tag_c> create_fake_tag(int address, const std::string& name)
{
    return g_fake ? g_fake->create_tag(address, name) : nullptr;
}

bool kept_by_placeholder(const tag_c& tag)
{
    // A tag counts as held by a placeholder only when its producer row is a FAKE row; a tag
    // without a producer row does not.
    return tag.producer() && tag.producer()->is_fake();
}

void remove_fake_tag(tag_prop_c& placeholder_row)
{
    if (g_fake)
        g_fake->remove_tag(placeholder_row);
}

void clear_fake_producer()
{
    if (g_fake)
        g_fake->clear_children();
}

void hand_over_to_fake_producer(tag_c& tag, const std::string& name)
{
    if (!g_fake)
        return;
    // The tag keeps its address and its consumers; only its producer changes, to the new FAKE row
    // that the bunch owns.
    auto row = std::make_shared<tag_prop_fake_m>(g_fake, &tag, tag.address(), name);
    tag.set_producer(row.get());
    g_fake->bunch()->append(row);
    // The consumer grid's rows of the tag name the placeholder at once, not
    // after the next sort; the grid is redrawn once, not per row.
    if (tree_entry_c* shown = shell().consumer_grid_node())
        for (const auto& consumer : tag.consumers())
            if (consumer->owner() == shown)
                shown->rewrite_consumer_grid_row(*consumer, false);
}
