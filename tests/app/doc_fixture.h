#pragma once
// The fixed nodes, a recording shell whose document questions the document
// answers, and a fresh folder holding a copy of the example configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/doc.h"
#include "app/document_services.h"
#include "model/placeholder.h"
#include "model/prop_row.h"
#include "model/tag.h"
#include "app_fixture_files.h"
#include "document_state.h"
#include "model/xml/temp_folder.h"
#include "model/xml/xml_preproc.h"
#include "modules/fixed_nodes.h"
#include "support/recording_shell.h"

class doc_test : public testing::Test {
protected:
    void SetUp() override
    {
        nodes_ = make_document_state(shell_);
        doc_ = std::make_unique<doc_c>();
        for (const std::string& name : example_file_names())
            folder_.write(name, example_file(name));
    }

    void TearDown() override { clear_document_state(doc_, nodes_); }

    std::string conf_path() const { return folder_.file("gateway.conf"); }
    bool open_text(const std::string& text) { return doc_->open_document(folder_.write("gateway.conf", text)); }

    // The texts of the tree items under parent, in insertion order.
    std::vector<std::string> children(tree_side side, tree_item parent) const { return shell_.children(side, parent); }
    std::vector<std::string> producer_names() const
    {
        std::vector<std::string> names;
        for (const auto& module : doc_->producers())
            names.push_back(module->key());
        return names;
    }

    // Every file of the folder with its bytes (a folder as "<folder>").
    std::map<std::string, std::string> folder_bytes() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
            files[entry.path().filename().string()] =
                entry.is_directory() ? "<folder>" : read_file_bytes(entry.path().string());
        return files;
    }

    temp_folder folder_;
    document_services<recording_shell> shell_;
    std::unique_ptr<fixed_nodes> nodes_;
    std::unique_ptr<doc_c> doc_;
};
