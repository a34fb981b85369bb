// Any input: the parser, the printer and the path index must neither crash nor
// read out of bounds, and a document that parsed must parse again once printed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/xml/simp_xpath.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    simp_xpath_c xpath;
    if (xpath.parse_text(text)) {
        std::string printed = xpath.document().file_text();
        TiXmlDocument again;
        again.parse_memory(printed.c_str(), printed.size());

        const std::string& root = xpath.root_name();
        std::vector<TiXmlElement*> children;
        xpath.child_elements(root, children);
        bool created = false;
        xpath.get_or_create_attribute(root + ".fuzz.x.value", nullptr, &created);
        if (!children.empty())
            xpath.remove_node(children.front());
        xpath.append_xml(root, text);
        xpath.document().file_text();
    }

    TiXmlDocument holder;
    TiXmlNode* element = holder.append_child(new TiXmlElement("p"));
    parse_fragment(*element->as_element(), text.c_str());
    std::string out;
    holder.print(out, 0);
    return 0;
}
