#include "modules/producer_entry.h"

#include "model/module.h"
#include "model/tag.h"
#include "model/xml/simp_xpath.h"
#include "model/xml/xml_node.h"

producer_entry_c::~producer_entry_c()
{
    release_producer_tags();
}

void producer_entry_c::load_tags(simp_xpath_c& document, const std::string& entry_path)
{
    set_tag_list_path(entry_path + ".data");
    std::vector<TiXmlElement*> elements;
    if (!document.child_elements(tag_list_path_text(), elements))
        return;
    for (TiXmlElement* element : elements)
        load_tag(element);
}

std::shared_ptr<tag_prop_c> producer_entry_c::append_tag(const std::string& text, int row)
{
    module_c* module = owning_module();
    if (!module)
        return nullptr;
    TiXmlNode* node = module->document().append_xml(tag_list_path_text(), text);
    if (!node || !node->as_element())
        return nullptr;
    return load_tag_at(node->as_element(), row);
}

std::shared_ptr<tag_prop_c> producer_entry_c::add_new_tag(int row)
{
    return append_tag(new_tag_text(tag_map_highest_addr() + 1), row);
}
