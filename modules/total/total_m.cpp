/*
 * Shows every tag of tag_map() as a read-only table. The bunch walks the map with its own iterator
 * and skips tags that have no producer row, while row numbers map straight to positions in the
 * map's key order. total_m owns one such bunch and, when a root producer exists, inserts itself
 * under that root's tree item. It also registers itself in a file-level pointer, which
 * total_node() returns until that same object is destroyed.
 */
#include "modules/total/total_m.h"

#include <iterator>

#include "modules/roots/root_producer.h"

namespace {

// Set by the newest total_m constructed and cleared only by that same object's destructor, so
// destroying an older instance leaves a newer one registered.
total_m* g_total = nullptr;

} // namespace

tag_prop_bunch_total_m::tag_prop_bunch_total_m()
    : tag_prop_bunch_c({{"Producer", column_read_only},
                        {"name", column_read_only},
                        {"addr", column_read_only},
                        {"Consumers", column_read_only}}),
      cursor_(tag_map().end())
{
    // Searches look up addresses.
    sort_by_number(true, 2);
}

int tag_prop_bunch_total_m::row_by_number(int key) const
{
    // Row of the first tag whose key is not below key, counted from the map's start. For example,
    // keys 5, 9 and 12 with key 10 give row 2, and a key past all of them gives the tag count.
    return static_cast<int>(std::distance(tag_map().begin(), tag_map().lower_bound(key)));
}

int tag_prop_bunch_total_m::tag_count() const
{
    return static_cast<int>(tag_map().size());
}

// A tag without a producer row has nothing to show; the listing goes on past it.
void tag_prop_bunch_total_m::skip_rowless()
{
    while (cursor_ != tag_map().end() && !cursor_->second->producer())
        ++cursor_;
}

void tag_prop_bunch_total_m::first()
{
    cursor_ = tag_map().begin();
    skip_rowless();
}

void tag_prop_bunch_total_m::next()
{
    // The guard keeps next() at the end from incrementing end(), which would be undefined.
    if (cursor_ != tag_map().end())
        ++cursor_;
    skip_rowless();
}

tag_prop_c* tag_prop_bunch_total_m::current() const
{
    // Null once the walk has passed the last tag that has a producer row.
    return cursor_ == tag_map().end() ? nullptr : cursor_->second->producer();
}

tag_c* tag_prop_bunch_total_m::tag_at_row(int row) const
{
    if (row < 0 || row >= tag_count())
        return nullptr;
    // Rows index the map directly and include tags without a producer, unlike the first/next walk.
    return std::next(tag_map().begin(), row)->second.get();
}

std::string tag_prop_bunch_total_m::cell_text(tag_prop_c& prop, int column) const
{
    // Column 3 holds consumer names taken from the prop's tag, or is empty when the prop has no
    // tag; every other column comes from the prop itself.
    if (column == 3)
        return prop.tag() ? prop.tag()->consumer_names() : std::string();
    return prop.value_text(column);
}

total_m::total_m()
{
    g_total = this;
    key_ = "total_m";
    sort_column_ = 2;
    set_bunch(std::make_unique<tag_prop_bunch_total_m>());
    if (root_producer_c* root = root_producer())
        insert_into_producer_tree(root->item());
}

total_m::~total_m()
{
    if (g_total == this)
        g_total = nullptr;
}

total_m* total_node()
{
    return g_total;
}
