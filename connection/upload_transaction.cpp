#include "connection/upload_transaction.h"

#include <unistd.h>

#include <algorithm>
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

// The record by which an action holds the device: an upload's own, or a
// settle's claim. It stands while the device holds what was last written of
// it, no older than the age by this PC's clock: a writer stalled past that
// may have been taken for ended, and another PC may have settled meanwhile.
class device_hold {
public:
    device_hold(upload_device_i& device, upload_record& record, std::string file)
        : device_(device), record_(record), file_(std::move(file))
    {
    }
    const std::string& token() const { return record_.token; }
    // Writes the record with a fresh time stamp.
    bool write()
    {
        record_.stamp = upload_clock();
        const std::string bytes = print_upload_record(record_);
        if (!device_.write(file_, bytes))
            return false;
        written_ = bytes;
        written_at_ = record_.stamp;
        fresh_ = true;
        return true;
    }
    bool stands()
    {
        std::string bytes;
        return !written_.empty() && upload_clock() - written_at_ <= upload_record_age &&
               device_.read(file_, bytes, upload_record_limit) && bytes == written_;
    }
    // Before a change that acts for it: a hold that acted since it was
    // written is written again first. False when it does not stand.
    bool before_change(steps& step)
    {
        if (!fresh_) {
            step.next();
            if (!stands())
                return false;
            // A full device may refuse it: what stands holds until it ages.
            write();
        }
        step.next();
        fresh_ = false;
        return stands();
    }

private:
    upload_device_i& device_;
    upload_record& record_;
    std::string file_, written_;
    std::int64_t written_at_ = 0;
    bool fresh_ = false;
};

// Why a settle's plan stopped.
enum class stopped { no, failed, lapsed, changed };

// The clause of a settle's Errors line that tells why it stopped.
std::string stop_reason(stopped why)
{
    switch (why) {
    case stopped::lapsed:
        return ", as this PC's hold on the device had lapsed";
    case stopped::changed:
        return ", as the device changed while it was settled";
    default:
        return {};
    }
}

// What the route reads now of each name a change of plan acts on; false when one is unread.
bool read_identities(upload_device_i& device, const upload_plan& plan, std::vector<std::string>& identities)
{
    identities.assign(plan.changes.size(), {});
    for (std::size_t i = 0; i < plan.changes.size(); ++i)
        if (!device.identity(plan.changes[i].from, identities[i]))
            return false;
    return true;
}

// Makes a settle's plan while hold stands: before each change the hold and
// the file the change acts on (as read when planned: identities) are checked,
// and the hold is written again between changes. done: the changes made.
stopped carry_out_held(upload_device_i& device, const upload_plan& plan, const std::vector<std::string>& identities,
                       device_hold& hold, steps& step, std::size_t& done)
{
    for (done = 0; done < plan.changes.size(); ++done) {
        const upload_change& change = plan.changes[done];
        if (!hold.before_change(step))
            return device.lost() ? stopped::failed : stopped::lapsed;
        std::string identity;
        if (!device.identity(change.from, identity) || identity != identities[done])
            return device.lost() ? stopped::failed : stopped::changed;
        if (!(change.to.empty() ? device.remove(change.from) : device.rename(change.from, change.to)))
            return stopped::failed;
    }
    return stopped::no;
}

// Undoes what the record's upload did, from the folder as it is now: a name
// goes back or away only while it holds the file that upload placed.
stopped undo_held(upload_device_i& device, const upload_record& record, const std::string& record_file,
                  device_hold& hold, steps& step, upload_plan& plan, std::size_t& done)
{
    done = 0;
    std::set<std::string> present;
    if (device.lost() || !device.list(present))
        return stopped::failed;
    std::map<std::string, std::string> identities;
    for (const std::string& name : identity_names(record, present))
        if (!device.identity(name, identities[name]))
            return stopped::failed;
    plan = plan_undo(record, present, record_file, identities);
    std::vector<std::string> read;
    if (!read_identities(device, plan, read))
        return device.lost() ? stopped::failed : stopped::changed;
    return carry_out_held(device, plan, read, hold, step, done);
}

// An upload's undo of its own record: nobody else acts on it while it runs.
bool undo(upload_device_i& device, const upload_record& record, const std::string& record_file, steps& step)
{
    std::set<std::string> present;
    if (device.lost() || !device.list(present))
        return false;
    std::map<std::string, std::string> identities;
    for (const std::string& name : identity_names(record, present))
        if (!device.identity(name, identities[name]))
            return false;
    std::size_t done = 0;
    return carry_out(device, plan_undo(record, present, record_file, identities), step, done);
}

// A record of ours that a listing shows, read whole.
struct found_record {
    std::string file;
    bool committed = false;
    upload_record record;
};

// Why the folder tells nothing for sure, for the lines of the actions it stops.
std::string unread_text(upload_device_i& device)
{
    return device.shown_folder() + " could not be read whole" +
           (device.lost() ? ": the connection to the device was lost" : "");
}

// A record that went since the listing (committed, or settled) holds nothing.
bool gone_since_listed(upload_device_i& device, const std::string& file)
{
    std::set<std::string> now;
    return !device.lost() && device.list(now) && !now.count(file);
}

// The records of listed other than own_token's. A commit renames the record:
// both names at once are not of ours. whole (when given) is cleared by a
// record that is still there but could not be read.
std::vector<found_record> records_in(upload_device_i& device, const std::set<std::string>& listed,
                                     const std::string& own_token, bool* whole = nullptr)
{
    std::vector<found_record> found;
    for (const std::string& file : listed) {
        std::string token, bytes;
        bool committed = false;
        if (!is_upload_record_name(file, token, committed) || token == own_token ||
            (!committed && listed.count(upload_record_name(token, true))))
            continue;
        if (!device.read(file, bytes, upload_record_limit)) {
            if (whole && !gone_since_listed(device, file))
                *whole = false;
            continue;
        }
        if (std::optional<upload_record> record = parse_upload_record(bytes, token))
            found.push_back({file, committed, std::move(*record)});
    }
    return found;
}

// Who holds the device by the uncommitted records of listed other than
// own_token's: one whose writer may run; with since, also one not in since
// (written after that listing), whatever its time stamp says; with every,
// also an ended one, which no file may be placed beside (then ended_one is
// set, where given). Empty when none.
// A committed upload has every file in place: only its leftovers are left.
std::string holder_in(upload_device_i& device, const std::set<std::string>& listed, const std::string& own_token,
                      const std::set<std::string>* since, bool every = false, bool* ended_one = nullptr,
                      bool* unread = nullptr)
{
    const std::int64_t now = upload_clock();
    std::string ended;
    bool whole = true;
    const std::vector<found_record> records = records_in(device, listed, own_token, &whole);
    // A record that could not be read may be a running upload's.
    if (unread)
        *unread = !whole;
    if (!whole)
        return unread_text(device);
    for (const found_record& found : records) {
        if (found.committed)
            continue;
        if ((since && !since->count(found.file)) || upload_owner_running(found.record, now))
            return holder_text(found.record, now);
        if (every && ended.empty())
            ended = not_settled_text(found.record);
    }
    if (ended_one)
        *ended_one = !ended.empty();
    return ended;
}

// Finishes or undoes each record of listed (other than the hold's) whose
// writer has ended, planning from the device as read now, with a line each.
// Each change is made only while hold holds the device and the name holds
// what the plan read; a settle that lost either stops, leaving the rest to a
// later connect. Answers the text of the first record left unsettled, empty
// when none is.
std::string settle_ended(upload_device_i& device, const std::set<std::string>& listed, device_hold& hold,
                         steps& step)
{
    const std::int64_t now = upload_clock();
    std::string left;
    for (const found_record& found : records_in(device, listed, hold.token())) {
        const upload_record& record = found.record;
        if (upload_owner_running(record, now))
            continue;
        upload_plan plan;
        std::size_t done = 0;
        stopped why = stopped::failed;
        if (found.committed) {
            std::set<std::string> present;
            std::vector<std::string> identities;
            if (device.list(present)) {
                plan = plan_finish(record, present, found.file);
                why = read_identities(device, plan, identities)
                          ? carry_out_held(device, plan, identities, hold, step, done)
                          : device.lost() ? stopped::failed : stopped::changed;
            }
        } else {
            why = undo_held(device, record, found.file, hold, step, plan, done);
        }
        if (why == stopped::no) {
            // An ended settle's hold names no file: it goes without a line.
            if (!record.files.empty())
                log_output("%s", (found.committed ? finished_line(record) : undone_line(plan)).c_str());
            continue;
        }
        if (left.empty())
            left = not_settled_text(record);
        if (found.committed) {
            log_error("An interrupted upload had put every file in place, but what it left over could not be "
                      "removed yet%s; the next connect tries again",
                      stop_reason(why).c_str());
        } else {
            // The line names what the folder shows now, not what the plan meant to leave.
            std::set<std::string> after;
            const bool read = !device.lost() && device.list(after);
            log_error("%s", unsettled_line(record, plan, done, read ? &after : nullptr, stop_reason(why)).c_str());
        }
        // Without the device, or without the hold, no other record may be settled: one line, not one per record.
        if (device.lost() || why == stopped::lapsed || why == stopped::changed)
            break;
    }
    return left;
}

// Room for a hold on a full device: the temporaries of the ended records of
// listed go, which every plan of theirs removes first or last and nothing
// else may use. Answers how many went.
std::size_t make_room(upload_device_i& device, const std::set<std::string>& listed,
                      const std::vector<found_record>& ended, steps& step)
{
    std::size_t removed = 0;
    for (const found_record& found : ended)
        for (const upload_entry& file : found.record.files)
            if (listed.count(file.temporary) && !device.lost()) {
                step.next();
                removed += device.remove(file.temporary) ? 1 : 0;
            }
    return removed;
}

// The records of listed (other than own_token's) whose writers have ended.
std::vector<found_record> ended_records(upload_device_i& device, const std::set<std::string>& listed,
                                        const std::string& own_token)
{
    const std::int64_t now = upload_clock();
    std::vector<found_record> ended = records_in(device, listed, own_token);
    std::erase_if(ended, [&](const found_record& found) { return upload_owner_running(found.record, now); });
    return ended;
}

// Writes hold; on a device that did not take it, makes room and tries once
// more. made_room: how many temporaries went.
bool take_hold(upload_device_i& device, device_hold& hold, const std::set<std::string>& listed,
               const std::string& own_token, steps& step, std::size_t& made_room)
{
    made_room = 0;
    step.next();
    if (hold.write())
        return true;
    if (device.lost())
        return false;
    made_room = make_room(device, listed, ended_records(device, listed, own_token), step);
    if (made_room == 0)
        return false;
    step.next();
    return hold.write();
}

// Whether bytes, under the record name of token, are a record of ours that
// never got whole: nothing, or its first lines without its end (a write cut by
// a full disk or a stall). Anything else under that name is left alone.
bool cut_record(const std::string& bytes, const std::string& token)
{
    if (bytes.empty())
        return true;
    const std::string start = "\ntoken " + token + "\n";
    const std::size_t line = bytes.find('\n');
    return line != std::string::npos && bytes.compare(line, start.size(), start) == 0 &&
           bytes.rfind("brimlet upload ", 0) == 0 && !parse_upload_record(bytes, token);
}

// Records of ours that never got whole hold nothing and name nothing: once
// older than the age they go, each with a line.
void remove_cut_records(upload_device_i& device, const std::set<std::string>& listed)
{
    const std::int64_t now = upload_clock();
    for (const std::string& file : listed) {
        std::string token, bytes;
        bool committed = false;
        std::int64_t modified = 0;
        if (!is_upload_record_name(file, token, committed) || committed || !device.modified(file, modified) ||
            now - modified <= upload_record_age || !device.read(file, bytes, upload_record_limit) ||
            !cut_record(bytes, token))
            continue;
        if (device.remove(file))
            log_output("An upload record that was never written whole was removed from %s",
                       device.shown_folder().c_str());
    }
}

// A token none of whose names (per_token: the names a token gives) present holds.
template <class names_of>
std::string free_token(const std::set<std::string>& present, names_of per_token)
{
    std::string token;
    for (int attempt = 0; attempt < token_attempts; ++attempt) {
        token = new_upload_token();
        const std::vector<std::string> names = per_token(token);
        if (std::none_of(names.begin(), names.end(), [&](const std::string& name) { return present.count(name); }))
            break;
    }
    return token;
}

} // namespace

bool run_upload(upload_device_i& device, const std::vector<std::string>& names,
                const std::function<bool(const std::string&)>& go_on)
{
    steps step;
    std::set<std::string> present;
    if (!device.list(present)) {
        log_error("Upload failed: %s; the device keeps its previous configuration", unread_text(device).c_str());
        return false;
    }
    if (const std::string holder = holder_in(device, present, {}, nullptr); !holder.empty()) {
        log_error("Upload refused: %s; the device was not changed", holder.c_str());
        return false;
    }
    const std::set<std::string> first_listing = present;
    upload_record record;
    record.token = free_token(present, [&](const std::string& token) {
        std::vector<std::string> taken = {upload_record_name(token, false), upload_record_name(token, true)};
        for (std::size_t i = 0; i < names.size(); ++i) {
            taken.push_back(upload_scratch_name(names[i], token, i, ".part"));
            taken.push_back(upload_scratch_name(names[i], token, i, ".old"));
        }
        return taken;
    });
    for (std::size_t i = 0; i < names.size(); ++i)
        record.files.push_back({names[i], upload_scratch_name(names[i], record.token, i, ".part"), {}, {}});
    record.owner = sftp_part_owner(getpid());
    const std::string record_file = upload_record_name(record.token, false);
    device_hold hold(device, record, record_file);
    std::size_t made_room = 0;
    if (!take_hold(device, hold, present, {}, step, made_room)) {
        // What an ended upload left may be all the device holds of its configuration.
        const std::vector<found_record> ended = ended_records(device, present, {});
        if (!device.lost()) {
            step.next();
            device.remove(record_file); // a cut write of it may be there
        }
        if (ended.empty())
            log_error("Upload failed: the device folder did not take the upload's record; the device keeps its "
                      "previous configuration");
        else
            log_error("Upload failed: the device folder did not take the upload's record, and %s%s; the next "
                      "connect tries again",
                      not_settled_text(ended.front().record).c_str(),
                      made_room ? " (only the copies it had not placed yet were removed)" : "");
        return false;
    }
    // Before any file took its place: the device keeps its previous configuration.
    const auto drop = [&] { undo(device, record, record_file, step); };
    // The record holds the device once no other claim stands beside it; then
    // what ended uploads left is settled before anything is sent.
    present.clear();
    if (!device.list(present)) {
        drop();
        log_error("Upload failed: %s; the device keeps its previous configuration", unread_text(device).c_str());
        return false;
    }
    // An ended upload left unsettled may have left the device without its
    // previous configuration: the line then tells only what this upload did.
    const auto stop = [&](const std::string& holder, bool unsettled) {
        drop();
        if (unsettled)
            log_error("Upload stopped before any file took its place: %s", holder.c_str());
        else
            log_error("Upload stopped before any file took its place: %s; the device keeps its previous "
                      "configuration",
                      holder.c_str());
        return false;
    };
    std::string holder = holder_in(device, present, record.token, &first_listing);
    if (!holder.empty())
        return stop(holder, false);
    if (holder = settle_ended(device, present, hold, step); !holder.empty())
        return stop(holder, true);
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        upload_entry& file = record.files[i];
        if (!go_on(file.name)) {
            drop();
            return false;
        }
        if (i > 0) {
            // Tells another PC that this upload still runs.
            step.next();
            hold.write();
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
        log_error("Upload failed: %s; the device keeps its previous configuration", unread_text(device).c_str());
        return false;
    }
    // The last look before a file takes its place: of two uploads that began
    // together, the one that sees the other's record yields (both may; never
    // neither); and no file goes beside a record this upload did not settle.
    bool unsettled = false;
    if (holder = holder_in(device, present, record.token, &first_listing, true, &unsettled); !holder.empty())
        return stop(holder, unsettled);
    // What the device holds now steps aside; the record says so before the first rename.
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        upload_entry& file = record.files[i];
        file.aside = present.count(file.name) ? upload_scratch_name(file.name, record.token, i, ".old") : "";
    }
    record.placing = true;
    step.next();
    if (!hold.write()) {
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
    remove_cut_records(device, listed);
    const std::int64_t now = upload_clock();
    std::vector<upload_record> ended;
    bool whole = true;
    // A record that could not be read leaves the settle to a later connect; the action's own look says why.
    const std::vector<found_record> records = records_in(device, listed, {}, &whole);
    if (!whole)
        return;
    for (const found_record& found : records)
        if (!upload_owner_running(found.record, now))
            ended.push_back(found.record);
    if (ended.empty())
        return;
    // A settle is a writer: it holds the device as an upload does, by a
    // record of its own (without files) that no other claim stands beside.
    // An ended settle's hold alone is no upload to tell of.
    std::vector<upload_record> uploads = ended;
    std::erase_if(uploads, [](const upload_record& record) { return record.files.empty(); });
    const auto yield = [&](const std::string& holder) {
        if (!uploads.empty())
            log_error("%s", settle_yield_line(uploads, holder).c_str());
    };
    if (const std::string holder = holder_in(device, listed, {}, nullptr); !holder.empty())
        return yield(holder);
    steps step;
    upload_record claim;
    claim.token = free_token(listed, [](const std::string& token) {
        return std::vector<std::string>{upload_record_name(token, false), upload_record_name(token, true)};
    });
    claim.owner = sftp_part_owner(getpid());
    const std::string claim_file = upload_record_name(claim.token, false);
    device_hold hold(device, claim, claim_file);
    const auto release = [&] {
        step.next();
        device.remove(claim_file);
    };
    std::size_t made_room = 0;
    if (!take_hold(device, hold, listed, {}, step, made_room)) {
        const upload_record& first = uploads.empty() ? ended.front() : uploads.front();
        std::string line = unsettled_line(first, {}, 0);
        if (made_room)
            line = line.substr(0, line.rfind("; nothing was changed yet")) +
                   "; only the copies it had not placed yet were removed";
        log_error("%s", line.c_str());
        if (!device.lost())
            release();
        return;
    }
    // What the settle does, it plans from what it reads now that it holds the device.
    std::set<std::string> present;
    std::string holder;
    if (!device.list(present))
        holder = "the device folder could not be read";
    else
        holder = holder_in(device, present, claim.token, &listed);
    if (!holder.empty()) {
        release();
        return yield(holder);
    }
    settle_ended(device, present, hold, step);
    if (!device.lost())
        release();
}

std::string device_holder(upload_device_i& device, const std::set<std::string>* earlier, std::set<std::string>* found,
                          bool* unread)
{
    std::set<std::string> listed;
    const bool read = device.list(listed);
    if (found)
        *found = listed;
    if (unread)
        *unread = false;
    // Only a folder the device says is not there holds no record.
    if (!read && device.missing())
        return {};
    if (!read) {
        if (unread)
            *unread = true;
        return unread_text(device);
    }
    return holder_in(device, listed, {}, earlier, true, nullptr, unread);
}
