/*
 * Holds the tag rows and the bunch that lists them. A producer row clears itself from its tag when
 * destroyed, and unregisters that tag if nobody consumes it. A bunch keeps each row in two
 * vectors: tag_list in insertion order, and rows in display order. The sort indexes map keys to
 * tag_list positions, and a lazily built hash maps a row pointer to its display row. Removals made
 * while the removals_ count is above zero are collected and erased together by end_removals. The
 * file also checks integer cell text and asks the module's schema whether an attribute value is
 * accepted.
 */
#include "model/tag_prop.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "model/module.h"
#include "model/shell_services.h"
#include "model/shown_part.h"
#include "model/tag.h"
#include "model/tree_entry.h"
#include "model/xml/schema_values.h"
#include "model/xml/xml_node.h"

// ---- rows

std::string tag_prop_c::property_name(int column)
{
    // Column 1's name comes from the module, and is empty without one. Any column past 2 gives an
    // empty name, which tag_cell_accepts replaces with "text".
    switch (column) {
    case 0: return "producer";
    case 1: return module_ ? module_->tag_name_key() : std::string();
    case 2: return "addr";
    default: return {};
    }
}

TiXmlAttribute* tag_prop_c::attribute(int column)
{
    // Only the name and address columns map to an attribute. Column 0 and all others give null, so
    // tag_cell_accepts skips the schema check for them.
    switch (column) {
    case 1: return name_;
    case 2: return addr_;
    default: return nullptr;
    }
}

void tag_prop_c::append_attribute_text(std::string& out, const TiXmlAttribute* attribute, const std::string& label)
{
    // A null attribute prints "unknown" after the label. Otherwise the value is quoted and
    // bounded.
    out += label;
    // The description pane shows it on every selection: a bounded part.
    if (attribute)
        out += "\"" + shown_part(attribute->value_text()) + "\"";
    else
        out += "unknown";
}

std::string tag_prop_c::describe()
{
    // Example result: "\r\n    module=M addr=\"5\" name=\"T\"". With no module name, "Error\r\n"
    // puts addr on the next line.
    std::string text = "\r\n    module=";
    const std::string* module_name = module_ ? module_->name() : nullptr;
    text += module_name ? *module_name : "Error\r\n";
    append_attribute_text(text, addr_, " addr=");
    append_attribute_text(text, name_, " name=");
    return text;
}

bool tag_prop_c::number_value(int column, int& out)
{
    // Only the address column has a number, and only while the row has a tag. It is the tag's
    // address, not the attribute's text, so rows without a tag fall into sort_by_number's
    // unnumbered tail.
    if (column != 2 || !tag_)
        return false;
    out = tag_->address();
    return true;
}

TiXmlAttribute* tag_prop_c::find_attribute(const std::string& name) const
{
    return element_ ? element_->find_attribute(name) : nullptr;
}

tag_prop_producer_c::~tag_prop_producer_c()
{
    // Only when this row is its tag's producer: a row that merely points at a tag leaves it alone.
    if (!tag_ || tag_->producer() != this)
        return;
    // The tag forgets its dying producer row, so it never points at freed memory.
    tag_->set_producer(nullptr);
    // A tag nobody consumes goes with its producer row; only this row's own
    // tag is erased, never another tag that took the address since.
    if (tag_->consumers().empty() && find_tag(tag_->address()).get() == tag_)
        unregister_tag_addr(tag_->address());
}

// ---- bunch

namespace {

// The sort indexes name tag-list positions; moved maps an old position to
// its position after removals (-1: removed). Keys of removed rows leave the
// index, so Find counts only rows that are still there.
template <typename Index, typename Moved>
void renumber_positions(Index& index, const Moved& moved)
{
    for (auto it = index.begin(); it != index.end();) {
        // Example: after position 2 is removed, 0 stays 0, 2 leaves the index and 5 becomes 4.
        const int position = moved(it->second);
        if (position < 0) {
            it = index.erase(it);
        } else {
            it->second = position;
            ++it;
        }
    }
}

// Rows read by row_of's scans and index builds, summed over all bunches and read through
// tag_rows_searched.
long long g_rows_searched = 0;

} // namespace

long long tag_rows_searched()
{
    return g_rows_searched;
}

tag_c* tag_prop_bunch_c::tag_at_row(int row) const
{
    prop_ptr prop = at_row(row);
    return prop ? prop->tag() : nullptr;
}

tag_prop_bunch_c::prop_ptr tag_prop_bunch_c::at_row(int row) const
{
    // A negative or too-large row gives null rather than failing.
    return row >= 0 && static_cast<std::size_t>(row) < rows.size() ? rows[static_cast<std::size_t>(row)] : nullptr;
}

void tag_prop_bunch_c::clear()
{
    // The display rows go first, so rows_changed also drops the row index before the rows are
    // released.
    rows.clear();
    rows_changed();
    cursor_ = 0;
    numeric_index_.clear();
    text_index_.clear();
    // Released after the containers are empty: a row's destructor may look back.
    std::vector<prop_ptr> old;
    old.swap(tag_list);
}

void tag_prop_bunch_c::reserve(std::size_t count)
{
    // Room is added on top of the current sizes, for count more rows in both vectors.
    tag_list.reserve(tag_list.size() + count);
    rows.reserve(rows.size() + count);
}

void tag_prop_bunch_c::append(const prop_ptr& prop)
{
    tag_list.push_back(prop);
    rows.push_back(prop);
    // A row added at the end moves no other: the index takes it as it stands.
    if (row_index_built_)
        row_index_.emplace(prop.get(), static_cast<int>(rows.size() - 1));
}

void tag_prop_bunch_c::insert_at(const prop_ptr& prop, int row)
{
    // A negative or past-the-end row appends. Inside the range, the display rows shift, so
    // rows_changed drops the row index; tag_list still takes the row at its end.
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) {
        append(prop);
        return;
    }
    tag_list.push_back(prop);
    rows.insert(rows.begin() + row, prop);
    rows_changed();
}

void tag_prop_bunch_c::remove_row(std::size_t position, int row)
{
    // A position outside tag_list removes nothing.
    if (position >= tag_list.size())
        return;
    prop_ptr keep = tag_list[position]; // released last, after the bookkeeping
    // Example with gone = 3: 3 gives -1, 5 gives 4, and 1 stays 1.
    const auto moved = [gone = static_cast<int>(position)](int old) {
        return old == gone ? -1 : old > gone ? old - 1 : old;
    };
    renumber_positions(numeric_index_, moved);
    renumber_positions(text_index_, moved);
    tag_list.erase(tag_list.begin() + static_cast<std::ptrdiff_t>(position));
    // The display rows change only when row names one of them.
    if (row >= 0 && static_cast<std::size_t>(row) < rows.size()) {
        rows.erase(rows.begin() + row);
        rows_changed();
    }
    cursor_ = rows.size();
}

void tag_prop_bunch_c::remove_with_row(const tag_prop_c& prop, int row)
{
    // In a batch, a row already collected is ignored. The row at the given display row is used
    // when it is this row; otherwise tag_list is searched, and an unknown row is ignored. removed_
    // keeps each collected row alive until end_removals.
    if (removals_ > 0) {
        if (removed_set_.count(&prop))
            return;
        prop_ptr held = at_row(row);
        if (held.get() != &prop) {
            auto found = std::find_if(tag_list.begin(), tag_list.end(), [&](const prop_ptr& p) { return p.get() == &prop; });
            if (found == tag_list.end())
                return;
            held = *found;
        }
        removed_set_.insert(&prop);
        removed_.push_back(std::move(held));
        return;
    }
    // Outside a batch the row leaves at once, found by a linear search of tag_list.
    auto it = std::find_if(tag_list.begin(), tag_list.end(), [&](const prop_ptr& p) { return p.get() == &prop; });
    if (it != tag_list.end())
        remove_row(static_cast<std::size_t>(it - tag_list.begin()), row);
}

void tag_prop_bunch_c::end_removals()
{
    // With nested batches only the outermost end does the work. Called with no batch open, it does
    // nothing.
    if (removals_ == 0 || --removals_ > 0)
        return;
    auto removed = [this](const prop_ptr& p) { return removed_set_.count(p.get()) > 0; };
    if (!numeric_index_.empty() || !text_index_.empty()) {
        // Example: five rows with 1 and 3 removed give new_position [0, -1, 1, -1, 2].
        std::vector<int> new_position(tag_list.size(), -1);
        int kept = 0;
        for (std::size_t i = 0; i < tag_list.size(); ++i)
            if (!removed(tag_list[i]))
                new_position[i] = kept++;
        const auto moved = [&new_position](int old) {
            const auto at = static_cast<std::size_t>(old);
            return old >= 0 && at < new_position.size() ? new_position[at] : -1;
        };
        renumber_positions(numeric_index_, moved);
        renumber_positions(text_index_, moved);
    }
    // Both vectors lose the collected rows in one pass each, keeping the order of the others.
    std::erase_if(tag_list, removed);
    std::erase_if(rows, removed);
    rows_changed();
    cursor_ = rows.size();
    removed_set_.clear();
    // Released last, after the bookkeeping: a row's destructor may look back.
    std::vector<prop_ptr> old;
    old.swap(removed_);
}

void tag_prop_bunch_c::remove(const tag_prop_c& prop)
{
    // A row not shown passes -1, so only tag_list loses it.
    auto it = std::find_if(rows.begin(), rows.end(), [&](const prop_ptr& p) { return p.get() == &prop; });
    remove_with_row(prop, it == rows.end() ? -1 : static_cast<int>(it - rows.begin()));
}

tag_prop_bunch_c::prop_ptr tag_prop_bunch_c::find_by_addr(int address) const
{
    // The first row whose tag has the address wins; rows without a tag are skipped. The search is
    // linear over tag_list.
    for (const auto& prop : tag_list)
        if (prop->tag() && prop->tag()->address() == address)
            return prop;
    return nullptr;
}

int tag_prop_bunch_c::row_by_number(int key) const
{
    // The number of keys below key, which is the ascending row of the first key not below it.
    return static_cast<int>(std::distance(numeric_index_.begin(), numeric_index_.lower_bound(key)));
}

int tag_prop_bunch_c::row_by_text(const std::string& key) const
{
    return static_cast<int>(std::distance(text_index_.begin(), text_index_.lower_bound(key)));
}

int tag_prop_bunch_c::find_row_by_key(const std::string& key) const
{
    // Only the numeric sort (1) and the text sort (2) can be searched; other sorts give -1. For a
    // numeric sort, text that is not a number searches for 0.
    if (sort_kind_ != 1 && sort_kind_ != 2)
        return -1;
    if (sort_ascending_) {
        // Example with keys {3, 5, 9}: "5" gives row 1; "10" gives 3, which equals keyed_rows, so
        // the result is -1.
        const int row = sort_kind_ == 1 ? row_by_number(std::atoi(key.c_str())) : row_by_text(key);
        // Past the last key: no match, not the first row that has no key.
        return row < keyed_rows() ? row : -1;
    }
    // Descending rows run the index backwards: the smallest key not below the
    // text is found at the first of its equal rows counted from the end.
    auto from_end = [](const auto& index, const auto& wanted) {
        auto found = index.lower_bound(wanted);
        if (found == index.end())
            return -1;
        // Example, descending with keys {3, 5, 9} shown as 9, 5, 3: "5" finds 5; past its equal
        // keys is 9, one key from the end, so the result is row 1.
        return static_cast<int>(std::distance(index.upper_bound(found->first), index.end()));
    };
    return sort_kind_ == 1 ? from_end(numeric_index_, std::atoi(key.c_str())) : from_end(text_index_, key);
}

int tag_prop_bunch_c::keyed_rows() const
{
    // Rows without a number are shown after the keyed ones, so this count can be below
    // rows.size().
    return static_cast<int>(sort_kind_ == 1 ? numeric_index_.size() : text_index_.size());
}

template <typename Index>
void tag_prop_bunch_c::number_rows(const Index& index, bool ascending)
{
    // The display rows are rebuilt in index order, then reversed for descending.
    rows.clear();
    for (const auto& [key, position] : index)
        rows.push_back(tag_list[static_cast<std::size_t>(position)]);
    if (!ascending)
        std::reverse(rows.begin(), rows.end());
    rows_changed();
}

void tag_prop_bunch_c::rows_changed()
{
    // The next row_of call falls back to a single linear scan before it builds a hash.
    rows_read_ = false;
    if (!row_index_built_)
        return;
    row_index_built_ = false;
    // Released, not cleared: a cleared map keeps its buckets, and each later
    // change would sweep them again.
    std::unordered_map<const tag_prop_c*, int>().swap(row_index_);
}

int tag_prop_bunch_c::row_of(const tag_prop_c& prop)
{
    // The first lookup after a change scans rows, counting up to the match. A second lookup builds
    // the hash, counting every row, and lookups after that cost one hash find until rows_changed.
    if (!row_index_built_ && !rows_read_) {
        rows_read_ = true;
        for (std::size_t row = 0; row < rows.size(); ++row)
            if (rows[row].get() == &prop) {
                g_rows_searched += static_cast<long long>(row + 1);
                return static_cast<int>(row);
            }
        g_rows_searched += static_cast<long long>(rows.size());
        return -1;
    }
    if (!row_index_built_) {
        row_index_.reserve(rows.size());
        for (std::size_t row = 0; row < rows.size(); ++row)
            row_index_.emplace(rows[row].get(), static_cast<int>(row));
        g_rows_searched += static_cast<long long>(rows.size());
        row_index_built_ = true;
    }
    const auto found = row_index_.find(&prop);
    return found == row_index_.end() ? -1 : found->second;
}

void tag_prop_bunch_c::sort_by_text(bool ascending, int column)
{
    // The text index maps each row's column text to its tag_list position, and the display rows
    // follow that order.
    sort_kind_ = 2;
    sort_ascending_ = ascending;
    text_index_.clear();
    for (std::size_t i = 0; i < tag_list.size(); ++i)
        text_index_.emplace(tag_list[i]->value_text(column), static_cast<int>(i));
    number_rows(text_index_, ascending);
    // cursor_ goes to the end of the new order, as after every reorder or removal.
    cursor_ = rows.size();
}

void tag_prop_bunch_c::sort_by_number(bool ascending, int column)
{
    sort_kind_ = 1;
    sort_ascending_ = ascending;
    numeric_index_.clear();
    // Positions of rows without a number, in tag_list order.
    std::vector<int> without_number;
    for (std::size_t i = 0; i < tag_list.size(); ++i) {
        int value = 0;
        if (tag_list[i]->number_value(column, value))
            numeric_index_.emplace(value, static_cast<int>(i));
        else
            without_number.push_back(static_cast<int>(i));
    }
    number_rows(numeric_index_, ascending);
    // Rows without a number keep their place after the numbered ones, never dropped.
    for (int position : without_number)
        rows.push_back(tag_list[static_cast<std::size_t>(position)]);
    cursor_ = rows.size();
}

bool is_tag_integer_text(const std::string& text)
{
    // A leading '-' counts only when something follows it, so a lone "-" reaches the digit check
    // and fails. Empty text fails at once.
    std::size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
        // Stopping past INT_MAX + 1 keeps the long long from overflowing on long digit strings.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    // A negative number may reach INT_MAX + 1 and a positive one only INT_MAX. For example,
    // "-2147483648" passes and "2147483648" fails.
    return text[0] == '-' || value <= INT_MAX;
}

std::string tag_integer_refusal(const std::string& name, const std::string& text)
{
    if (is_tag_integer_text(text))
        return {};
    if (text.empty())
        return name + " is empty, not a whole number";
    // Digits alone, with an optional '-', mean the number is only too large. Example:
    // "99999999999" is "beyond a 32-bit number", while "-" and "1.5" are "not a whole number".
    const std::size_t digits_from = text[0] == '-' ? 1 : 0;
    const bool decimal = text.size() > digits_from &&
                         text.find_first_not_of("0123456789", digits_from) == std::string::npos;
    return name + " " + text + (decimal ? " is beyond a 32-bit number" : " is not a whole number");
}

bool tag_cell_accepts(tag_prop_c& prop, const tag_prop_bunch_c& bunch, int column, const std::string& text,
                      std::string& message)
{
    std::string what = prop.property_name(column);
    if (what.empty())
        what = "text";
    // An integer column refuses non-integer text before the module's own validate is asked.
    if (column >= 0 && column < bunch.column_count() &&
        bunch.columns[static_cast<std::size_t>(column)].kind == column_integer && !is_tag_integer_text(text)) {
        message = "tag " + text + " " + what + " must be a number";
        return false;
    }
    // Cleared so that a refusal without a message from validate gets the generic one.
    message.clear();
    if (!prop.validate(column, text, message)) {
        if (message.empty())
            message = "tag " + prop.value_text(1) + ": " + what + " " + text + " is refused";
        return false;
    }
    // The module's own rules passed; the file must hold the value at the next open too.
    const TiXmlAttribute* attribute = prop.attribute(column);
    // The schema is asked only when the column has an attribute and the row has both an element
    // and a module.
    if (attribute && prop.element() && prop.module()) {
        message = schema_value_refusal(prop.module()->owning_module(), *prop.element(), attribute->name_string(),
                                       text);
        if (!message.empty()) {
            message = "tag " + prop.value_text(1) + ": " + message;
            return false;
        }
    }
    return true;
}

namespace {

std::string refusal_of(const module_c* module, const std::vector<std::string>& names, const std::string& attribute,
                       const std::string& text)
{
    // With no module or no schema, every value is accepted.
    if (!module || !module->validator().has_schema())
        return {};
    const xml_preproc_c& validator = module->validator();
    // The schema file is read from the program directory's xml_schemas folder.
    const schema_verdict verdict =
        check_schema_value(shell().program_dir_path("xml_schemas") + "/" + validator.schema_name(),
                           validator.repeated_paths(), names, attribute, text);
    if (verdict.accepted())
        return {};
    return attribute + " = " + shown_part(text) + " is refused by the module's schema: " + shown_part(verdict.reason);
}

} // namespace

std::string schema_value_refusal(const module_c* module, const TiXmlElement& element, const std::string& attribute,
                                 const std::string& text)
{
    // The names run from the element up through its element ancestors, then are reversed to start
    // at the outermost; a/b/c gives [a, b, c].
    std::vector<std::string> names{element.value_string()};
    for (const TiXmlNode* node = element.parent(); node && node->as_element(); node = node->parent())
        names.push_back(node->value_string());
    std::reverse(names.begin(), names.end());
    return refusal_of(module, names, attribute, text);
}

std::string schema_value_refusal(const module_c* module, const std::string& element_path,
                                 const std::string& attribute, const std::string& text)
{
    std::vector<std::string> names;
    std::size_t from = 0;
    // A dotted path splits at each dot: "a.b.c" gives [a, b, c], and a path without a dot gives
    // one name.
    for (std::size_t dot = element_path.find('.'); dot != std::string::npos; dot = element_path.find('.', from)) {
        names.push_back(element_path.substr(from, dot - from));
        from = dot + 1;
    }
    names.push_back(element_path.substr(from));
    return refusal_of(module, names, attribute, text);
}
