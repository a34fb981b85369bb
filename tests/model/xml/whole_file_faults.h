#pragma once
// Fails one step of the whole-file writes of one file (by its name), with an
// errno, while it lives: a full disk or a failing device, anywhere.
#include <filesystem>
#include <string>
#include <utility>

#include "model/xml/whole_file.h"

class whole_file_fault_scope {
public:
    whole_file_fault_scope(std::string name, whole_file_step step, int error)
    {
        wanted_ = {std::move(name), step, error};
        whole_file_fault = [](const std::string& path, whole_file_step at) {
            return std::filesystem::path(path).filename() == wanted_.name && at == wanted_.step ? wanted_.error : 0;
        };
    }
    ~whole_file_fault_scope() { whole_file_fault = nullptr; }
    whole_file_fault_scope(const whole_file_fault_scope&) = delete;
    whole_file_fault_scope& operator=(const whole_file_fault_scope&) = delete;

private:
    struct fault {
        std::string name;
        whole_file_step step;
        int error;
    };
    static inline fault wanted_;
};
