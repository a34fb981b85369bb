#include "model/xml/file_checks.h"

#include <algorithm>
#include <system_error>

namespace {

constexpr unsigned max_default_threads = 4;

} // namespace

file_checks::file_checks(std::vector<xml_preproc_c> validators, std::string schema_folder, unsigned max_threads)
    : schema_folder_(std::move(schema_folder)), claimed_(new std::atomic<bool>[validators.size()])
{
    jobs_.reserve(validators.size());
    for (std::size_t i = 0; i < validators.size(); ++i) {
        jobs_.emplace_back(std::move(validators[i]));
        claimed_[i] = false;
    }
    // The library's one-time set-up is not for several threads at once.
    if (!xml_platform_initialised())
        xml_platform_init();
    const std::size_t threads = std::min<std::size_t>(max_threads, jobs_.size());
    // Room first: once a thread runs, nothing here may throw past it.
    threads_.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer threads, or none: the taker runs what is left itself.
            break;
        }
    }
}

file_checks::~file_checks()
{
    stopping_ = true;
    for (std::thread& thread : threads_)
        thread.join();
}

unsigned file_checks::default_threads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, max_default_threads);
}

bool file_checks::matches(std::size_t index, const xml_preproc_c& validator) const
{
    if (index >= jobs_.size())
        return false;
    const xml_preproc_c& own = jobs_[index].validator;
    return own.file_name() == validator.file_name() && own.schema_name() == validator.schema_name() &&
           own.repeated_paths() == validator.repeated_paths();
}

bool file_checks::claim(std::size_t& index)
{
    // Checks are claimed in file order, so the first files are ready first.
    for (std::size_t i = next_.fetch_add(1); i < jobs_.size(); i = next_.fetch_add(1)) {
        if (!claimed_[i].exchange(true)) {
            index = i;
            return true;
        }
    }
    return false;
}

void file_checks::run(std::size_t index)
{
    job& j = jobs_[index];
    file_check answer;
    try {
        answer.ran = j.validator.validate(answer.messages, schema_folder_);
    } catch (const std::exception&) {
        // Out of memory on a worker: the module says its file was not validated.
        answer = {};
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        j.answer = std::move(answer);
        j.done = true;
    }
    finished_.notify_all();
}

void file_checks::work()
{
    std::size_t index = 0;
    while (!stopping_ && claim(index))
        run(index);
}

file_check file_checks::take(std::size_t index)
{
    if (index >= jobs_.size())
        return {};
    if (!claimed_[index].exchange(true)) {
        run(index);
    } else {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return jobs_[index].done; });
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(jobs_[index].answer);
}
