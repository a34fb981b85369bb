#pragma once
// The schema checks of a configuration's module files, started together and
// run on a few threads of their own while the files are parsed and bound one
// after another. Each answer is taken by its index, so whoever lists the
// messages keeps the files' order whatever order the checks finished in.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/xml/xml_preproc.h"

// What one check answered: xml_preproc_c::validate's result and messages.
struct file_check {
    bool ran = false;
    std::vector<std::string> messages;
};

class file_checks {
public:
    // Starts the checks on at most max_threads threads (none: each check runs
    // when it is taken). The XML library is initialised here, on the caller's
    // thread, before any check starts.
    file_checks(std::vector<xml_preproc_c> validators, std::string schema_folder, unsigned max_threads);
    // Checks nobody started are dropped; running ones are waited for.
    ~file_checks();
    file_checks(const file_checks&) = delete;
    file_checks& operator=(const file_checks&) = delete;

    std::size_t size() const { return jobs_.size(); }
    // Whether check index is the one this validator would make (same file,
    // schema and repeated paths).
    bool matches(std::size_t index, const xml_preproc_c& validator) const;
    // The answer of check index, once: waits for it, or runs it here when no
    // thread has started it yet. Empty for an index out of range.
    file_check take(std::size_t index);

    // The threads a configuration's checks use on this computer.
    static unsigned default_threads();

private:
    struct job {
        explicit job(xml_preproc_c v) : validator(std::move(v)) {}
        xml_preproc_c validator;
        file_check answer;
        bool done = false; // guarded by mutex_
    };

    // Claims the next check nobody has started; false when none is left.
    bool claim(std::size_t& index);
    void run(std::size_t index);
    void work();

    std::vector<job> jobs_;
    // mutex_ guards the answers only and is never held while a check runs, so
    // it never meets the grammar cache's or the platform's lock.
    std::string schema_folder_;
    std::unique_ptr<std::atomic<bool>[]> claimed_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<std::thread> threads_;
};
