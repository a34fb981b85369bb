#pragma once
// The in-memory XML tree of module files, tag data files and templates.
// Attributes and nodes are reached through raw pointers that the rest of the
// model keeps, so nodes are individually allocated and never move. Trees are
// made, used and dropped by one thread at a time.
#include <cstdio>
#include <new>
#include <string>

#include "model/xml/compact_text.h"

class TiXmlDocument;
class TiXmlElement;
class TiXmlComment;
class TiXmlUnknown;
class TiXmlText;
class TiXmlDeclaration;
class TiXmlAttribute;
class TiXmlParsingData;

// The deepest element nesting a file may have (the root alone is 1). No module
// schema nests past 7; a deeper file is refused before it is read or checked,
// since the validator's cost grows with the square of the depth.
inline constexpr int xml_nesting_limit = 64;

enum TiXmlEncoding { TIXML_ENCODING_UNKNOWN = 0, TIXML_ENCODING_UTF8 = 1, TIXML_ENCODING_LEGACY = 2 };

enum TiXmlErrorId {
    TIXML_NO_ERROR = 0,
    TIXML_ERROR,
    TIXML_ERROR_OPENING_FILE,
    TIXML_ERROR_OUT_OF_MEMORY,
    TIXML_ERROR_PARSING_ELEMENT,
    TIXML_ERROR_FAILED_TO_READ_ELEMENT_NAME,
    TIXML_ERROR_READING_ELEMENT_VALUE,
    TIXML_ERROR_READING_ATTRIBUTES,
    TIXML_ERROR_PARSING_EMPTY,
    TIXML_ERROR_READING_END_TAG,
    TIXML_ERROR_PARSING_UNKNOWN,
    TIXML_ERROR_PARSING_COMMENT,
    TIXML_ERROR_PARSING_DECLARATION,
    TIXML_ERROR_DOCUMENT_EMPTY,
    TIXML_ERROR_EMBEDDED_NULL,
    TIXML_ERROR_PARSING_CDATA,
    TIXML_ERROR_DOCUMENT_TOP_ONLY,
    TIXML_ERROR_STRING_COUNT
};

// The text of an error id; "" for ids outside the table.
const char* tixml_error_text(int id);

class TiXmlBase {
public:
    // Trees hold hundreds of thousands of small objects that are made and
    // dropped together; a pool keeps that from dominating load and close.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p, std::size_t size) noexcept;
    // Bytes the node pool holds in pages of its own, beside the heap (the
    // heap's figures do not count them).
    static std::size_t pool_mapped_bytes();

    TiXmlBase() = default;
    TiXmlBase(const TiXmlBase&) = delete;
    TiXmlBase& operator=(const TiXmlBase&) = delete;
    virtual ~TiXmlBase() = default;

    virtual void set_value(const std::string& value) = 0;
    // Appends the object's text form; line breaks are "\n" (files turn them into CR LF).
    virtual void print(std::string& out, int depth) const = 0;
    virtual const char* parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding) = 0;

    int row() const { return row_; }
    int column() const { return column_; }

protected:
    int row_ = -1;
    int column_ = -1;

    friend class TiXmlParsingData;
};

class TiXmlNode : public TiXmlBase {
public:
    enum NodeType { DOCUMENT = 0, ELEMENT, COMMENT, UNKNOWN, TEXT, DECLARATION };

    ~TiXmlNode() override;

    virtual const TiXmlDocument* as_document() const { return nullptr; }
    virtual TiXmlDocument* as_document() { return nullptr; }
    virtual const TiXmlElement* as_element() const { return nullptr; }
    virtual TiXmlElement* as_element() { return nullptr; }
    virtual const TiXmlComment* as_comment() const { return nullptr; }
    virtual TiXmlComment* as_comment() { return nullptr; }
    virtual const TiXmlUnknown* as_unknown() const { return nullptr; }
    virtual TiXmlUnknown* as_unknown() { return nullptr; }
    virtual const TiXmlText* as_text() const { return nullptr; }
    virtual TiXmlText* as_text() { return nullptr; }
    virtual const TiXmlDeclaration* as_declaration() const { return nullptr; }
    virtual TiXmlDeclaration* as_declaration() { return nullptr; }
    // A new, unlinked copy of this node and its subtree; null when memory ran out.
    virtual TiXmlNode* clone() const = 0;

    void set_value(const std::string& value) override { value_ = value; }
    const std::string& value_string() const { return value_; }
    const char* value() const { return value_.c_str(); }

    NodeType type() const { return type_; }
    TiXmlNode* parent() const { return parent_; }
    TiXmlNode* first_child() const { return first_child_; }
    TiXmlNode* last_child() const { return last_child_; }
    TiXmlNode* previous_sibling() const { return prev_; }
    TiXmlNode* next_sibling() const { return next_; }

    // Links an unlinked node as the last child; takes ownership. A document is
    // refused (destroyed, error 16 on the owner document) and null answered.
    TiXmlNode* append_child(TiXmlNode* node);
    // Links a clone as the last child; the caller keeps the node it passed.
    TiXmlNode* append_copy(const TiXmlNode& node);
    // Unlinks and destroys a child; false when node is not a child of this node.
    bool remove_child(TiXmlNode* node);
    void clear_children();

    TiXmlElement* first_child_element() const;
    TiXmlElement* next_sibling_element() const;
    TiXmlDocument* owner_document();
    const TiXmlDocument* owner_document() const;

    // Creates the node that starts at p (white space skipped first), or null.
    TiXmlNode* identify(const char* p, TiXmlEncoding encoding);

protected:
    explicit TiXmlNode(NodeType type) : type_(type) {}
    void copy_base_to(TiXmlNode& target) const;
    bool clone_children_to(TiXmlNode& target) const;

    std::string value_;
    TiXmlNode* parent_ = nullptr;
    NodeType type_;
    TiXmlNode* first_child_ = nullptr;
    TiXmlNode* last_child_ = nullptr;
    TiXmlNode* prev_ = nullptr;
    TiXmlNode* next_ = nullptr;

    friend class TiXmlElement;
};

class TiXmlAttribute : public TiXmlBase {
public:
    TiXmlAttribute();
    TiXmlAttribute(const std::string& name, const std::string& value);
    ~TiXmlAttribute() override;

    void set_value(const std::string& value) override { value_.assign(value); }
    void print(std::string& out, int depth) const override;
    const char* parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding) override;

    virtual const char* value_text() const { return value_.c_str(); }
    virtual std::string value_ref() const { return value_.str(); }
    virtual int int_value() const;
    virtual double double_value() const;
    virtual void set_name(const std::string& name);
    virtual void set_value_string(const std::string& value) { value_.assign(value); }
    virtual void set_value_text(const char* value) { value_.assign(value ? value : ""); }
    virtual void set_int_value(int value);
    virtual void set_double_value(double value);

    // The text as stored by set_value and the parse (a typed attribute keeps its own).
    std::string value_string() const { return value_.str(); }
    const char* value() const { return value_.c_str(); }
    const char* name() const { return name_->c_str(); }
    const std::string& name_string() const { return *name_; }
    // 0 and the number in out when the value reads as "%d"; 2 otherwise.
    int query_int(int* out) const;
    // The next attribute of the set, or null after the last.
    TiXmlAttribute* next_attribute() const { return next_; }

private:
    friend class TiXmlElement;
    // Names are few and repeated on every element: all attributes of one name
    // share one text, kept while any attribute lives.
    const std::string* name_;
    compact_text value_;
    // The set ends at a null link, never at an empty name and value, so an
    // attribute that happens to be empty does not hide the ones after it.
    TiXmlAttribute* next_ = nullptr;
};

class TiXmlElement : public TiXmlNode {
public:
    explicit TiXmlElement(const char* name);
    explicit TiXmlElement(const std::string& name);
    ~TiXmlElement() override;

    const TiXmlElement* as_element() const override { return this; }
    TiXmlElement* as_element() override { return this; }
    TiXmlNode* clone() const override;
    void print(std::string& out, int depth) const override;
    const char* parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding) override;

    TiXmlAttribute* first_attribute() const { return first_attribute_; }
    TiXmlAttribute* last_attribute() const { return last_attribute_; }
    TiXmlAttribute* find_attribute(const std::string& name) const;
    TiXmlAttribute* find_or_create_attribute(const std::string& name);
    // Replaces the value of an existing attribute, or appends a new one.
    TiXmlAttribute* set_attribute(const std::string& name, const std::string& value);
    void set_attribute(const char* name, const char* value);
    // The named attribute's value text (atoi of it in out; 0 when missing), or null.
    const char* attribute_int(const std::string& name, int* out) const;

private:
    const char* read_value(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding);
    void append_attribute(TiXmlAttribute* attribute);
    void clear_attributes();

    // Two links, not a whole attribute as list head: elements are many.
    TiXmlAttribute* first_attribute_ = nullptr;
    TiXmlAttribute* last_attribute_ = nullptr;

    friend class TiXmlNode;
};

class TiXmlText : public TiXmlNode {
public:
    explicit TiXmlText(const std::string& text) : TiXmlNode(TEXT) { value_ = text; }
    const TiXmlText* as_text() const override { return this; }
    TiXmlText* as_text() override { return this; }
    TiXmlNode* clone() const override;
    void print(std::string& out, int depth) const override;
    const char* parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding) override;

    bool cdata() const { return cdata_; }
    void set_cdata(bool cdata) { cdata_ = cdata; }
    // Empty or white space only.
    bool blank() const;

private:
    bool cdata_ = false;
};

class TiXmlComment : public TiXmlNode {
public:
    TiXmlComment() : TiXmlNode(COMMENT) {}
    const TiXmlComment* as_comment() const override { return this; }
    TiXmlComment* as_comment() override { return this; }
    TiXmlNode* clone() const override;
    void print(std::string& out, int depth) const override;
    const char* parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding) override;
};

class TiXmlUnknown : public TiXmlNode {
public:
    TiXmlUnknown() : TiXmlNode(UNKNOWN) {}
    const TiXmlUnknown* as_unknown() const override { return this; }
    TiXmlUnknown* as_unknown() override { return this; }
    TiXmlNode* clone() const override;
    void print(std::string& out, int depth) const override;
    const char* parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding) override;
};

class TiXmlDeclaration : public TiXmlNode {
public:
    TiXmlDeclaration() : TiXmlNode(DECLARATION) {}
    const TiXmlDeclaration* as_declaration() const override { return this; }
    TiXmlDeclaration* as_declaration() override { return this; }
    TiXmlNode* clone() const override;
    void print(std::string& out, int depth) const override;
    const char* parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding) override;

    const std::string& version() const { return version_; }
    const std::string& encoding() const { return encoding_; }
    const std::string& standalone() const { return standalone_; }

private:
    std::string version_;
    std::string encoding_;
    std::string standalone_;
};

class TiXmlDocument : public TiXmlNode {
public:
    TiXmlDocument() : TiXmlNode(DOCUMENT) {}
    const TiXmlDocument* as_document() const override { return this; }
    TiXmlDocument* as_document() override { return this; }
    TiXmlNode* clone() const override;
    void print(std::string& out, int depth) const override;
    const char* parse(const char* p, TiXmlParsingData* data, TiXmlEncoding encoding) override;

    bool load_file(const std::string& path, TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN);
    bool load_file(std::FILE* file, TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN);
    // Parses the zero-terminated text; length only sizes the copy.
    bool parse_memory(const char* text, std::size_t length, TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN);
    // Replaces the file whole (see whole_file.h).
    bool save_file(const std::string& path) const;
    bool save_file(std::FILE* file) const;
    // The exact bytes save_file writes (byte-order mark, CR LF line ends).
    std::string file_text() const;

    bool opened() const { return opened_; }
    bool has_error() const { return error_; }
    int error_id() const { return error_id_; }
    const std::string& error_text() const { return error_text_; }
    int error_row() const { return error_row_; }
    int error_column() const { return error_column_; }
    int tab_size() const { return tab_size_; }
    bool write_bom() const { return write_bom_; }

    // Keeps only the first error after a clearing.
    void set_error(int id, const char* position, TiXmlParsingData* data, TiXmlEncoding encoding);
    void clear_error();

private:
    bool parse_text(std::string&& text, TiXmlEncoding encoding);

    bool opened_ = false;
    bool error_ = false;
    int error_id_ = 0;
    std::string error_text_;
    int tab_size_ = 4;
    int error_row_ = 0;
    int error_column_ = 0;
    bool write_bom_ = false;
    // Size of the last text read; printing reserves about that much.
    std::size_t text_size_ = 0;
};

// Parses the node at the start of text (UTF-8) and appends it as the last child
// of parent, whether or not its parse succeeded; text after it is ignored.
// Null when no node starts there.
TiXmlNode* parse_fragment(TiXmlElement& parent, const char* text);

// Writes one node as a file: no declaration, no byte-order mark, no final line
// break, CR LF line ends. The file is replaced whole or stays as it was:
// false when it could not be written.
bool print_node_to_file(const TiXmlNode& node, const std::string& path);

// Text escaped as attribute values and texts are written ("&amp;", "&lt;" …).
std::string xml_escape(const std::string& text);

// "\n" → CR LF, as the files have always been written.
std::string to_file_line_ends(const std::string& text);
