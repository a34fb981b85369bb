/*
 * Stands in for the window's shell in tests. The constructor installs it as the shell services and
 * keeps the pointer set_shell_services hands back; the destructor puts that pointer back, so
 * shells nested in one test must die in reverse order of creation. What the model shows goes into
 * public vectors and counters that a test reads directly. Questions and file dialogs take their
 * answers from public deques, front first. The document state the model asks about is plain public
 * fields that a test sets beforehand. Blocking calls and posted scan-finished callbacks let a test
 * copy the window's threading.
 */
#pragma once
// A shell that records what the model shows and answers questions and dialogs
// from a script. Registered for its lifetime.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/shell_services.h"

class recording_shell : public shell_services_i {
public:
    recording_shell() { previous_ = set_shell_services(this); }
    ~recording_shell() override { set_shell_services(previous_); }
    recording_shell(const recording_shell&) = delete;
    recording_shell& operator=(const recording_shell&) = delete;

    void add_output_line(const std::string& line) override
    {
        // Checked before recording, so a test can assert that no line came from a worker thread
        // that a blocking call ran on.
        note_thread();
        output.push_back(line);
    }
    void add_error_line(const std::string& line) override
    {
        note_thread();
        errors.push_back(line);
    }

    bool ask_yes_no(const std::string& question) override
    {
        // The question is recorded even when the script is empty. The front answer is then used
        // up, and an exhausted script answers No.
        questions.push_back(question);
        return next(yes_no_answers).value_or(false);
    }

    void message_box(const std::string& text) override { message_boxes.push_back(text); }

    void show_status_message(const std::string& text) override
    {
        note_thread();
        status.push_back(text);
        // Status texts land in both status and output, so a test that reads output sees them in
        // call order among the ordinary lines.
        output.push_back(text);
    }
    // Cancel as the user presses it: once cancel_now answers true, every
    // later step answers false, as the progress dialog does.
    bool progress_step(const std::string& /*text*/) override
    {
        // The || short-circuits: once cancelled is set, cancel_now is not asked again, and the
        // cancel stays latched until the outermost end_progress.
        cancelled = cancelled || (cancel_now && cancel_now());
        return !cancelled;
    }
    void begin_progress(const std::string& /*title*/) override { ++progress_depth_; }
    void end_progress() override
    {
        // Only the outermost end_progress clears the latch. Trace: begin, begin, cancel, end
        // leaves depth 1 and still cancelled; the next end drops depth to 0 and clears it. An
        // unmatched end at depth 0 changes nothing.
        if (progress_depth_ > 0 && --progress_depth_ == 0)
            cancelled = false;
    }
    std::function<bool()> cancel_now;
    bool cancelled = false;
    int progress_depth_ = 0;
    // A blocking device call through blocking_runner when set (a test runs it
    // on a thread of its own, as the window does), else in place.
    void run_blocking(const std::function<void()>& call) override
    {
        // With no runner set, the call runs on the calling thread. note_thread then sees the
        // owner, and lines_off_thread stays unchanged.
        if (blocking_runner)
            blocking_runner(call);
        else
            call();
    }
    std::function<void(const std::function<void()>&)> blocking_runner;
    // Every blocking call on a thread of its own, as the window runs them; counted.
    void run_blocking_calls_on_threads()
    {
        // The worker is joined at once, so the caller still waits as a blocking call does. Any
        // shell line the call writes comes from the worker thread, though, and is counted in
        // lines_off_thread. blocking_calls rises only after the call has returned.
        blocking_runner = [this](const std::function<void()>& call) {
            std::thread worker(call);
            worker.join();
            ++blocking_calls;
        };
    }
    int blocking_calls = 0;
    // Lines and status texts that came from another thread than the shell's:
    // a blocking call must not reach the shell.
    int lines_off_thread = 0;

    // Kept until run_posted; a runtime thread may post while the test thread runs them.
    void post_scan_finished(std::function<void()> deliver) override
    {
        // The mutex guards only posted_, because a post can arrive from a runtime thread while the
        // test thread drains the list.
        std::lock_guard<std::mutex> lock(posted_mutex_);
        posted_.push_back(std::move(deliver));
    }
    // The window thread's turn: runs what was posted, then the page rebuild.
    int run_posted()
    {
        // The list is swapped out under the lock and run without it. A task that posts again
        // therefore lands in the next run_posted instead of running now. The return value is the
        // number of tasks drained, empty functions included.
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(posted_mutex_);
            tasks.swap(posted_);
        }
        for (auto& task : tasks) {
            if (task)
                task();
            // Counted for each entry, even one holding no function.
            ++scan_finished_posts;
        }
        return int(tasks.size());
    }

    // A configuration counts as open exactly when config_dir is non-empty, and that also gates the
    // module add and remove methods.
    bool is_configuration_open() override { return !config_dir.empty(); }
    bool open_configuration(const std::string& path) override
    {
        // Only records the path: config_dir is left alone, so whether a configuration is open
        // stays up to the test.
        opened_paths.push_back(path);
        return true;
    }
    bool save_current_document() override
    {
        ++saves;
        // saves counts every attempt. on_save runs only when the save is set to succeed.
        if (save_succeeds && on_save)
            on_save();
        return save_succeeds;
    }
    bool query_save_changes(bool* saved = nullptr) override
    {
        // saved is reset to false first, so every return path leaves it defined.
        if (saved)
            *saved = false;
        // An unmodified document continues without asking, and no question is recorded.
        if (!document_modified)
            return true;
        questions.push_back("Save changes?");
        // nullopt is Cancel: false tells the caller to abandon what it was doing.
        if (!save_changes_answer)
            return false;
        if (*save_changes_answer) {
            const bool done = save_current_document();
            if (saved)
                *saved = done;
            return done;
        }
        // No: continue without saving, and saved stays false.
        return true;
    }
    std::string current_config_dir() override { return config_dir; }
    std::string current_document_path() override { return document_path; }
    std::string program_dir_path(const std::string& name) override
    {
        // An empty program_dir falls back to the base class's path; otherwise the name is joined
        // to it with '/'.
        return program_dir.empty() ? shell_services_i::program_dir_path(name) : program_dir + "/" + name;
    }

    // The open document's module lists. Removal first lets the module give up
    // what the shell's removal takes from it (the release steps), then drops it.
    void add_producer_to_current_document(std::shared_ptr<producer_c> module) override
    {
        // With no configuration open, the module is dropped without notice.
        if (is_configuration_open())
            document.producers.push_back(std::move(module));
    }
    void add_consumer_to_current_document(std::shared_ptr<consumer_c> module) override
    {
        if (is_configuration_open())
            document.consumers.push_back(std::move(module));
    }
    void remove_producer_from_document(producer_c& module) override
    {
        remove(document.producers, document.release_producer, module);
    }
    void remove_consumer_from_document(consumer_c& module) override
    {
        remove(document.consumers, document.release_consumer, module);
    }

    bool tree_pane_exists() override { return with_trees; }
    tree_item insert_tree_item(tree_side side, tree_item parent, const std::string& text) override
    {
        // Handles come from a counter that starts at 0 and is incremented before use, so the first
        // item is 1.
        tree_item item = ++last_item;
        tree_items[item] = {side, parent, text};
        return item;
    }
    void delete_tree_item(tree_side, tree_item item) override
    {
        tree_items.erase(item);
        // The handle is recorded even when it was never inserted or was already deleted.
        deleted_items.push_back(item);
    }
    void set_tree_item_text(tree_side, tree_item item, const std::string& text) override
    {
        // The count check keeps operator[] from creating a record for an unknown item.
        if (tree_items.count(item))
            tree_items[item].text = text;
    }
    void select_tree_item(tree_side side, tree_item item) override { selected_items.emplace_back(side, item); }

    void clear_properties_pane() override
    {
        ++properties_cleared;
        groups.clear();
        calls.push_back("clear properties");
    }
    void add_property_group(prop_group& group) override { groups.push_back(&group); }
    void set_properties_caption(const std::string* name) override
    {
        // A null name gives the bare caption "Properties".
        caption = name ? "Properties " + *name : "Properties";
        calls.push_back("caption");
    }
    void refresh_property_row(prop_row& row) override { refreshed_rows.push_back(&row); }

    void clear_grid(tree_side side) override { calls.push_back(side == tree_side::producer ? "clear producer grid" : "clear consumer grid"); }
    // The producer side's node goes to producer_grid_node and the consumer side's to
    // consumer_grid; consumer_grid_node reads the latter back.
    void show_node_in_grid(tree_side side, tree_entry_c& node) override
    {
        (side == tree_side::producer ? producer_grid_node : consumer_grid) = &node;
        calls.push_back(side == tree_side::producer ? "show producer grid" : "show consumer grid");
    }
    void clear_grid_description(tree_side side) override
    {
        calls.push_back(side == tree_side::producer ? "clear producer description" : "clear consumer description");
    }
    tree_entry_c* consumer_grid_node() override { return consumer_grid; }
    void update_grid_cell(tree_side side, tag_prop_c& prop, int row, bool, int column) override
    {
        // Setting record_grid_cells to false lets a test ignore cell updates. The bool argument is
        // never kept.
        if (record_grid_cells)
            grid_cells.push_back({side, &prop, row, column});
    }
    int selected_producer_tag(std::string& name) override
    {
        // Hands back the scripted selection: the name through the out-parameter and the address as
        // the return value (-1 unless a test sets it).
        name = selected_tag_name;
        return selected_tag_address;
    }
    void cancel_deferred_grid_redraw() override { calls.push_back("cancel redraw"); }
    void flush_deferred_grid_redraw() override { calls.push_back("flush redraw"); }

    bool choose_xml_file(std::string& path) override { return answer(open_file_answers, path); }
    bool ask_xml_file_path(std::string& path) override
    {
        proposed_paths.push_back(path);
        // The path the model proposes is recorded before the script may replace it.
        return answer(save_file_answers, path);
    }
    bool import_attribute_dialog(std::string& from, std::string& to) override
    {
        proposed_names.emplace_back(from, to);
        return answer(import_attribute_answers, from, to);
    }
    bool assign_value_dialog(std::string& name, std::string& value) override
    {
        return answer(assign_value_answers, name, value);
    }

    // A grid cell the model had rewritten: the row and column it named, and whose.
    struct grid_cell_record {
        tree_side side;
        const tag_prop_c* prop;
        int row;
        int column;
    };

    struct item_record {
        tree_side side;
        tree_item parent;
        std::string text;
    };

    // The texts of the tree items under parent, in insertion order.
    std::vector<std::string> children(tree_side side, tree_item parent) const
    {
        // tree_items is ordered by handle, and handles only grow, so walking the map gives
        // insertion order.
        std::vector<std::string> texts;
        for (const auto& [item, record] : tree_items)
            if (record.side == side && record.parent == parent)
                texts.push_back(record.text);
        return texts;
    }

    // The module lists of the open document, plus optional release steps that remove calls before
    // it drops a module.
    struct module_lists {
        std::vector<std::shared_ptr<producer_c>> producers;
        std::vector<std::shared_ptr<consumer_c>> consumers;
        // The release steps run on removal (the modules' own, where linked).
        std::function<void(producer_c&)> release_producer;
        std::function<void(consumer_c&)> release_consumer;
    };

    // Recorded.
    std::vector<std::string> output;
    std::vector<std::string> errors;
    std::vector<std::string> questions;
    std::vector<std::string> message_boxes;
    std::map<tree_item, item_record> tree_items;
    std::vector<tree_item> deleted_items;
    std::vector<std::pair<tree_side, tree_item>> selected_items;
    std::vector<prop_group*> groups;
    std::vector<prop_row*> refreshed_rows;
    std::string caption;
    int properties_cleared = 0;
    std::vector<std::string> calls;
    tree_entry_c* producer_grid_node = nullptr;
    // Set by show_node_in_grid for the consumer side, and read back by consumer_grid_node.
    tree_entry_c* consumer_grid = nullptr;
    std::vector<grid_cell_record> grid_cells;
    bool record_grid_cells = true;
    std::vector<std::string> proposed_paths;
    std::vector<std::pair<std::string, std::string>> proposed_names;
    std::vector<std::string> status;
    std::vector<std::string> opened_paths;
    int saves = 0;
    int scan_finished_posts = 0;

    // Scripted; an empty script answers No or Cancel.
    std::deque<bool> yes_no_answers;
    std::deque<std::optional<std::string>> open_file_answers;
    std::deque<std::optional<std::string>> save_file_answers;
    std::deque<std::optional<std::pair<std::string, std::string>>> import_attribute_answers;
    std::deque<std::optional<std::pair<std::string, std::string>>> assign_value_answers;

    // The world the model asks about.
    module_lists document;
    bool with_trees = false;
    std::string config_dir;
    std::string document_path;
    std::string program_dir;
    // Returned together with selected_tag_name by selected_producer_tag.
    int selected_tag_address = -1;
    std::string selected_tag_name;
    bool save_succeeds = true;
    std::function<void()> on_save; // what a successful save writes
    // Until this is set, query_save_changes continues without asking anything.
    bool document_modified = false;
    // "Save changes?": Yes, No, or nullopt for Cancel.
    std::optional<bool> save_changes_answer = true;

private:
    // Compares against the thread that constructed the shell.
    void note_thread()
    {
        if (std::this_thread::get_id() != owner_)
            ++lines_off_thread;
    }
    std::thread::id owner_ = std::this_thread::get_id();
    // Nothing happens unless a configuration is open. The release step runs while the list still
    // owns the module. The keep copy holds the module alive through erase, so the reference stays
    // valid until the function returns. If the module is not in the list, release has still run
    // and nothing is erased.
    template <typename T>
    void remove(std::vector<std::shared_ptr<T>>& list, const std::function<void(T&)>& release, T& module)
    {
        if (!is_configuration_open())
            return;
        if (release)
            release(module);
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->get() == &module) {
                std::shared_ptr<T> keep = *it; // dies after the list let go
                list.erase(it);
                return;
            }
    }
    template <typename T>
    static std::optional<T> next(std::deque<T>& script)
    {
        if (script.empty())
            return std::nullopt;
        T value = script.front();
        script.pop_front();
        return value;
    }
    // Two layers of optional: an exhausted script (outer empty) and a scripted Cancel (inner
    // nullopt) both answer false and leave out untouched.
    static bool answer(std::deque<std::optional<std::string>>& script, std::string& out)
    {
        auto value = next(script);
        if (!value || !*value)
            return false;
        out = **value;
        return true;
    }
    static bool answer(std::deque<std::optional<std::pair<std::string, std::string>>>& script, std::string& first,
                       std::string& second)
    {
        // Same two layers as the single-string form; both outputs are written only on an answer.
        auto value = next(script);
        if (!value || !*value)
            return false;
        first = (*value)->first;
        second = (*value)->second;
        return true;
    }

    tree_item last_item = 0;
    shell_services_i* previous_ = nullptr;
    std::mutex posted_mutex_;
    std::vector<std::function<void()>> posted_;
};
