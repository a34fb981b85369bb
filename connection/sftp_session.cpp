#include "connection/sftp_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connection/sftp_files.h"
#include "connection/sftp_parts.h"
#include "connection/upload_journal.h"
#include "model/log.h"
#include "model/shell_services.h"
#include "model/xml/regular_file.h"
#include "model/xml/whole_file.h"

namespace {

// One read or write of a transfer. The device never sees this size: a large
// buffer lets the library keep many requests in flight.
constexpr std::size_t transfer_buffer_size = 1 << 20;
// Bounds against a peer that lists without end or nests folders without end.
constexpr int max_listing_entries = 1000000;
constexpr int max_folder_depth = 64;
// Long enough for any name a device file system holds.
constexpr std::size_t entry_buffer_size = 4096;

const ssh_link_texts session_texts{
    "ERROR: wrong address %s",          "download socket return invalid socket", "failed to connect!\n",
    "ERROR libssh2 session init failed", "Failure establishing SSH session: %d",
};

// Calls visit(name, long entry) for every entry with both texts non-empty;
// false when a read failed. The entries are read off the window thread first
// in slices (Cancel and the session's time-out end a stalled listing), then
// visited here.
template <typename Visit>
bool read_entries(ssh_link_c& link, LIBSSH2_SFTP_HANDLE* handle, Visit visit)
{
    std::vector<std::pair<std::string, std::string>> entries;
    enum class end { all, failed, too_many };
    end ended = end::failed;
    std::vector<char> name(entry_buffer_size), long_entry(entry_buffer_size);
    std::size_t count = 0;
    // Answers "again" with what was read kept: the next call goes on from there.
    link.work(
        [&] {
            for (;; ++count) {
                if (count == std::size_t(max_listing_entries)) {
                    ended = end::too_many;
                    return 0;
                }
                LIBSSH2_SFTP_ATTRIBUTES attributes{};
                const int length = libssh2_sftp_readdir_ex(handle, name.data(), name.size(), long_entry.data(),
                                                           long_entry.size(), &attributes);
                if (length == LIBSSH2_ERROR_EAGAIN)
                    return length;
                if (length == 0) {
                    ended = end::all;
                    return 0;
                }
                if (length < 0)
                    return length;
                std::string entry_name(name.data(), std::size_t(length));
                std::string entry_long(long_entry.data(), strnlen(long_entry.data(), long_entry.size()));
                if (!entry_name.empty() && !entry_long.empty())
                    entries.emplace_back(std::move(entry_name), std::move(entry_long));
            }
        },
        &count);
    for (const auto& [entry_name, entry_long] : entries)
        visit(entry_name, entry_long);
    if (ended == end::too_many)
        log_error("ERROR: listing stopped after %d entries", max_listing_entries);
    return ended == end::all;
}

// Runs one step per entry, inside a connection of its own when connect is set;
// a failed step makes the result false but does not stop the others. A cancel
// in the progress dialog stops every level; the outermost one reports it.
template <typename Step>
bool over_entries(sftp_session_c& session, const std::vector<remote_file_entry>& entries, bool connect, Step step)
{
    if (connect && !session.connect())
        return false;
    bool result = true;
    for (const remote_file_entry& entry : entries) {
        if (!shell().progress_step(entry.name)) {
            if (connect)
                log_error("Copy cancelled");
            result = false;
            break;
        }
        if (!step(entry))
            result = false;
    }
    if (connect)
        session.disconnect();
    return result;
}

bool too_deep(int depth, const std::string& name)
{
    if (depth < max_folder_depth)
        return false;
    log_error("ERROR: %s lies more than %d folders deep, not copied", shown_name(name).c_str(), max_folder_depth);
    return true;
}

// The folder part of a remote path, with its "/".
std::string folder_part(const std::string& path)
{
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Why a local file was not opened for reading (open_regular_stream's errno).
const char* unopened_reason(int error)
{
    return error == EINVAL ? "it is not a regular file" : error == EISDIR ? "it is a folder" : std::strerror(error);
}

// Attempts at a fresh temporary name when a drawn one is taken.
constexpr int temporary_attempts = 3;

} // namespace

sftp_session_c::sftp_session_c(std::function<sftp_login()> login_source) : login_source_(std::move(login_source))
{
}

sftp_session_c::sftp_session_c(sftp_login login)
    : login_source_([login = std::move(login)] { return login; })
{
}

sftp_session_c::~sftp_session_c()
{
    close_sftp();
}

bool sftp_session_c::connect_sftp(const std::string& start_folder)
{
    close_sftp();
    staged_.clear();
    start_folder_ = start_folder;
    const sftp_login login = login_source_ ? login_source_() : sftp_login{};
    peer_ = login.address + " " + login.user;
    if (!link_.open(login.address, session_texts))
        return false;
    if (!link_.login(login.user, login.password)) {
        if (!link_.cancelled())
            log_error("ERROR: Authentication by password failed!");
        return false;
    }
    log_output("Authentication by password OK");
    // Both wait for the device; Cancel ends them as it ends the login.
    link_.step([&] {
        sftp_ = libssh2_sftp_init(link_.session());
        return sftp_ ? 0 : libssh2_session_last_errno(link_.session());
    });
    if (!sftp_) {
        if (!link_.cancelled())
            log_error("ERROR: Unable to init SFTP session");
        return false;
    }
    remove_stale_parts();
    link_.step([&] {
        start_dir_ = libssh2_sftp_opendir(sftp_, start_folder.c_str());
        return start_dir_ ? 0 : libssh2_session_last_errno(link_.session());
    });
    if (!start_dir_) {
        if (!link_.cancelled())
            log_error("ERROR: Unable to open dir with SFTP");
        return false;
    }
    return true;
}

void sftp_session_c::close_sftp()
{
    // In slices: a device that stopped answering holds these until Cancel or
    // the time-out; on a dropped link they fail at once.
    if (start_dir_)
        on_device([&] { return libssh2_sftp_close_handle(start_dir_); });
    if (sftp_)
        on_device([&] { return libssh2_sftp_shutdown(sftp_); });
    start_dir_ = nullptr;
    sftp_ = nullptr;
    link_.close("Normal Shutdown");
}

bool sftp_session_c::list_device_folder_sftp(std::vector<std::string>& remote_names)
{
    remote_names.clear();
    if (!start_dir_)
        return false;
    // A listing cut short is no smaller folder: nothing of it is used.
    const bool whole = read_entries(link_, start_dir_, [&](const std::string& name, const std::string& long_entry) {
        if (long_entry[0] == 'd') {
            log_output("DIR %s\n", shown_name(name).c_str());
            return;
        }
        remote_names.push_back(name);
        log_output("%s\n", shown_name(name).c_str());
    });
    if (!whole)
        remote_names.clear();
    return whole;
}

bool sftp_session_c::fetch_file_sftp(const std::string& remote_path, const std::string& local_folder, bool replace)
{
    const std::string name = file_name_part(remote_path);
    shell().show_status_message("Load file: " + shown_name(name));
    const bool has_separator = !local_folder.empty() && (local_folder.back() == '/' || local_folder.back() == '\\');
    const std::string local_path = local_folder + (has_separator ? "" : "/") + name;
    if (!is_safe_local_name(name)) {
        log_error("ERROR: device file name %s can't be a local file name", shown_name(remote_path).c_str());
        return false;
    }
    open_refused_ = false;
    if (!sftp_)
        return false;
    // What the name leads to is asked first: an open of a named pipe on the
    // device waits for a writer until the session's time-out.
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    if (on_device([&] {
            return libssh2_sftp_stat_ex(sftp_, remote_path.data(), unsigned(remote_path.size()), LIBSSH2_SFTP_STAT,
                                        &attributes);
        }) == 0 &&
        (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && !LIBSSH2_SFTP_S_ISREG(attributes.permissions)) {
        open_refused_ = true;
        log_error_text(not_regular_line(remote_path, true));
        return false;
    }
    // The remote file is opened first, so a missing one leaves the local file alone.
    LIBSSH2_SFTP_HANDLE* remote =
        open_on_device([&] { return libssh2_sftp_open(sftp_, remote_path.c_str(), LIBSSH2_FXF_READ, 0); });
    if (!remote) {
        open_refused_ = !link_.cancelled() && !link_.dropped() &&
                        libssh2_session_last_errno(link_.session()) == LIBSSH2_ERROR_SFTP_PROTOCOL;
        if (link_.cancelled())
            log_error("ERROR: loading %s was cancelled; %s is unchanged", shown_name(remote_path).c_str(),
                      local_path.c_str());
        else
            log_error("ERROR can't open sftp %s for reading", shown_name(remote_path).c_str());
        return false;
    }
    int local_error = 0; // the side that failed is named
    std::string local_reason;
    bool cancelled = false;
    bool whole = false;
    bool received = false; // the bytes were asked for
    // The window stays live while the bytes come: a stalled device holds it
    // until Cancel or the session's time-out, and a Cancel drops the link.
    const auto receive = [&](int fd) {
        received = true;
        whole = receive_bytes(remote, fd, local_error, cancelled);
        if (!whole && local_error)
            errno = local_error;
        return whole;
    };
    bool placed = false;
    if (replace) {
        // A file asked to be replaced is written as a save writes it: whole,
        // through a link to its target, keeping its mode, group and owner.
        whole_file_batch batch;
        placed = batch.stage_from(local_path, receive);
        on_device([&] { return libssh2_sftp_close_handle(remote); });
        placed = placed && batch.commit();
        for (const std::string& change : batch.ownership_changes())
            log_error_text(change);
        // Refused before the bytes came, or not placed after they all came:
        // the local side failed.
        if (!placed && !local_error && (!received || whole)) {
            local_error = batch.error_number();
            local_reason = batch.error().substr(std::min(batch.error().size(), local_path.size() + 2));
            whole = true;
        }
    } else {
        // A scratch name of its own that fits whatever the name's length; its
        // token tells it from the user's files, so that nothing sends it on.
        std::string temporary;
        int fd = -1;
        for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
            temporary = local_path.substr(0, local_path.size() - name.size()) +
                        fetch_scratch_name(name, new_upload_token(), 0);
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0) {
            on_device([&] { return libssh2_sftp_close_handle(remote); });
            log_error("ERROR can't open %s for writing", local_path.c_str());
            return false;
        }
        const auto local_step = [&local_error](bool done) {
            if (!done && !local_error)
                local_error = errno;
            return done;
        };
        receive(fd);
        on_device([&] { return libssh2_sftp_close_handle(remote); });
        whole = local_step(fchmod(fd, 0644) == 0) && whole;
        whole = local_step(::close(fd) == 0) && whole;
        // A taken name is never replaced: a folder or a file stays.
        placed = whole && local_step(rename_without_replacing(temporary, local_path));
        if (!placed)
            ::unlink(temporary.c_str());
    }
    if (!placed) {
        std::error_code ignored;
        if (whole && std::filesystem::is_directory(local_path, ignored))
            log_error_text(folder_in_the_way_line(local_path, false));
        else if (whole && local_error == EEXIST)
            log_error_text(not_replaced_line(local_path, false));
        else if (cancelled)
            log_error("ERROR: loading %s was cancelled; %s is unchanged", shown_name(remote_path).c_str(),
                      local_path.c_str());
        else if (local_error)
            log_error("ERROR: %s did not arrive whole; %s is unchanged: the local file could not be written: %s",
                      shown_name(remote_path).c_str(), local_path.c_str(),
                      local_reason.empty() ? std::strerror(local_error) : local_reason.c_str());
        else
            log_error("ERROR: %s did not arrive whole; %s is unchanged", shown_name(remote_path).c_str(),
                      local_path.c_str());
        return false;
    }
    return true;
}

bool sftp_session_c::put_file_sftp(const std::string& local_path, const std::string& remote_folder, bool replace)
{
    if (!sftp_)
        return false;
    const std::string remote_path = remote_folder + file_name_part(local_path);
    std::string temporary;
    return send_local_file(local_path, remote_path, temporary) &&
           (replace ? replace_remote(temporary, remote_path) : place_new(temporary, remote_path));
}

bool sftp_session_c::replace_file_sftp(const std::string& local_path, const std::string& remote_folder)
{
    if (!sftp_)
        return false;
    std::string remote_path = remote_folder + file_name_part(local_path);
    std::optional<unsigned long> mode;
    if (!replaced_file(local_path, remote_path, mode))
        return false;
    std::string temporary;
    if (!send_local_file(local_path, remote_path, temporary))
        return false;
    if (mode) {
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        attributes.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
        attributes.permissions = *mode;
        if (on_device([&] { return libssh2_sftp_setstat(sftp_, temporary.c_str(), &attributes); }) != 0) {
            if (!link_.dropped() && on_device([&] { return libssh2_sftp_unlink(sftp_, temporary.c_str()); }) == 0)
                note_part(temporary, false, remote_path);
            log_error("ERROR: %s was not sent; %s on the PLC is unchanged: its mode could not be kept",
                      local_path.c_str(), shown_name(remote_path).c_str());
            return false;
        }
    }
    return replace_remote(temporary, remote_path);
}

bool sftp_session_c::replaced_file(const std::string& local_path, std::string& remote_path,
                                   std::optional<unsigned long>& mode)
{
    mode.reset();
    const std::string asked = remote_path;
    const auto refuse = [&](const char* reason) {
        log_error("ERROR: %s was not sent; %s on the PLC is unchanged: %s", local_path.c_str(),
                  shown_name(asked).c_str(), reason);
        return false;
    };
    // Where the chain of links ends, as the system counts a loop; a link to a
    // file not there yet creates that file.
    constexpr int max_links = 40;
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    for (int links = 0;; ++links) {
        if (!remote_lstat(remote_path, attributes)) {
            if (!link_.dropped() && libssh2_sftp_last_error(sftp_) == LIBSSH2_FX_NO_SUCH_FILE)
                return true;
            return refuse("it could not be read");
        }
        if (!(attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS))
            return refuse("the device did not tell what it is");
        if (!LIBSSH2_SFTP_S_ISLNK(attributes.permissions))
            break;
        if (links == max_links)
            return refuse("its links lead around in a loop");
        std::vector<char> target(entry_buffer_size);
        const int length = on_device([&] {
            return libssh2_sftp_readlink(sftp_, remote_path.c_str(), target.data(), unsigned(target.size()));
        });
        if (length <= 0 || std::size_t(length) >= target.size())
            return refuse("its link could not be read");
        const std::string text(target.data(), std::size_t(length));
        remote_path = text.front() == '/' ? text : folder_part(remote_path) + text;
    }
    if (LIBSSH2_SFTP_S_ISDIR(attributes.permissions)) {
        log_error_text(folder_in_the_way_line(asked, true));
        return false;
    }
    if (!LIBSSH2_SFTP_S_ISREG(attributes.permissions))
        return refuse("it is not a regular file");
    // Whether the device lets this login write the file, asked of the device
    // itself: an open for writing that neither creates nor truncates.
    LIBSSH2_SFTP_HANDLE* probe =
        open_on_device([&] { return libssh2_sftp_open(sftp_, remote_path.c_str(), LIBSSH2_FXF_WRITE, 0); });
    if (!probe) {
        if (!link_.dropped() && libssh2_sftp_last_error(sftp_) == LIBSSH2_FX_PERMISSION_DENIED)
            return refuse("the device file could not be written: permission denied");
        return refuse("the device file could not be opened for writing");
    }
    on_device([&] { return libssh2_sftp_close_handle(probe); });
    mode = attributes.permissions & 07777;
    return true;
}

bool sftp_session_c::stage_file_sftp(const std::string& local_path, const std::string& remote_folder)
{
    const std::string remote_path = remote_folder + file_name_part(local_path);
    std::string temporary;
    if (!sftp_ || !send_local_file(local_path, remote_path, temporary))
        return false;
    staged_[remote_path] = temporary;
    return true;
}

bool sftp_session_c::place_staged_sftp(const std::string& remote_path, bool& aside)
{
    const auto found = staged_.find(remote_path);
    if (!sftp_ || found == staged_.end())
        return false;
    const std::string temporary = found->second;
    staged_.erase(found);
    return replace_remote(temporary, remote_path, &aside);
}

void sftp_session_c::drop_staged_sftp(const std::string& remote_path)
{
    const auto found = staged_.find(remote_path);
    if (found == staged_.end())
        return;
    const std::string temporary = found->second;
    staged_.erase(found);
    // In slices: after a Cancel it waits no longer than one, and the temporary stays noted.
    if (sftp_ && on_device([&] { return libssh2_sftp_unlink(sftp_, temporary.c_str()); }) == 0)
        note_part(temporary, false, remote_path);
}

bool sftp_session_c::link_lost() const
{
    if (!link_.session() || link_.dropped())
        return true;
    switch (libssh2_session_last_errno(link_.session())) {
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_TIMEOUT: return true;
    default: return false;
    }
}

// The local file's bytes to the remote path's temporary name.
bool sftp_session_c::send_local_file(const std::string& local_path, const std::string& remote_path,
                                     std::string& temporary)
{
    // A named pipe or a device is never opened: the upload would wait on it.
    std::FILE* local = open_regular_stream(local_path);
    if (!local) {
        log_error("ERROR can not open %s: %s", local_path.c_str(), unopened_reason(errno));
        return false;
    }
    const bool sent = send_bytes(
        remote_path,
        [local](char* buffer, std::size_t size) -> ssize_t {
            const std::size_t got = std::fread(buffer, 1, size, local);
            return std::ferror(local) ? -1 : ssize_t(got);
        },
        temporary);
    std::fclose(local);
    return sent;
}

bool sftp_session_c::write_marker_sftp(const std::string& name)
{
    if (!sftp_)
        return false;
    bool given = false;
    return put_bytes(name, [&](char* buffer, std::size_t size) -> ssize_t {
        if (given || size < name.size())
            return 0;
        given = true;
        std::copy(name.begin(), name.end(), buffer);
        return ssize_t(name.size());
    });
}

bool sftp_session_c::put_bytes(const std::string& remote_path, const byte_source& source)
{
    std::string temporary;
    return send_bytes(remote_path, source, temporary) && replace_remote(temporary, remote_path);
}

bool sftp_session_c::send_bytes(const std::string& remote_path, const byte_source& source, std::string& temporary)
{
    // A name of this put's own, created exclusively: no other put writes into it.
    LIBSSH2_SFTP_HANDLE* remote = nullptr;
    for (int attempt = 0; !remote && attempt < temporary_attempts; ++attempt) {
        temporary = folder_part(remote_path) + unique_temporary_name(file_name_part(remote_path));
        note_part(temporary, true, remote_path);
        remote = open_new(temporary);
        // Unless the device answered the open with a refusal, it may have made the file all the
        // same (a dropped link, or a connection the device's end broke before its answer came):
        // it stays noted for the next connect, which removes it if it is there.
        if (!remote && (link_.dropped() || libssh2_session_last_errno(link_.session()) != LIBSSH2_ERROR_SFTP_PROTOCOL))
            break;
        if (!remote)
            note_part(temporary, false, remote_path);
        if (!remote && libssh2_sftp_last_error(sftp_) != LIBSSH2_FX_FILE_ALREADY_EXISTS)
            break;
    }
    if (!remote) {
        if (link_.cancelled())
            log_error("ERROR: sending %s was cancelled; the device keeps its previous file",
                      shown_name(remote_path).c_str());
        else
            log_error("Unable to open file %s with SFTP", shown_name(remote_path).c_str());
        return false;
    }
    bool removed = false;
    if (fill_new(remote, temporary, remote_path, source, removed))
        return true;
    if (removed)
        note_part(temporary, false, remote_path);
    return false;
}

LIBSSH2_SFTP_HANDLE* sftp_session_c::open_new(const std::string& path)
{
    return open_on_device([&] {
        return libssh2_sftp_open(sftp_, path.c_str(), LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL,
                                 LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR | LIBSSH2_SFTP_S_IRGRP |
                                     LIBSSH2_SFTP_S_IROTH);
    });
}

bool sftp_session_c::fill_new(LIBSSH2_SFTP_HANDLE* remote, const std::string& path, const std::string& shown_path,
                              const byte_source& source, bool& removed)
{
    bool cancelled = false;
    const bool all = send_pieces(source, remote, cancelled);
    // The close answers for writes the server had not confirmed yet.
    const bool whole = on_device([&] { return libssh2_sftp_close_handle(remote); }) == 0 && all;
    if (whole)
        return true;
    // After a Cancel or a stall the temporary stays noted: the next connect removes it.
    removed = !link_.dropped() && on_device([&] { return libssh2_sftp_unlink(sftp_, path.c_str()); }) == 0;
    if (cancelled)
        log_error("ERROR: sending %s was cancelled; the device keeps its previous file", shown_name(shown_path).c_str());
    else
        log_error("ERROR: writing %s with SFTP failed; the device keeps its previous file",
                  shown_name(shown_path).c_str());
    return false;
}

bool sftp_session_c::list_files_quietly(const std::string& folder, std::set<std::string>& names, bool* missing)
{
    names.clear();
    if (missing)
        *missing = false;
    LIBSSH2_SFTP_HANDLE* handle =
        sftp_ ? open_on_device([&] { return libssh2_sftp_opendir(sftp_, folder.c_str()); }) : nullptr;
    if (!handle) {
        // Only the device's own answer tells that nothing is there.
        if (missing && sftp_ && !link_.dropped() &&
            libssh2_session_last_errno(link_.session()) == LIBSSH2_ERROR_SFTP_PROTOCOL &&
            libssh2_sftp_last_error(sftp_) == LIBSSH2_FX_NO_SUCH_FILE)
            *missing = true;
        return false;
    }
    const bool read = read_entries(link_, handle, [&](const std::string& name, const std::string& long_entry) {
        if (long_entry[0] != 'd')
            names.insert(name);
    });
    on_device([&] { return libssh2_sftp_close_handle(handle); });
    if (!read)
        names.clear();
    return read;
}

bool sftp_session_c::write_remote(const std::string& path, const std::string& bytes)
{
    if (!sftp_)
        return false;
    LIBSSH2_SFTP_HANDLE* remote = open_on_device([&] {
        return libssh2_sftp_open(sftp_, path.c_str(), LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
                                 LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR | LIBSSH2_SFTP_S_IRGRP |
                                     LIBSSH2_SFTP_S_IROTH);
    });
    if (!remote)
        return false;
    std::size_t given = 0;
    bool cancelled = false;
    const bool all = send_pieces(
        [&](char* buffer, std::size_t size) -> ssize_t {
            const std::size_t count = std::min(size, bytes.size() - given);
            std::copy_n(bytes.data() + given, count, buffer);
            given += count;
            return ssize_t(count);
        },
        remote, cancelled);
    return on_device([&] { return libssh2_sftp_close_handle(remote); }) == 0 && all;
}

bool sftp_session_c::read_remote(const std::string& path, std::string& bytes, std::size_t limit)
{
    bytes.clear();
    if (!sftp_)
        return false;
    LIBSSH2_SFTP_HANDLE* remote =
        open_on_device([&] { return libssh2_sftp_open(sftp_, path.c_str(), LIBSSH2_FXF_READ, 0); });
    if (!remote)
        return false;
    std::vector<char> piece(64 * 1024);
    bool whole = false;
    for (;;) {
        ssize_t got = 0;
        if (on_device([&] {
                got = libssh2_sftp_read(remote, piece.data(), piece.size());
                return got < 0 ? int(got) : 0;
            }) != 0)
            break;
        if (got == 0) {
            whole = true;
            break;
        }
        // Past the limit is whole enough to tell: the first limit + 1 bytes stand for the file.
        if (bytes.size() + std::size_t(got) > limit) {
            bytes.append(piece.data(), limit + 1 - bytes.size());
            whole = true;
            break;
        }
        bytes.append(piece.data(), std::size_t(got));
    }
    on_device([&] { return libssh2_sftp_close_handle(remote); });
    return whole;
}

bool sftp_session_c::send_new(const std::string& local_path, const std::string& path, const std::string& shown_path)
{
    if (!sftp_)
        return false;
    std::FILE* local = open_regular_stream(local_path);
    if (!local) {
        log_error("ERROR can not open %s: %s", local_path.c_str(), unopened_reason(errno));
        return false;
    }
    LIBSSH2_SFTP_HANDLE* remote = open_new(path);
    if (!remote) {
        std::fclose(local);
        if (link_.cancelled())
            log_error("ERROR: sending %s was cancelled; the device keeps its previous file",
                      shown_name(shown_path).c_str());
        else
            log_error("Unable to open file %s with SFTP", shown_name(shown_path).c_str());
        return false;
    }
    bool removed = false;
    const bool sent = fill_new(
        remote, path, shown_path,
        [local](char* buffer, std::size_t size) -> ssize_t {
            const std::size_t got = std::fread(buffer, 1, size, local);
            return std::ferror(local) ? -1 : ssize_t(got);
        },
        removed);
    std::fclose(local);
    return sent;
}

bool sftp_session_c::rename_free(const std::string& from, const std::string& to)
{
    return sftp_ && on_device([&] {
               return libssh2_sftp_rename_ex(sftp_, from.data(), unsigned(from.size()), to.data(), unsigned(to.size()),
                                             LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
           }) == 0;
}

bool sftp_session_c::remote_lstat(const std::string& path, LIBSSH2_SFTP_ATTRIBUTES& attributes)
{
    return sftp_ && on_device([&] {
               return libssh2_sftp_stat_ex(sftp_, path.data(), unsigned(path.size()), LIBSSH2_SFTP_LSTAT, &attributes);
           }) == 0;
}

bool sftp_session_c::stat_remote(const std::string& path, std::uint64_t& size, std::uint64_t& modified)
{
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    if (!remote_lstat(path, attributes))
        return false;
    size = attributes.filesize;
    modified = attributes.mtime;
    return (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) && (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME);
}

void sftp_session_c::note_part(const std::string& temporary, bool present, const std::string& target)
{
    note_sftp_part(peer_, temporary, present, target);
}

// The device calls run without the record's lock: the lines are taken first
// and only those gone from the device are dropped afterwards.
void sftp_session_c::remove_stale_parts()
{
    std::vector<sftp_part> gone;
    std::vector<std::string> put_back;
    for (const sftp_part& part : stale_sftp_parts(peer_)) {
        std::string target = part.target;
        bool returned = false;
        returned = settle_previous(part.path, target);
        if (on_device([&] { return libssh2_sftp_unlink(sftp_, part.path.c_str()); }) == 0 ||
            (!link_.dropped() && libssh2_sftp_last_error(sftp_) == LIBSSH2_FX_NO_SUCH_FILE))
            gone.push_back(part);
        if (returned)
            put_back.push_back(shown_name(target));
    }
    forget_sftp_parts(gone);
    if (!put_back.empty())
        log_output("%s", put_back_line(put_back).c_str());
}

// A put broken among its renames may leave the file it replaces stepped aside
// under its temporary's name ending ".old": it goes back in place when nothing
// took that place, else it is removed. Only that name of ours is looked at.
bool sftp_session_c::settle_previous(const std::string& temporary, std::string& target)
{
    if (target.empty()) {
        // Lines of older versions name no target: their temporary's full name tells it.
        const std::string name = temporary_target(file_name_part(temporary));
        if (name.empty())
            return false;
        target = folder_part(temporary) + name;
    }
    const std::string aside = aside_name(file_name_part(temporary));
    if (aside.empty())
        return false;
    const std::string previous = folder_part(temporary) + aside;
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const auto stat = [&](const std::string& path) {
        return on_device([&] { return libssh2_sftp_stat(sftp_, path.c_str(), &attributes); });
    };
    if (stat(previous) != 0)
        return false;
    if (stat(target) == 0) {
        on_device([&] { return libssh2_sftp_unlink(sftp_, previous.c_str()); });
        return false;
    }
    return !link_.dropped() && libssh2_sftp_last_error(sftp_) == LIBSSH2_FX_NO_SUCH_FILE &&
           on_device([&] {
               return libssh2_sftp_rename_ex(sftp_, previous.data(), unsigned(previous.size()), target.data(),
                                             unsigned(target.size()),
                                             LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
           }) == 0;
}

// Protocol-3 servers do not rename over an existing file, so the old one steps
// aside first and comes back when the new one cannot take its place.
bool sftp_session_c::replace_remote(const std::string& temporary, const std::string& remote_path, bool* aside)
{
    const auto rename = [this](const std::string& from, const std::string& to) {
        return on_device([&] {
                   return libssh2_sftp_rename_ex(sftp_, from.data(), unsigned(from.size()), to.data(),
                                                 unsigned(to.size()),
                                                 LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                                     LIBSSH2_SFTP_RENAME_NATIVE);
               }) == 0;
    };
    if (rename(temporary, remote_path)) {
        note_part(temporary, false, remote_path);
        return true;
    }
    // Only a file steps aside: a folder would vanish under a hidden name.
    if (remote_dir_exists(remote_path)) {
        refuse_placement(temporary, remote_path);
        return false;
    }
    // The step-aside name carries the temporary's token: a user's file never stands in its way.
    const std::string previous = folder_part(temporary) + aside_name(file_name_part(temporary));
    if (rename(remote_path, previous)) {
        if (rename(temporary, remote_path)) {
            // Noted until the previous file is gone: a connect after a break here removes it.
            if (on_device([&] { return libssh2_sftp_unlink(sftp_, previous.c_str()); }) == 0)
                note_part(temporary, false, remote_path);
            return true;
        }
        if (!rename(previous, remote_path)) {
            log_error("ERROR: the previous %s is left on the device as %s", shown_name(remote_path).c_str(),
                      shown_name(previous).c_str());
            if (aside)
                *aside = true;
        }
    }
    if (!link_.dropped() && on_device([&] { return libssh2_sftp_unlink(sftp_, temporary.c_str()); }) == 0)
        note_part(temporary, false, remote_path);
    log_error("ERROR: can't replace %s with SFTP; the device keeps its previous file",
              shown_name(remote_path).c_str());
    return false;
}

// Onto a free name only: what took the name since the user was asked stays.
bool sftp_session_c::place_new(const std::string& temporary, const std::string& remote_path)
{
    if (rename_free(temporary, remote_path)) {
        note_part(temporary, false, remote_path);
        return true;
    }
    refuse_placement(temporary, remote_path);
    return false;
}

void sftp_session_c::refuse_placement(const std::string& temporary, const std::string& remote_path)
{
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const bool taken = remote_lstat(remote_path, attributes);
    const bool folder = taken && remote_dir_exists(remote_path);
    if (!link_.dropped() && on_device([&] { return libssh2_sftp_unlink(sftp_, temporary.c_str()); }) == 0)
        note_part(temporary, false, remote_path);
    if (folder)
        log_error_text(folder_in_the_way_line(remote_path, true));
    else if (taken)
        log_error_text(not_replaced_line(remote_path, true));
    else
        log_error("ERROR: can't create %s with SFTP", shown_name(remote_path).c_str());
}

int sftp_session_c::on_device(const std::function<int()>& call, const std::size_t* moved)
{
    return link_.work(call, moved);
}

LIBSSH2_SFTP_HANDLE* sftp_session_c::open_on_device(const std::function<LIBSSH2_SFTP_HANDLE*()>& open)
{
    LIBSSH2_SFTP_HANDLE* handle = nullptr;
    on_device([&] {
        handle = open();
        if (handle)
            return 0;
        const int rc = libssh2_session_last_errno(link_.session());
        return rc ? rc : LIBSSH2_ERROR_SFTP_PROTOCOL;
    });
    return handle;
}

// The remote file's bytes to fd, a buffer's worth per piece. A stalled piece
// ends with Cancel (looked at between its slices) or the session's time-out;
// either drops the link, as a Cancel between pieces does.
bool sftp_session_c::receive_bytes(LIBSSH2_SFTP_HANDLE* remote, int fd, int& local_error, bool& cancelled)
{
    buffer_.resize(transfer_buffer_size);
    cancelled = false;
    for (bool end = false; !end;) {
        std::size_t filled = 0;
        const int rc = on_device(
            [&] {
                while (filled < buffer_.size()) {
                    const ssize_t got = libssh2_sftp_read(remote, buffer_.data() + filled, buffer_.size() - filled);
                    if (got < 0)
                        return int(got);
                    if (got == 0) {
                        end = true;
                        break;
                    }
                    filled += std::size_t(got);
                }
                return 0;
            },
            &filled);
        if (rc != 0) {
            cancelled = link_.cancelled();
            return false;
        }
        const bool written = blocking([&] {
            for (std::size_t done = 0; done < filled;) {
                const ssize_t put = ::write(fd, buffer_.data() + done, filled - done);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0) {
                    local_error = put < 0 ? errno : EIO;
                    return false;
                }
                done += std::size_t(put);
            }
            return true;
        });
        if (!written)
            return false;
        if (!end && !shell().progress_step({})) {
            cancelled = true;
            link_.drop();
            return false;
        }
    }
    return true;
}

// The source's bytes to the remote handle, as receive_bytes() takes them.
bool sftp_session_c::send_pieces(const byte_source& source, LIBSSH2_SFTP_HANDLE* remote, bool& cancelled)
{
    buffer_.resize(transfer_buffer_size);
    cancelled = false;
    for (;;) {
        const ssize_t got = blocking([&] { return source(buffer_.data(), buffer_.size()); });
        if (got <= 0)
            return got == 0;
        std::size_t done = 0;
        const int rc = on_device(
            [&] {
                while (done < std::size_t(got)) {
                    const ssize_t put = libssh2_sftp_write(remote, buffer_.data() + done, std::size_t(got) - done);
                    if (put < 0)
                        return int(put);
                    if (put == 0)
                        return int(LIBSSH2_ERROR_SOCKET_SEND);
                    done += std::size_t(put);
                }
                return 0;
            },
            &done);
        if (rc != 0) {
            cancelled = link_.cancelled();
            return false;
        }
        if (!shell().progress_step({})) {
            cancelled = true;
            link_.drop();
            return false;
        }
    }
}

bool sftp_session_c::remote_dir_exists(const std::string& path)
{
    LIBSSH2_SFTP_HANDLE* handle = open_on_device([&] { return libssh2_sftp_opendir(sftp_, path.c_str()); });
    if (!handle)
        return false;
    on_device([&] { return libssh2_sftp_close_handle(handle); });
    return true;
}

bool sftp_session_c::sftp_make_dir(const std::string& path)
{
    if (!sftp_)
        return false;
    if (remote_dir_exists(path)) {
        log_error("ERROR: directory %s already exist", shown_name(path).c_str());
        return false;
    }
    if (const int rc = on_device([&] { return libssh2_sftp_mkdir_ex(sftp_, path.data(), unsigned(path.size()), 0777); });
        rc != 0) {
        log_error("ERROR mkdir %s failed: %d\n", shown_name(path).c_str(), rc);
        return false;
    }
    return true;
}

bool sftp_session_c::sftp_remove_file(const std::string& path)
{
    return sftp_ && on_device([&] { return libssh2_sftp_unlink_ex(sftp_, path.data(), unsigned(path.size())); }) == 0;
}

bool sftp_session_c::sftp_remove_dir(const std::string& path)
{
    return sftp_ && on_device([&] { return libssh2_sftp_rmdir_ex(sftp_, path.data(), unsigned(path.size())); }) == 0;
}

bool sftp_session_c::connect()
{
    const bool connected = connect_sftp("./");
    if (!connected)
        disconnect();
    return connected;
}

void sftp_session_c::disconnect()
{
    close_sftp();
}

bool sftp_session_c::list_dir(const std::string& path, std::vector<std::string>& dirs,
                              std::vector<remote_file_entry>& files, bool full_path)
{
    LIBSSH2_SFTP_HANDLE* handle =
        sftp_ ? open_on_device([&] { return libssh2_sftp_opendir(sftp_, path.c_str()); }) : nullptr;
    if (!handle) {
        log_error("ERROR: Unable to open dir %s with SFTP", shown_name(path).c_str());
        return false;
    }
    const bool read = read_entries(link_, handle, [&](const std::string& name, const std::string& long_entry) {
        if (long_entry[0] == 'd') {
            const bool dot = name == "." || name == "..";
            dirs.push_back(full_path && !dot ? path + "/" + name : name);
            return;
        }
        remote_file_entry entry;
        entry.name = full_path ? path + "/" + name : name;
        entry.special = is_special_long_entry(long_entry);
        parse_long_entry(long_entry, entry.size, entry.modified);
        files.push_back(std::move(entry));
    });
    on_device([&] { return libssh2_sftp_close_handle(handle); });
    return read;
}

bool sftp_session_c::copy_to_local(const std::vector<remote_file_entry>& entries, std::string local_folder,
                                   bool connect)
{
    return over_entries(*this, entries, connect, [&](const remote_file_entry& entry) {
        if (entry.special) {
            log_error_text(not_regular_line(entry.name, true));
            return false;
        }
        return entry.is_dir ? copy_folder_to_local(entry, local_folder)
                            : fetch_file_sftp(entry.name, local_folder, entry.replace);
    });
}

bool sftp_session_c::copy_folder_to_local(const remote_file_entry& entry, const std::string& local_folder)
{
    const std::string name = file_name_part(entry.name);
    const std::string local_path = local_folder + "/" + name;
    if (!is_safe_local_name(name)) {
        log_error("ERROR: device file name %s can't be a local file name", shown_name(entry.name).c_str());
        return false;
    }
    if (local_path_exists(local_path)) {
        std::error_code ignored;
        if (!std::filesystem::is_directory(local_path, ignored)) {
            log_error_text(file_in_the_way_line(local_path, false));
            return false;
        }
        // Nothing of it is copied: the copy did not do what was asked.
        log_error("ERROR cant copy to %s directory already exist", local_path.c_str());
        return false;
    }
    if (too_deep(depth_, entry.name))
        return false;
    std::vector<std::string> dirs;
    std::vector<remote_file_entry> listed;
    if (!list_dir(entry.name, dirs, listed, true))
        return false;
    for (const std::string& dir : dirs)
        if (dir != "." && dir != "..")
            listed.push_back({dir, {}, {}, true});
    if (!make_local_dir(local_path)) {
        log_error("ERROR can't create %s", local_path.c_str());
        return false;
    }
    ++depth_;
    const bool copied = copy_to_local(listed, local_path, false);
    --depth_;
    return copied;
}

bool sftp_session_c::copy_to_device(const std::vector<remote_file_entry>& entries, const std::string& remote_folder,
                                    bool connect)
{
    return over_entries(*this, entries, connect, [&](const remote_file_entry& entry) {
        if (entry.is_dir)
            return copy_folder_to_device(entry, remote_folder);
        return entry.replace ? replace_file_sftp(entry.name, remote_folder)
                             : put_file_sftp(entry.name, remote_folder, false);
    });
}

bool sftp_session_c::copy_folder_to_device(const remote_file_entry& entry, const std::string& remote_folder)
{
    struct stat info {};
    if (::stat(entry.name.c_str(), &info) != 0) {
        log_error("ERROR can not open %s", entry.name.c_str());
        return false;
    }
    const std::pair<dev_t, ino_t> identity{info.st_dev, info.st_ino};
    if (std::find(local_folders_.begin(), local_folders_.end(), identity) != local_folders_.end()) {
        log_error("ERROR: %s leads back into a folder being copied, not copied", entry.name.c_str());
        return true; // the folder itself is already on its way
    }
    if (too_deep(depth_, entry.name))
        return false;
    std::vector<remote_file_entry> listed;
    if (!list_local_dir(entry.name, listed)) {
        log_error("ERROR can not open %s", entry.name.c_str());
        return false;
    }
    // A scratch file of ours (a save's, an upload's, a download's) is no file
    // of the user's: it is not sent, as an upload of the configuration sends none.
    std::erase_if(listed, [](const remote_file_entry& each) {
        const std::string maker = scratch_name_maker(file_name_part(each.name));
        if (!maker.empty())
            log_error("%s was not sent: its name is that of %s", shown_name(each.name).c_str(), maker.c_str());
        return !maker.empty();
    });
    const std::string remote_path = remote_folder + file_name_part(entry.name);
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    if (remote_lstat(remote_path, attributes) && !remote_dir_exists(remote_path)) {
        log_error_text(file_in_the_way_line(remote_path, true));
        return false;
    }
    if (!sftp_make_dir(remote_path))
        return false; // an existing or refused folder: nothing of it is copied
    ++depth_;
    local_folders_.push_back(identity);
    const bool copied = copy_to_device(listed, remote_path + "/", false);
    local_folders_.pop_back();
    --depth_;
    return copied;
}

bool sftp_session_c::remove(const std::vector<remote_file_entry>& entries)
{
    return over_entries(*this, entries, true, [this](const remote_file_entry& entry) {
        if (!entry.is_dir)
            return sftp_remove_file(entry.name);
        std::vector<std::string> dirs;
        std::vector<remote_file_entry> files;
        list_dir(entry.name, dirs, files, false);
        if (!files.empty() || dirs.size() > 2)
            log_error("ERROR directory %s is not empty, can't delete", shown_name(entry.name).c_str());
        else
            sftp_remove_dir(entry.name); // a refused folder only writes its line
        return true;
    });
}
