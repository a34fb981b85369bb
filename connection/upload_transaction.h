#pragma once
// Runs the upload transaction of upload_journal.h over one route's device
// folder, and settles what ended uploads left there at a connect. The routes
// give only their primitives; every decision lies here, once.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "connection/upload_journal.h"

// The upload's device folder through one route; names are without folder.
class upload_device_i {
public:
    virtual ~upload_device_i() = default;
    // The plain files of the folder; false unless every entry was read.
    virtual bool list(std::set<std::string>& names) = 0;
    // After a failed list: the device answered that the folder is not there.
    virtual bool missing() { return false; }
    // The folder as lines name it.
    virtual std::string shown_folder() { return "the device folder"; }
    // The bytes as the named file, replacing a file of that name.
    virtual bool write(const std::string& name, const std::string& bytes) = 0;
    // The named file's bytes, false unless read to the end; a file past the
    // limit gives its first limit + 1 bytes.
    virtual bool read(const std::string& name, std::string& bytes, std::size_t limit) = 0;
    // The local file (a name of the configuration folder) to a new device
    // file; the route writes the Errors line of a failure. identity: what
    // identity() reads of that file, under any name a rename gives it.
    virtual bool send(const std::string& local_name, const std::string& name, std::string& identity) = 0;
    // What the route reads cheaply of the named file that tells the file an
    // upload placed from another file under that name; false when unread.
    virtual bool identity(const std::string& name, std::string& identity) = 0;
    // Renames onto a free name only.
    virtual bool rename(const std::string& from, const std::string& to) = 0;
    virtual bool remove(const std::string& name) = 0;
    // The link to the device went away.
    virtual bool lost() = 0;
    // The named file's modification time in unix seconds; false where the
    // route cannot tell.
    virtual bool modified(const std::string& /*name*/, std::int64_t& /*seconds*/) { return false; }
};

// Sends names as one upload, after settling what ended uploads left while its
// record holds the device; go_on(name) is asked before each file and is false
// once the user cancelled (it reports that itself). Writes the Errors line of a
// failure; true when every file took its place.
bool run_upload(upload_device_i& device, const std::vector<std::string>& names,
                const std::function<bool(const std::string&)>& go_on);

// Finishes committed uploads and undoes uncommitted ones whose writer has
// ended, each with an Output line; a record that cannot be settled has its
// Errors line and the others are settled all the same. It holds the device
// as an upload does while it changes anything, and yields with a line to
// any other claim (an upload, another settle), leaving the rest to a later connect.
void settle_uploads(upload_device_i& device);

// Who holds the device now: another upload whose record is not settled and
// whose writer runs, or may still run by the settle's rule, or an ended
// record no settle could settle yet; empty when none. Actions that change or
// read the configuration wait for it to end. found: the upload folder's names
// as read now; given them back as earlier, a later look counts a record
// written since as holding, whatever its time stamp. A folder or a record
// that could not be read tells nobody is there: the answer then says why,
// and unread (when given) is set.
std::string device_holder(upload_device_i& device, const std::set<std::string>* earlier = nullptr,
                          std::set<std::string>* found = nullptr, bool* unread = nullptr);
