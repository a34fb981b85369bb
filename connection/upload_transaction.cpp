#include "connection/upload_transaction.h"

#include <unistd.h>

#include <map>

#include "connection/sftp_files.h"
#include "connection/sftp_parts.h"
#include "model/log.h"

namespace {

// Attempts at a token none of whose names the folder holds.
constexpr int token_attempts = 3;

// Counts the device changes of one action for the test hook.
class steps {
public:
    void next()
    {
        if (upload_device_step)
            upload_device_step(++count_);
    }

private:
    int count_ = 0;
};

// Makes the plan's changes in order; false at the first that fails, leaving
// the record (removed last) for the next connect. done: the changes made.
bool carry_out(upload_device_i& device, const upload_plan& plan, steps& step, std::size_t& done)
{
    for (done = 0; done < plan.changes.size(); ++done) {
        const upload_change& change = plan.changes[done];
        step.next();
        if (!(change.to.empty() ? device.remove(change.from) : device.rename(change.from, change.to)))
            return false;
    }
    return true;
}

// Undoes what the record's upload did, from the folder as it is now: a name
// goes back or away only while it holds the file that upload placed.
bool undo(upload_device_i& device, const upload_record& record, const std::string& record_file, steps& step,
          upload_plan& plan, std::size_t& done)
{
    done = 0;
    std::set<std::string> present;
    if (device.lost() || !device.list(present))
        return false;
    std::map<std::string, std::string> identities;
    for (const std::string& name : identity_names(record, present))
        if (!device.identity(name, identities[name]))
            return false;
    plan = plan_undo(record, present, record_file, identities);
    return carry_out(device, plan, step, done);
}

bool undo(upload_device_i& device, const upload_record& record, const std::string& record_file, steps& step)
{
    upload_plan plan;
    std::size_t done = 0;
    return undo(device, record, record_file, step, plan, done);
}

// The holder text of the first uncommitted record of listed, other than
// own_token's, whose writer may run; with since, also of any record not in
// since (written after that listing), whatever its time stamp says.
std::string holder_in(upload_device_i& device, const std::set<std::string>& listed, const std::string& own_token,
                      const std::set<std::string>* since)
{
    const std::int64_t now = upload_clock();
    for (const std::string& file : listed) {
        std::string token, bytes;
        bool committed = false;
        // A committed upload has every file in place: only its leftovers are left.
        if (!is_upload_record_name(file, token, committed) || committed || token == own_token ||
            listed.count(upload_record_name(token, true)) || !device.read(file, bytes, upload_record_limit))
            continue;
        const std::optional<upload_record> record = parse_upload_record(bytes, token);
        if (record && ((since && !since->count(file)) || upload_owner_running(*record, now)))
            return holder_text(*record, now);
    }
    return {};
}

} // namespace

bool run_upload(upload_device_i& device, const std::vector<std::string>& names,
                const std::function<bool(const std::string&)>& go_on)
{
    steps step;
    std::set<std::string> present;
    if (!device.list(present)) {
        log_error("Upload failed: the device folder could not be read; the device keeps its previous configuration");
        return false;
    }
    if (const std::string holder = holder_in(device, present, {}, nullptr); !holder.empty()) {
        log_error("Upload refused: %s; the device was not changed", holder.c_str());
        return false;
    }
    const std::set<std::string> first_listing = present;
    upload_record record;
    for (int attempt = 0; attempt < token_attempts; ++attempt) {
        record.token = new_upload_token();
        record.files.clear();
        bool clash = present.count(upload_record_name(record.token, false)) ||
                     present.count(upload_record_name(record.token, true));
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string temporary = upload_scratch_name(names[i], record.token, i, ".part");
            const std::string aside = upload_scratch_name(names[i], record.token, i, ".old");
            clash = clash || present.count(temporary) || present.count(aside);
            record.files.push_back({names[i], temporary, {}, {}});
        }
        if (!clash)
            break;
    }
    record.owner = sftp_part_owner(getpid());
    record.stamp = upload_clock();
    const std::string record_file = upload_record_name(record.token, false);
    step.next();
    if (!device.write(record_file, print_upload_record(record))) {
        log_error("Upload failed: the device folder did not take the upload's record; the device keeps its "
                  "previous configuration");
        return false;
    }
    // Before any file took its place: the device keeps its previous configuration.
    const auto drop = [&] { undo(device, record, record_file, step); };
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        upload_entry& file = record.files[i];
        if (!go_on(file.name)) {
            drop();
            return false;
        }
        if (i > 0) {
            // Tells another PC that this upload still runs.
            record.stamp = upload_clock();
            step.next();
            device.write(record_file, print_upload_record(record));
        }
        step.next();
        if (!device.send(file.name, file.temporary, file.identity)) {
            drop();
            log_error("Upload failed: %s was not sent; the device keeps its previous configuration",
                      shown_name(file.name).c_str());
            return false;
        }
    }
    present.clear();
    if (!device.list(present)) {
        drop();
        log_error("Upload failed: the device folder could not be read; the device keeps its previous configuration");
        return false;
    }
    // The last look before a file takes its place: of two uploads that began
    // together, the one that sees the other's record yields (both may; never neither).
    if (const std::string holder = holder_in(device, present, record.token, &first_listing); !holder.empty()) {
        drop();
        log_error("Upload stopped before any file took its place: %s; the device keeps its previous configuration",
                  holder.c_str());
        return false;
    }
    // What the device holds now steps aside; the record says so before the first rename.
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        upload_entry& file = record.files[i];
        file.aside = present.count(file.name) ? upload_scratch_name(file.name, record.token, i, ".old") : "";
    }
    record.placing = true;
    record.stamp = upload_clock();
    step.next();
    if (!device.write(record_file, print_upload_record(record))) {
        record.placing = false;
        drop();
        log_error("Upload failed: the device folder did not take the upload's record; the device keeps its "
                  "previous configuration");
        return false;
    }
    // what: the step the device refused, as the line tells it.
    const auto failed = [&](const std::string& what) {
        if (device.lost()) {
            log_error("Upload interrupted while the sent files took their places: the connection was lost; the next "
                      "connect puts the device's previous configuration back");
        } else if (undo(device, record, record_file, step)) {
            log_error("Upload failed: %s; the device keeps its previous configuration", what.c_str());
        } else {
            log_error("Upload failed: %s, and the previous configuration could not be put back yet; the next "
                      "connect puts it back",
                      what.c_str());
        }
        return false;
    };
    const auto not_placed = [](const std::string& name) { return shown_name(name) + " could not take its place"; };
    for (const upload_entry& file : record.files) {
        if (!file.aside.empty()) {
            step.next();
            if (!device.rename(file.name, file.aside))
                return failed(not_placed(file.name));
        }
        step.next();
        if (!device.rename(file.temporary, file.name))
            return failed(not_placed(file.name));
    }
    const std::string done_file = upload_record_name(record.token, true);
    step.next();
    if (!device.rename(record_file, done_file)) {
        if (device.lost()) {
            log_error("Upload interrupted as it ended: the connection was lost; the next connect completes it or puts "
                      "the device's previous configuration back");
            return false;
        }
        // Our record's name means nothing to the user: the step is named.
        return failed("the device folder did not take the upload's commit");
    }
    // Committed: what is left over goes now, or at the next connect.
    present.clear();
    std::size_t done = 0;
    if (device.list(present))
        carry_out(device, plan_finish(record, present, done_file), step, done);
    return true;
}

void settle_uploads(upload_device_i& device)
{
    std::set<std::string> listed;
    if (!device.list(listed))
        return;
    steps step;
    const std::int64_t now = upload_clock();
    for (const std::string& file : listed) {
        std::string token;
        bool committed = false;
        if (!is_upload_record_name(file, token, committed))
            continue;
        // A commit renames the record: both names at once are not of ours.
        if (!committed && listed.count(upload_record_name(token, true)))
            continue;
        std::string bytes;
        if (!device.read(file, bytes, upload_record_limit))
            continue;
        const std::optional<upload_record> record = parse_upload_record(bytes, token);
        if (!record || upload_owner_running(*record, now))
            continue;
        upload_plan plan;
        std::size_t done = 0;
        bool settled = false;
        if (committed) {
            std::set<std::string> present;
            if (device.list(present)) {
                plan = plan_finish(*record, present, file);
                settled = carry_out(device, plan, step, done);
            }
        } else {
            settled = undo(device, *record, file, step, plan, done);
        }
        if (settled) {
            log_output("%s", (committed ? finished_line(*record) : undone_line(plan)).c_str());
            continue;
        }
        if (committed)
            log_error("An interrupted upload had put every file in place, but what it left over could not be removed "
                      "yet; the next connect tries again");
        else
            log_error("%s", unsettled_line(*record, plan, done).c_str());
        // Without the device no other record can be settled: one line, not one per record.
        if (device.lost())
            return;
    }
}

std::string device_holder(upload_device_i& device, const std::set<std::string>* earlier, std::set<std::string>* found)
{
    std::set<std::string> listed;
    // No folder to read holds no record: whatever else failed, the action's own steps report.
    const bool read = device.list(listed);
    if (found)
        *found = listed;
    return read ? holder_in(device, listed, {}, earlier) : std::string();
}
