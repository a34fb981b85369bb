/*
 * Builds and owns the XML node tree: nodes, attributes, and the document that loads and parses
 * text. Objects of TiXmlBase's kinds get their memory from one shared pool of exact-size free
 * lists, which hands its chunks back once the last block is freed. Attribute names are interned in
 * one shared, locked table that is emptied when the last attribute goes. A parent owns its
 * children through a doubly linked list and deletes them with itself, and an element owns its
 * attribute list the same way. Loading reads the whole input, turns CR LF and lone CR into LF,
 * then parses; a document keeps the first error it meets until clear_error.
 */
#include "model/xml/xml_node.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <new>
#include <stdexcept>

#include <sys/mman.h>
#include <sys/stat.h>

#include "model/xml/regular_file.h"
#include "model/xml/xml_parsing.h"

namespace {

// Indexed by error id, so each entry must sit at its id's position; tixml_error_text checks the
// range.
const char* const error_texts[TIXML_ERROR_STRING_COUNT] = {
    "No error",
    "Error",
    "Failed to open file",
    "Memory allocation failed.",
    "Error parsing Element.",
    "Failed to read Element name",
    "Error reading Element value.",
    "Error reading Attributes.",
    "Error: empty tag.",
    "Error reading end tag.",
    "Error parsing Unknown.",
    "Error parsing Comment.",
    "Error parsing Declaration.",
    "Error document empty.",
    "Error null (0) or unexpected EOF found in input stream.",
    "Error parsing CDATA.",
    "Error when TiXmlDocument added to document, because TiXmlDocument can only be at the root.",
};

// The C library's atoi, without its undefined behaviour on overflow.
int to_int(const char* text)
{
    errno = 0;
    // strtol stops at the first non-digit and gives 0 when there is none; on overflow it answers
    // LONG_MAX or LONG_MIN, which the clamps below turn into the int limits, so "3000000000" with
    // a 64-bit long comes back as INT_MAX.
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

void tixml::normalise_line_ends(std::string& text)
{
    char* const begin = text.data();
    char* const end = begin + text.size();
    // Text with no CR is left as it is, with no pass over it beyond this search.
    char* cr = static_cast<char*>(std::memchr(begin, '\r', text.size()));
    if (!cr)
        return;
    // In place, a run at a time: what is kept only ever moves left.
    char* kept = cr;
    // Example: "a\r\nb\rc" starts at the CR at index 1; the first turn writes LF there, skips CR
    // LF and moves "b" to index 2, the second writes LF at 3 and moves "c" to 4, and the resize to
    // 5 leaves "a\nb\nc".
    for (const char* from = cr; from < end;) {
        // from is at a CR.
        *kept++ = '\n';
        ++from;
        // A CR LF pair becomes one LF.
        if (from < end && *from == '\n')
            ++from;
        const char* next = static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(end - from)));
        const char* stop = next ? next : end;
        // memmove, as the kept run and its source overlap once bytes have been dropped.
        std::memmove(kept, from, static_cast<std::size_t>(stop - from));
        kept += stop - from;
        from = stop;
    }
    // The output is never longer than the input, so this only shortens.
    text.resize(static_cast<std::size_t>(kept - begin));
}

// Line ends become LF: CR LF pairs and lone CRs alike.
std::string tixml::normalise_line_ends(const char* text, std::size_t length)
{
    std::string out;
    // The output never grows past the input, so one reservation covers it.
    out.reserve(length);
    const char* end = text + length;
    while (text < end) {
        const char* cr = static_cast<const char*>(std::memchr(text, '\r', static_cast<std::size_t>(end - text)));
        if (!cr) {
            out.append(text, end);
            break;
        }
        out.append(text, cr);
        out += '\n';
        text = cr + 1;
        if (text < end && *text == '\n')
            ++text;
    }
    return out;
}

std::string tixml::format_double(double value)
{
    // Measured with a null buffer first, as "%lf" prints fixed notation and 1e300 needs 301 digits
    // before ".000000"; the +1 leaves room for the terminator snprintf writes, which the resize
    // then drops. A failed format gives an empty string.
    int size = std::snprintf(nullptr, 0, "%lf", value);
    if (size <= 0)
        return {};
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%lf", value);
    text.resize(static_cast<std::size_t>(size));
    return text;
}

namespace {

// The nodes' own allocator: free lists of exact sizes (in steps of 8 bytes)
// carved from large chunks. When the last node is gone (the configuration was
// closed) the chunks go back to the heap, so closing gives the memory back.
class node_pool {
public:
    static node_pool& instance()
    {
        // Never destroyed: nodes may outlive static destruction order. Unlocked,
        // as a tree is used by one thread at a time.
        static auto* pool = new node_pool();
        return *pool;
    }
    // Sizes above max_size go straight to the heap; others are rounded to a multiple of step and
    // served from that size's free list, else carved from the current chunk. live_ counts both
    // kinds.
    void* allocate(std::size_t size)
    {
        void* p = nullptr;
        if (size > max_size) {
            p = ::operator new(size);
        } else {
            free_block*& head = free_[slot(size)];
            if (head) {
                p = head;
                head = head->next;
            } else {
                p = carve(round(size));
            }
        }
        ++live_;
        return p;
    }
    // size must be the one given to allocate, as it picks the free list; a pooled block is pushed
    // onto that list, its first bytes reused as the link.
    void deallocate(void* p, std::size_t size)
    {
        if (size > max_size) {
            ::operator delete(p);
        } else {
            auto* block = static_cast<free_block*>(p);
            block->next = free_[slot(size)];
            free_[slot(size)] = block;
        }
        // The last live block releases every chunk, which frees all pooled blocks at once,
        // including those still on free lists.
        if (--live_ == 0)
            release();
    }
    std::size_t mapped_bytes() const { return mapped_bytes_; }

private:
    struct free_block {
        free_block* next;
    };
    struct chunk {
        chunk* next;
        std::size_t size;
        bool mapped;
    };
    // Every block starts at a multiple of this from its chunk's area, so blocks keep pointer
    // alignment.
    static constexpr std::size_t step = alignof(void*);
    static constexpr std::size_t max_size = 256;
    // Chunks double from the first to the last size: small files stay small,
    // large ones are carved from few blocks the heap keeps ready between loads.
    static constexpr std::size_t first_chunk_size = 64 * 1024;
    // The last size is one huge page: a large file's trees fault a page in
    // per 2 MiB instead of per 4 KiB where the system offers huge pages.
    static constexpr std::size_t last_chunk_size = 2 * 1024 * 1024;
    // At least the size of a link, rounded up to step: with step 8, sizes 1 to 8 take 8 and size
    // 20 takes 24, which is slot 3.
    static std::size_t round(std::size_t size) { return (std::max(size, sizeof(free_block)) + step - 1) / step * step; }
    static std::size_t slot(std::size_t size) { return round(size) / step; }

    void* carve(std::size_t size)
    {
        // Before the first chunk next_ and end_ are both null, so the difference is 0 and a chunk
        // is made. A pooled request is at most max_size, far below any chunk, so one fresh chunk
        // has room.
        if (static_cast<std::size_t>(end_ - next_) < size) {
            chunk* fresh = new_chunk(chunk_size_);
            fresh->next = chunks_;
            chunks_ = fresh;
            // What was left of the old chunk is too small for this size; it
            // stays unused until the pool is released.
            next_ = reinterpret_cast<char*>(fresh) + round(sizeof(chunk));
            end_ = reinterpret_cast<char*>(fresh) + chunk_size_;
            // Sizes run 64 KiB, 128, 256, 512 KiB, 1 MiB, then 2 MiB for every chunk after.
            chunk_size_ = std::min(chunk_size_ * 2, last_chunk_size);
        }
        void* p = next_;
        next_ += size;
        return p;
    }
    chunk* new_chunk(std::size_t size)
    {
        void* p = nullptr;
        bool mapped = false;
        // Only chunks of the last size are mapped; smaller ones come from malloc.
        if (size == last_chunk_size) {
            // Aligned to its size, so the whole chunk can be one huge page.
            const std::size_t span = 2 * size;
            // Twice the size is mapped so that an aligned stretch of the size lies inside it
            // wherever the mapping starts.
            void* area = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (area != MAP_FAILED) {
                auto start = reinterpret_cast<std::uintptr_t>(area);
                // Example in MiB: a mapping at 3 spans 3 to 7; aligned is 4, so 3 to 4 and 6 to 7
                // are unmapped and 4 to 6 is kept. A mapping that starts aligned unmaps nothing
                // before and its whole second half after.
                const std::uintptr_t aligned = (start + size - 1) / size * size;
                if (aligned > start)
                    ::munmap(area, aligned - start);
                if (const std::uintptr_t tail = start + span - (aligned + size))
                    ::munmap(reinterpret_cast<void*>(aligned + size), tail);
                p = reinterpret_cast<void*>(aligned);
                ::madvise(p, size, MADV_HUGEPAGE);
                mapped = true;
                mapped_bytes_ += size;
            }
        }
        // A failed mapping falls back to malloc, with mapped left false so release frees the chunk
        // rather than unmapping it.
        if (!p)
            p = std::malloc(size);
        // The nothrow operator new turns this into null.
        if (!p)
            throw std::bad_alloc();
        // The header sits at the chunk's start; release reads size and mapped from it.
        auto* fresh = static_cast<chunk*>(p);
        fresh->size = size;
        fresh->mapped = mapped;
        return fresh;
    }
    void release()
    {
        // Large blocks were freed one by one in deallocate, so only chunks are given back here.
        while (chunks_) {
            chunk* next = chunks_->next;
            if (chunks_->mapped)
                ::munmap(chunks_, chunks_->size);
            else
                std::free(chunks_);
            chunks_ = next;
        }
        next_ = end_ = nullptr;
        mapped_bytes_ = 0;
        chunk_size_ = first_chunk_size;
        // The free lists pointed into the freed chunks, so they are emptied, and chunk sizes start
        // over at the first.
        for (free_block*& head : free_)
            head = nullptr;
    }

    // One list per slot up to max_size / step; slot 0 stays empty, as round never answers less
    // than one step.
    free_block* free_[max_size / step + 1] = {};
    // Every chunk made since the last release, newest first, linked through their headers.
    chunk* chunks_ = nullptr;
    std::size_t chunk_size_ = first_chunk_size;
    // next_ to end_ is what is left of the newest chunk.
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t live_ = 0;
    // Bytes of chunks mapped for huge pages, read through pool_mapped_bytes.
    std::size_t mapped_bytes_ = 0;
};

// The shared attribute names. Emptied when no attribute is left, so names of
// closed files do not pile up; locked, as attributes of settings are made
// outside the trees.
class attribute_names {
public:
    static attribute_names& instance()
    {
        static auto* names = new attribute_names();
        return *names;
    }
    // The attribute counts itself before it asks for a name, so the table is
    // never emptied under a name just handed out.
    const std::string* acquire(std::string_view name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++attributes_;
        return intern(name);
    }
    // For an attribute already counted: it only interns, so the count stays one per attribute. The
    // old name stays in the table until the table is emptied.
    const std::string* rename(std::string_view name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return intern(name);
    }
    // Called once by each attribute's destructor, or by a constructor that threw after acquire.
    // Clearing leaves every pointer handed out dangling, which no attribute is left to use.
    void drop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--attributes_ == 0)
            names_.clear();
    }

private:
    // A transparent hash with equal_to<> lets find take a string_view without building a string.
    struct hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // Pointers to elements of an unordered_set stay valid when it rehashes, so later names leave
    // earlier pointers good.
    const std::string* intern(std::string_view name)
    {
        auto found = names_.find(name);
        if (found == names_.end())
            found = names_.emplace(name).first;
        return &*found;
    }

    std::mutex mutex_;
    std::unordered_set<std::string, hash, std::equal_to<>> names_;
    // Live attributes, counted from acquire to drop.
    std::size_t attributes_ = 0;
};

} // namespace

std::size_t TiXmlBase::pool_mapped_bytes()
{
    return node_pool::instance().mapped_bytes();
}

// Allocation goes to the shared pool; a bad_alloc from a new chunk or from the heap propagates.
void* TiXmlBase::operator new(std::size_t size)
{
    return node_pool::instance().allocate(size);
}

void* TiXmlBase::operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        // The pool's bad_alloc becomes null, so nothrow news answer null instead.
        return node_pool::instance().allocate(size);
    } catch (...) {
        return nullptr;
    }
}

// The sized form gives the pool the size back, which chooses the free list the block returns to.
void TiXmlBase::operator delete(void* p, std::size_t size) noexcept
{
    node_pool::instance().deallocate(p, size);
}

const char* tixml_error_text(int id)
{
    // Any id outside the table gives an empty text instead of reading past it.
    return id >= 0 && id < TIXML_ERROR_STRING_COUNT ? error_texts[id] : "";
}

// ---- nodes

TiXmlNode::~TiXmlNode()
{
    clear_children();
}

void TiXmlNode::clear_children()
{
    // The list is detached before deleting; each child's destructor clears its own children, so
    // recursion goes as deep as the tree.
    TiXmlNode* node = first_child_;
    first_child_ = last_child_ = nullptr;
    while (node) {
        // Read before delete frees the node.
        TiXmlNode* next = node->next_;
        delete node;
        node = next;
    }
}

TiXmlNode* TiXmlNode::append_child(TiXmlNode* node)
{
    if (!node)
        return nullptr;
    // A document may only be a root: it is refused and deleted, so the caller loses the node
    // either way, and the error goes to the owning document, if any.
    if (node->type() == DOCUMENT) {
        delete node;
        if (TiXmlDocument* document = owner_document())
            document->set_error(TIXML_ERROR_DOCUMENT_TOP_ONLY, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return nullptr;
    }
    // The node becomes this node's to delete, linked at the end.
    node->parent_ = this;
    node->prev_ = last_child_;
    node->next_ = nullptr;
    if (last_child_)
        last_child_->next_ = node;
    else
        first_child_ = node;
    last_child_ = node;
    return node;
}

TiXmlNode* TiXmlNode::append_copy(const TiXmlNode& node)
{
    // Checked before cloning, so a document is never copied just to be thrown away.
    if (node.type() == DOCUMENT) {
        if (TiXmlDocument* document = owner_document())
            document->set_error(TIXML_ERROR_DOCUMENT_TOP_ONLY, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return nullptr;
    }
    // A clone that failed for want of memory gives null.
    TiXmlNode* copy = node.clone();
    return copy ? append_child(copy) : nullptr;
}

bool TiXmlNode::remove_child(TiXmlNode* node)
{
    // Only this node's own children are removed; anything else answers false and nothing is
    // deleted.
    if (!node || node->parent_ != this)
        return false;
    // Only linked children count; a node still being parsed has a parent but no place.
    if (!node->prev_ && first_child_ != node)
        return false;
    // Unlinked from both neighbours, moving first_child_ or last_child_ when the node was at an
    // end.
    if (node->prev_)
        node->prev_->next_ = node->next_;
    else
        first_child_ = node->next_;
    if (node->next_)
        node->next_->prev_ = node->prev_;
    else
        last_child_ = node->prev_;
    // Kept before delete, as the node's links go with it.
    TiXmlNode* before = node->prev_;
    delete node;
    // Texts left side by side read back as one text: keep them one, so the
    // document prints as it will read back.
    TiXmlText* left = before ? before->as_text() : nullptr;
    TiXmlText* right = left && before->next_ ? before->next_->as_text() : nullptr;
    // Example: texts "a" and "c" around an element; removing the element joins them into "ac".
    // CDATA sections print differently, so they are never joined. The second text is removed by
    // this same method.
    if (left && right && !left->cdata() && !right->cdata()) {
        left->set_value(left->value_string() + right->value_string());
        remove_child(right);
    }
    return true;
}

TiXmlElement* TiXmlNode::first_child_element() const
{
    // Skips texts, comments and other kinds; null when no child is an element.
    for (TiXmlNode* node = first_child_; node; node = node->next_)
        if (TiXmlElement* element = node->as_element())
            return element;
    return nullptr;
}

TiXmlElement* TiXmlNode::next_sibling_element() const
{
    // Looks only forward from this node; null when no later sibling is an element.
    for (TiXmlNode* node = next_; node; node = node->next_)
        if (TiXmlElement* element = node->as_element())
            return element;
    return nullptr;
}

TiXmlDocument* TiXmlNode::owner_document()
{
    // Walks up parents from this node itself; a node in no document gives null, and errors meant
    // for a document are then dropped.
    for (TiXmlNode* node = this; node; node = node->parent_)
        if (TiXmlDocument* document = node->as_document())
            return document;
    return nullptr;
}

const TiXmlDocument* TiXmlNode::owner_document() const
{
    return const_cast<TiXmlNode*>(this)->owner_document();
}

bool TiXmlNode::clone_children_to(TiXmlNode& target) const
{
    // Children are copied in order; at the first clone that fails it answers false, leaving the
    // copies made so far in target for the caller to delete with it.
    for (TiXmlNode* child = first_child_; child; child = child->next_) {
        TiXmlNode* child_copy = child->clone();
        if (!child_copy)
            return false;
        target.append_child(child_copy);
    }
    return true;
}

void TiXmlNode::copy_base_to(TiXmlNode& target) const
{
    // Only the value; each kind's clone copies its own fields.
    target.value_ = value_;
}

// ---- attributes

TiXmlAttribute::TiXmlAttribute() : name_(attribute_names::instance().acquire({})) {}

TiXmlAttribute::TiXmlAttribute(const std::string& name, const std::string& value)
    : name_(attribute_names::instance().acquire(name))
{
    // If the value cannot be copied the constructor never completes and the destructor never runs,
    // so the count that acquire took is given back here.
    try {
        value_.assign(value);
    } catch (...) {
        attribute_names::instance().drop();
        throw;
    }
}

TiXmlAttribute::~TiXmlAttribute()
{
    // One drop for the one acquire; the last attribute to go empties the name table.
    attribute_names::instance().drop();
}

void TiXmlAttribute::set_name(const std::string& name)
{
    // rename, not acquire: this attribute is already counted.
    name_ = attribute_names::instance().rename(name);
}

int TiXmlAttribute::int_value() const
{
    // An empty value reads as 0; otherwise leading digits are read and clamped, so "12px" is 12.
    return value_.empty() ? 0 : to_int(value_.c_str());
}

double TiXmlAttribute::double_value() const
{
    // atof gives 0.0 where no number leads the text.
    return value_.empty() ? 0.0 : std::atof(value_.c_str());
}

void TiXmlAttribute::set_int_value(int value)
{
    char buffer[64];
    // 64 bytes holds any int in decimal.
    std::snprintf(buffer, sizeof buffer, "%d", value);
    set_value_text(buffer);
}

void TiXmlAttribute::set_double_value(double value)
{
    // Formatted in full: large numbers need more than any fixed buffer.
    set_value_text(tixml::format_double(value).c_str());
}

int TiXmlAttribute::query_int(int* out) const
{
    // Returns 2 when no digit follows the leading white space and an optional sign, leaving *out
    // as it was; else 0, with the value read as int_value reads it, so " -12x" gives -12. out may
    // be null to test the shape alone.
    const char* p = value_text();
    while (tixml::is_white_space(static_cast<unsigned char>(*p)))
        ++p;
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (*digits < '0' || *digits > '9')
        return 2;
    if (out)
        *out = to_int(p);
    return 0;
}

// ---- elements

TiXmlElement::TiXmlElement(const char* name) : TiXmlNode(ELEMENT)
{
    // A null name makes an element with an empty name.
    value_ = name ? name : "";
}

TiXmlElement::TiXmlElement(const std::string& name) : TiXmlElement(name.c_str()) {}

TiXmlElement::~TiXmlElement()
{
    // The base destructor clears children again afterwards and finds the list empty.
    clear_children();
    clear_attributes();
}

void TiXmlElement::clear_attributes()
{
    // Each delete drops a count in the shared name table; the last one empties it.
    TiXmlAttribute* attribute = first_attribute_;
    while (attribute) {
        TiXmlAttribute* next = attribute->next_;
        delete attribute;
        attribute = next;
    }
    first_attribute_ = last_attribute_ = nullptr;
}

void TiXmlElement::append_attribute(TiXmlAttribute* attribute)
{
    // Appends without looking for the name; set_attribute looks first, so names stay unique
    // through it.
    attribute->next_ = nullptr;
    if (last_attribute_)
        last_attribute_->next_ = attribute;
    else
        first_attribute_ = attribute;
    last_attribute_ = attribute;
}

TiXmlAttribute* TiXmlElement::find_attribute(const std::string& name) const
{
    // Linear, comparing the interned name's text; the first match wins.
    for (TiXmlAttribute* attribute = first_attribute(); attribute; attribute = attribute->next_attribute())
        if (*attribute->name_ == name)
            return attribute;
    return nullptr;
}

TiXmlAttribute* TiXmlElement::find_or_create_attribute(const std::string& name)
{
    if (TiXmlAttribute* attribute = find_attribute(name))
        return attribute;
    // A new attribute starts with an empty value.
    return set_attribute(name, "");
}

TiXmlAttribute* TiXmlElement::set_attribute(const std::string& name, const std::string& value)
{
    // An existing attribute keeps its place and takes the new value.
    if (TiXmlAttribute* attribute = find_attribute(name)) {
        attribute->set_value_string(value);
        return attribute;
    }
    // Out of memory gives null, recorded on the owning document when there is one.
    auto* attribute = new (std::nothrow) TiXmlAttribute(name, value);
    if (!attribute) {
        if (TiXmlDocument* document = owner_document())
            document->set_error(TIXML_ERROR_OUT_OF_MEMORY, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return nullptr;
    }
    append_attribute(attribute);
    return attribute;
}

void TiXmlElement::set_attribute(const char* name, const char* value)
{
    // A null name or value counts as empty.
    set_attribute(std::string(name ? name : ""), std::string(value ? value : ""));
}

const char* TiXmlElement::attribute_int(const std::string& name, int* out) const
{
    // Answers the value text, or null when there is no such attribute, in which case *out is 0.
    TiXmlAttribute* attribute = find_attribute(name);
    const char* text = attribute ? attribute->value_text() : nullptr;
    if (out)
        *out = text ? to_int(text) : 0;
    return text;
}

TiXmlNode* TiXmlElement::clone() const
{
    // unique_ptr deletes the half-made copy, its children and attributes with it, on any failure.
    std::unique_ptr<TiXmlElement> copy(new (std::nothrow) TiXmlElement(value_));
    if (!copy)
        return nullptr;
    // Attributes are copied in order; set_attribute appends each at the end.
    for (TiXmlAttribute* attribute = first_attribute(); attribute; attribute = attribute->next_attribute())
        if (!copy->set_attribute(attribute->name_string(), attribute->value_text()))
            return nullptr;
    return clone_children_to(*copy) ? copy.release() : nullptr;
}

// ---- the other node kinds

bool TiXmlText::blank() const
{
    // True for an empty text as well.
    for (char c : value_)
        if (!tixml::is_white_space(static_cast<unsigned char>(c)))
            return false;
    return true;
}

TiXmlNode* TiXmlText::clone() const
{
    // The value goes through the constructor, and the CDATA flag is copied so the copy prints the
    // same.
    auto* copy = new (std::nothrow) TiXmlText(value_);
    if (copy) {
        copy->cdata_ = cdata_;
    }
    return copy;
}

TiXmlNode* TiXmlComment::clone() const
{
    auto* copy = new (std::nothrow) TiXmlComment();
    if (copy)
        copy_base_to(*copy);
    return copy;
}

TiXmlNode* TiXmlUnknown::clone() const
{
    auto* copy = new (std::nothrow) TiXmlUnknown();
    if (copy)
        copy_base_to(*copy);
    return copy;
}

TiXmlNode* TiXmlDeclaration::clone() const
{
    auto* copy = new (std::nothrow) TiXmlDeclaration();
    if (copy) {
        copy_base_to(*copy);
        copy->version_ = version_;
        copy->encoding_ = encoding_;
        copy->standalone_ = standalone_;
    }
    return copy;
}

// ---- the document

TiXmlNode* TiXmlDocument::clone() const
{
    // Error state and settings go with the children, so the copy reports what the original did.
    std::unique_ptr<TiXmlDocument> copy(new (std::nothrow) TiXmlDocument());
    if (!copy)
        return nullptr;
    copy_base_to(*copy);
    copy->error_ = error_;
    copy->error_id_ = error_id_;
    copy->error_text_ = error_text_;
    copy->error_row_ = error_row_;
    copy->error_column_ = error_column_;
    copy->tab_size_ = tab_size_;
    copy->write_bom_ = write_bom_;
    return clone_children_to(*copy) ? copy.release() : nullptr;
}

void TiXmlDocument::set_error(int id, const char* position, TiXmlParsingData* data, TiXmlEncoding encoding)
{
    // The first error is kept; later ones are ignored until clear_error.
    if (error_)
        return;
    error_ = true;
    error_id_ = id;
    error_text_ = tixml_error_text(id);
    // Row and column stay 0 unless both a position and parsing data are given; then they come from
    // data after stamping that position.
    error_row_ = error_column_ = 0;
    if (position && data) {
        data->stamp(position, encoding);
        error_row_ = data->row();
        error_column_ = data->column();
    }
}

void TiXmlDocument::clear_error()
{
    error_ = false;
    error_id_ = 0;
    error_text_.clear();
    error_row_ = error_column_ = 0;
}

bool TiXmlDocument::load_file(const std::string& path, TiXmlEncoding encoding)
{
    // The document's value is the path even when the file cannot be opened; opened_ tells whether
    // it was.
    value_ = path;
    opened_ = false;
    // A folder, a named pipe or a device is no file that could be opened.
    std::FILE* file = open_regular_stream(path);
    if (!file) {
        set_error(TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    opened_ = true;
    bool ok = load_file(file, encoding);
    // Closed here whatever the load answered.
    std::fclose(file);
    return ok;
}

bool TiXmlDocument::load_file(std::FILE* file, TiXmlEncoding encoding)
{
    if (!file) {
        set_error(TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    // The old tree goes first, so a failed load leaves the document without children.
    clear_children();
    row_ = column_ = -1;
    // A folder opens like a file here but cannot be read as one.
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        set_error(TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    long length = -1;
    // The length comes from seeking to the end; a stream that cannot seek gives -1 and fails as
    // not opened.
    if (std::fseek(file, 0, SEEK_END) == 0)
        length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    if (length < 0) {
        set_error(TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    if (length == 0) {
        set_error(TIXML_ERROR_DOCUMENT_EMPTY, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    std::string raw;
    // resize throws bad_alloc or length_error for a length too large; both count as out of memory.
    try {
        raw.resize(static_cast<std::size_t>(length));
    } catch (const std::exception&) {
        set_error(TIXML_ERROR_OUT_OF_MEMORY, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    // A short read fails the load rather than parsing part of the file.
    if (std::fread(raw.data(), 1, raw.size(), file) != raw.size()) {
        set_error(TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    // In place, so the file's bytes are not copied a second time before parsing.
    tixml::normalise_line_ends(raw);
    return parse_text(std::move(raw), encoding);
}

bool TiXmlDocument::parse_memory(const char* text, std::size_t length, TiXmlEncoding encoding)
{
    clear_children();
    row_ = column_ = -1;
    std::size_t size = 0;
    if (text) {
        // Text ends at the first NUL byte within length: "ab\0cd" with length 5 parses "ab". A
        // null text parses as empty.
        const void* zero = std::memchr(text, 0, length);
        size = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : length;
    }
    return parse_text(tixml::normalise_line_ends(text ? text : "", size), encoding);
}

bool TiXmlDocument::parse_text(std::string&& text, TiXmlEncoding encoding)
{
    // The mark is written again only when this text had one.
    write_bom_ = false;
    // The size after line ends were normalised.
    text_size_ = text.size();
    try {
        // Only bad_alloc is caught and turned into an out-of-memory error; other exceptions
        // propagate.
        parse(text.c_str(), nullptr, encoding);
    } catch (const std::bad_alloc&) {
        set_error(TIXML_ERROR_OUT_OF_MEMORY, nullptr, nullptr, encoding);
    }
    // Success is read from the error flag that set_error raises at the first error.
    return !error_;
}
