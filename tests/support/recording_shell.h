#pragma once
// A shell that records what the model shows and answers questions from a script.
#include <deque>
#include <string>
#include <vector>

#include "model/shell_services.h"

class recording_shell : public shell_services_i {
public:
    recording_shell() { previous_ = set_shell_services(this); }
    ~recording_shell() override { set_shell_services(previous_); }
    recording_shell(const recording_shell&) = delete;
    recording_shell& operator=(const recording_shell&) = delete;

    void add_output_line(const std::string& line) override { output.push_back(line); }
    void add_error_line(const std::string& line) override { errors.push_back(line); }

    bool ask_yes_no(const std::string& question) override
    {
        questions.push_back(question);
        if (yes_no_answers.empty())
            return false;
        bool answer = yes_no_answers.front();
        yes_no_answers.pop_front();
        return answer;
    }

    std::vector<std::string> output;
    std::vector<std::string> errors;
    std::vector<std::string> questions;
    std::deque<bool> yes_no_answers; // scripted answers, front first; No when empty

private:
    shell_services_i* previous_ = nullptr;
};
