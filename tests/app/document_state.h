#pragma once
// What an open document needs around it in the process (the fixed nodes, the
// XML library, an empty tag map, the schemas of the source tree), and what
// clearing it takes, for every test that runs the real document.
#include <memory>

#include "app/doc.h"
#include "model/placeholder.h"
#include "model/prop_row.h"
#include "model/tag.h"
#include "model/tree_entry.h"
#include "model/xml/xml_preproc.h"
#include "modules/fixed_nodes.h"
#include "modules/gateway/corlex_m.h"
#include "support/recording_shell.h"
#include "support/source_tree.h"

inline std::unique_ptr<fixed_nodes> make_document_state(recording_shell& shell)
{
    shell.with_trees = true;
    shell.program_dir = source_tree();
    if (!xml_platform_initialised())
        xml_platform_init();
    clear_tag_map();
    return create_fixed_nodes([&shell] { shell.insert_tree_item(tree_side::producer, 0, "CONNECTION"); });
}

inline void clear_document_state(std::unique_ptr<doc_c>& doc, std::unique_ptr<fixed_nodes>& nodes)
{
    doc.reset();
    clear_properties_pane();
    clear_fake_producer();
    clear_tag_map();
    clear_diagnostic_tags();
    nodes.reset();
    selected_entry = nullptr;
}
