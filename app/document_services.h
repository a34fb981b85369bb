#pragma once
// The shell services that the document answers (its folder, path, open flag
// and module lists), on top of any shell: the window shell and the tests'
// recording shell share them.
#include <memory>
#include <string>
#include <utility>

#include "app/doc.h"
#include "model/module.h"

template <typename Base>
class document_services : public Base {
public:
    using Base::Base;

    bool is_configuration_open() override { return ::is_configuration_open(); }
    std::string current_config_dir() override { return ::current_config_dir(); }
    std::string current_document_path() override { return ::current_document_path(); }
    void add_producer_to_current_document(std::shared_ptr<producer_c> module) override
    {
        ::add_producer_to_current_document(std::move(module));
    }
    void add_consumer_to_current_document(std::shared_ptr<consumer_c> module) override
    {
        ::add_consumer_to_current_document(std::move(module));
    }
    void remove_producer_from_document(producer_c& module) override { ::remove_producer_from_document(module); }
    void remove_consumer_from_document(consumer_c& module) override { ::remove_consumer_from_document(module); }
    std::vector<module_file_use> configuration_module_files() override
    {
        return current_document() ? current_document()->module_files() : std::vector<module_file_use>();
    }
};
