// Any input: the parser, the printer and the path index must neither crash nor
// read out of bounds, and a document that parsed must print to a text that
// parses again and prints the same (parse → print → parse is stable).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/xml/simp_xpath.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// The printed text parses again and prints back the same.
void check_stable(const std::string& printed)
{
    TiXmlDocument again;
    require(again.parse_memory(printed.c_str(), printed.size()));
    require(again.file_text() == printed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    simp_xpath_c xpath;
    if (xpath.parse_text(text)) {
        check_stable(xpath.document().file_text());

        const std::string& root = xpath.root_name();
        std::vector<TiXmlElement*> children;
        xpath.child_elements(root, children);
        bool created = false;
        xpath.get_or_create_attribute(root + ".fuzz.x.value", nullptr, &created);
        if (!children.empty())
            xpath.remove_node(children.front());
        // The input as a value and as a fragment: whatever they hold, the document stays printable and stable.
        if (TiXmlElement* element = xpath.find_element(root))
            element->set_attribute("fuzz_value", text);
        // A fragment that read as a whole element (what the program appends) keeps it so.
        TiXmlNode* fragment = xpath.append_xml(root, text);
        if (!fragment || (fragment->as_element() && !xpath.document().has_error()))
            check_stable(xpath.document().file_text());
    }

    TiXmlDocument holder;
    TiXmlNode* element = holder.append_child(new TiXmlElement("p"));
    parse_fragment(*element->as_element(), text.c_str());
    std::string out;
    holder.print(out, 0);
    return 0;
}
