#pragma once
// What the window benchmarks share: a configuration written to a scratch
// folder and opened as the program opens it (the fixed nodes, a recording
// shell), and a tag grid of one side in a frame of its own.
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <wx/frame.h>

#include "app/doc.h"
#include "app/document_services.h"
#include "app/tag_grid.h"
#include "model/placeholder.h"
#include "model/tag.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"
#include "model/xml/temp_folder.h"
#include "model/xml/xml_preproc.h"
#include "modules/fixed_nodes.h"
#include "support/recording_shell.h"

struct grid_document {
    // The files (name → bytes) beside a gateway.conf of this text.
    grid_document(const std::map<std::string, std::string>& files, const std::string& conf, tree_side side,
                  int grid_width = 1280)
    {
        shell.with_trees = true;
        const char* source = std::getenv("BRIMLET_SOURCE_DIR");
        shell.program_dir = source ? source : BRIMLET_SOURCE;
        if (!xml_platform_initialised())
            xml_platform_init();
        for (const auto& [name, bytes] : files)
            folder.write(name, bytes);
        path = folder.write("gateway.conf", conf);
        nodes = create_fixed_nodes([this] { shell.insert_tree_item(tree_side::producer, 0, "CONNECTION"); });
        document = std::make_unique<doc_c>();
        frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1280, 1024));
        grid = std::make_unique<tag_grid_c>(side);
        grid->create_in(frame, 1);
        grid->MoveWindow(0, 0, grid_width, 1024);
        grid->OnSize(0, grid_width, 1024);
    }
    ~grid_document()
    {
        grid.reset();
        frame->Destroy();
        document.reset();
        clear_fake_producer();
        clear_tag_map();
        clear_diagnostic_tags();
        nodes.reset();
    }
    grid_document(const grid_document&) = delete;
    grid_document& operator=(const grid_document&) = delete;

    // Opens the configuration; the time it took in ms.
    double open()
    {
        const auto start = std::chrono::steady_clock::now();
        document->open_document(path);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    // The node of the side's tree that holds this many tags, or null.
    static tree_entry_c* node_with_tags(tree_side side, int tags)
    {
        for (const auto& [item, entry] : (side == tree_side::producer ? producer_tree() : consumer_tree()).items)
            if (entry && entry->bunch() && entry->bunch()->tag_count() == tags)
                return entry;
        return nullptr;
    }

    temp_folder folder;
    document_services<recording_shell> shell;
    std::unique_ptr<fixed_nodes> nodes;
    std::unique_ptr<doc_c> document;
    std::string path;
    wxFrame* frame = nullptr;
    std::unique_ptr<tag_grid_c> grid;
};
