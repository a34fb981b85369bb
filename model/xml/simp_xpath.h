#pragma once
// A module's XML document with indexes that reach every element and attribute
// by a dotted path ("iec_104_m.hosts.host1.port"), without regard to the case
// of A-Z. Where several children share a name the path reaches the last one;
// child_elements lists them all.
#include <map>
#include <string>
#include <vector>

#include "model/xml/xml_node.h"

class simp_xpath_c {
public:
    simp_xpath_c() = default;
    explicit simp_xpath_c(const std::string& path);
    simp_xpath_c(const simp_xpath_c&) = delete;
    simp_xpath_c& operator=(const simp_xpath_c&) = delete;
    virtual ~simp_xpath_c();

    bool load_file(const std::string& path);
    bool parse_text(const char* text, std::size_t length);
    bool parse_text(const std::string& text) { return parse_text(text.c_str(), text.size()); }
    // Replaces the file whole.
    bool save();
    void set_file_name(const std::string& name) { file_name_ = name; }
    const std::string& file_name() const { return file_name_; }
    // After a failed load_file: false when the file could not be opened at all.
    bool file_opened() const { return document_.opened(); }
    bool loaded() const { return loaded_; }
    const std::string& root_name() const { return root_name_; }
    TiXmlDocument& document() { return document_; }
    const TiXmlDocument& document() const { return document_; }

    TiXmlElement* find_element(const std::string& path) const;
    TiXmlAttribute* find_attribute(const std::string& path) const;
    // The attribute at path, created with an empty value (and missing elements
    // with it) when absent; *created tells which. The caller writes the default.
    TiXmlAttribute* get_or_create_attribute(const std::string& path, TiXmlAttribute** out, bool* created);
    bool child_elements(const std::string& path, std::vector<TiXmlElement*>& children) const;
    // Parses text (an element) as the last child of the element at path.
    TiXmlNode* append_xml(const std::string& path, const std::string& text);
    // Removes and destroys a node of this document other than the root element.
    // While an xml_index_batch lives, the index is put together again only at its end.
    void remove_node(TiXmlNode* node);
    void rebuild_index();

private:
    friend class xml_index_batch;
    void index_element(const std::string& prefix, TiXmlElement* element);
    // Drops the index entries that reach into the subtree of node.
    void forget_indexed(TiXmlNode* node);
    TiXmlAttribute* create_attribute(const std::string& path);
    TiXmlElement* create_element(const std::string& path);
    // Every part a readable name, and the first the root's (when there is one).
    bool is_creatable_path(const std::string& path) const;
    void after_failed_load(bool tree_replaced);

    std::map<std::string, TiXmlElement*> elements_;
    std::map<std::string, TiXmlAttribute*> attributes_;
    bool loaded_ = false;
    TiXmlDocument document_;
    std::string file_name_;
    std::string root_name_;
    // Nodes went while a batch lived: the index is rebuilt when the batch ends.
    bool index_stale_ = false;
};

// While one lives on this thread, nodes removed from any document leave the
// index at once (no entry points at a freed node), and each document that lost
// nodes rebuilds its index once, when the last batch ends: removing a block
// of tags walks the document once, not once per tag. Meanwhile a path whose
// last element went reaches nothing.
class xml_index_batch {
public:
    xml_index_batch();
    ~xml_index_batch();
    xml_index_batch(const xml_index_batch&) = delete;
    xml_index_batch& operator=(const xml_index_batch&) = delete;
};

// The dotted path that reaches element in its document: the names from the
// root element down to it, as they are now (so it follows renames).
std::string element_path(const TiXmlElement& element);

// Text a tag name or value may hold: no byte below 0x20 other than tab, LF
// and CR, which XML 1.0 cannot carry even as a character reference (the saved
// file would fail its own check). Empty when the text may be stored;
// otherwise the refusal for the Errors list: what, the byte and its place.
std::string control_character_refusal(const std::string& what, const std::string& text);
// Text a one-line field may take (a grid cell, a Properties row): the rule
// above and no tab, LF or CR either, which such a field cannot show and would
// store unseen. Empty when the text may be taken; otherwise the refusal.
std::string one_line_text_refusal(const std::string& what, const std::string& text);

// Maps A-Z to a-z and leaves every other byte alone.
std::string lower_ascii(std::string text);

// A name a node's element may be given: an ASCII letter or "_", then letters,
// digits, "_" and "-" (no "." that would split a dotted path), not starting
// with "xml" in any case.
bool is_element_name(const std::string& name);
// Empty when element may be renamed to name; otherwise why not. Names are
// compared as paths compare them, without regard to the case of A-Z.
std::string element_rename_refusal(const TiXmlElement& element, const std::string& name);
