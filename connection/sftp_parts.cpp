#include "connection/sftp_parts.h"

#include "connection/upload_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Longer lines are not ours: no remote path is that long.
constexpr std::size_t max_line_length = 16384;

// Held for one read-modify-write of the record, never across a network call,
// so the wait needs no time-out. flock belongs to the open file description:
// each holder opens the lock file itself, so threads exclude each other too.
class record_lock {
public:
    explicit record_lock(const std::string& record)
    {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(record).parent_path(), error);
        fd_ = ::open((record + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Without a lock file (a read-only state folder) the record cannot be written either.
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~record_lock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    record_lock(const record_lock&) = delete;
    record_lock& operator=(const record_lock&) = delete;

private:
    int fd_ = -1;
};

std::string host_name()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "-";
    std::string host(name);
    std::replace_if(host.begin(), host.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n'; }, '_');
    return host;
}

std::vector<sftp_part> read_parts(const std::string& path)
{
    std::vector<sftp_part> parts;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || line.size() > max_line_length)
            continue;
        sftp_part part{line.substr(0, tab), line.substr(tab + 1), {}, {}};
        // A path never holds a tab (such a temporary is not noted): what follows one is the owner.
        if (const std::size_t owner = part.path.find('\t'); owner != std::string::npos) {
            part.owner = part.path.substr(owner + 1);
            part.path.resize(owner);
        }
        if (const std::size_t target = part.owner.find('\t'); target != std::string::npos) {
            part.target = part.owner.substr(target + 1);
            part.owner.resize(target);
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

void write_parts(const std::string& path, const std::vector<sftp_part>& parts)
{
    std::error_code error;
    if (parts.empty()) {
        std::filesystem::remove(path, error);
        return;
    }
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const sftp_part& part : parts) {
            out << part.peer << '\t' << part.path;
            if (!part.owner.empty() || !part.target.empty())
                out << '\t' << part.owner;
            if (!part.target.empty())
                out << '\t' << part.target;
            out << '\n';
        }
        if (!out.flush()) {
            out.close();
            std::filesystem::remove(temporary, error);
            return;
        }
    }
    std::filesystem::rename(temporary, path, error);
}

// Whether another running Brimlet wrote the line and may still be writing
// the temporary. A process on another machine (a shared home) cannot be
// looked at from here, so its lines stay for that machine to clean.
bool written_now(const std::string& text)
{
    part_owner owner;
    if (!read_part_owner(text, owner))
        return false;
    return !owner_on_this_pc(owner) || owner_process_running(owner);
}

// The system's id of this installation: systemd's file, else D-Bus's.
std::string system_machine_id()
{
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (std::getline(in, id) && id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos)
            return id;
    }
    return {};
}

// What owners carry of the machine id: a digest, as the id itself is the
// system's to keep, and it lands on devices that others read.
std::string machine_of_owners()
{
    const std::string id = machine_id_source ? machine_id_source() : std::string();
    if (id.empty())
        return {};
    fingerprint digest;
    digest.add("brimlet owner " + id);
    return digest.hex();
}

// The start time of a running process, the 22nd field of its stat line.
std::string process_start(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return {};
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    // The 3rd field follows the name.
    for (int index = 3; index <= 22; ++index)
        if (!(fields >> field))
            return {};
    return field;
}

} // namespace

std::string sftp_parts_path()
{
    std::string folder;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
        folder = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        folder = std::string(home) + "/.local/state";
    else
        folder = ".local/state";
    return folder + "/brimlet/sftp_parts";
}

std::string (*machine_id_source)() = system_machine_id;

std::string sftp_part_owner(pid_t pid)
{
    // The start time tells a reused process id from the one that wrote the line.
    const std::string start = process_start(pid);
    if (start.empty())
        return {};
    const std::string machine = machine_of_owners();
    return host_name() + (machine.empty() ? "" : " " + machine) + " " + std::to_string(pid) + " " + start;
}

bool read_part_owner(const std::string& text, part_owner& owner)
{
    std::vector<std::string> fields;
    std::istringstream in(text);
    for (std::string field; in >> field && fields.size() <= 4;)
        fields.push_back(field);
    if (fields.size() != 3 && fields.size() != 4)
        return false;
    const std::string& pid = fields[fields.size() - 2];
    if (pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos)
        return false;
    owner.host = fields[0];
    owner.machine = fields.size() == 4 ? fields[1] : std::string();
    owner.pid = pid_t(std::stol(pid));
    owner.start = fields.back();
    return true;
}

bool owner_on_this_pc(const part_owner& owner)
{
    // An older owner names no machine: its host name alone tells, as it did then.
    return owner.host == host_name() && (owner.machine.empty() || owner.machine == machine_of_owners());
}

bool owner_process_running(const part_owner& owner)
{
    return owner.pid > 0 && owner.pid != getpid() && process_start(owner.pid) == owner.start;
}

void note_sftp_part(const std::string& peer, const std::string& temporary, bool present, const std::string& target)
{
    // A line a name would break cannot be noted; its put still works.
    if (temporary.find_first_of("\t\n") != std::string::npos || peer.find_first_of("\t\n") != std::string::npos ||
        target.find_first_of("\t\n") != std::string::npos)
        return;
    const sftp_part part{peer, temporary, sftp_part_owner(getpid()), target};
    const std::string path = sftp_parts_path();
    const record_lock lock(path);
    auto parts = read_parts(path);
    const auto found = std::find(parts.begin(), parts.end(), part);
    if (present == (found != parts.end()))
        return;
    if (present)
        parts.push_back(part);
    else
        parts.erase(found);
    write_parts(path, parts);
}

std::vector<sftp_part> stale_sftp_parts(const std::string& peer)
{
    const std::string path = sftp_parts_path();
    std::vector<sftp_part> parts;
    {
        const record_lock lock(path);
        parts = read_parts(path);
    }
    std::erase_if(parts, [&](const sftp_part& part) { return part.peer != peer || written_now(part.owner); });
    return parts;
}

std::vector<sftp_part> running_sftp_parts(const std::string& peer)
{
    const std::string path = sftp_parts_path();
    std::vector<sftp_part> parts;
    {
        const record_lock lock(path);
        parts = read_parts(path);
    }
    std::erase_if(parts, [&](const sftp_part& part) { return part.peer != peer || !written_now(part.owner); });
    return parts;
}

void forget_sftp_parts(const std::vector<sftp_part>& parts)
{
    if (parts.empty())
        return;
    const std::string path = sftp_parts_path();
    const record_lock lock(path);
    auto kept = read_parts(path);
    bool changed = false;
    for (const sftp_part& part : parts)
        if (const auto found = std::find(kept.begin(), kept.end(), part); found != kept.end()) {
            kept.erase(found);
            changed = true;
        }
    if (changed)
        write_parts(path, kept);
}

namespace {
constexpr std::size_t temporary_digits = 16;
const std::string temporary_suffix = ".part";
} // namespace

std::string unique_temporary_name(const std::string& name)
{
    // Drawn per call from the system's entropy: other processes and PCs draw their own.
    return upload_scratch_name(name, new_upload_token(), 0, temporary_suffix);
}

std::string aside_name(const std::string& temporary)
{
    if (!temporary.ends_with(temporary_suffix))
        return {};
    return temporary.substr(0, temporary.size() - temporary_suffix.size()) + ".old";
}

std::string temporary_target(const std::string& file, bool older)
{
    if (file.size() <= temporary_suffix.size() + 1 || file.front() != '.' || !file.ends_with(temporary_suffix))
        return {};
    const std::string middle = file.substr(1, file.size() - temporary_suffix.size() - 1);
    const std::size_t dot = middle.size() > temporary_digits ? middle.size() - temporary_digits - 1 : 0;
    if (middle.size() > temporary_digits + 1 && middle[dot] == '.' &&
        middle.find_first_not_of("0123456789abcdef", dot + 1) == std::string::npos)
        return middle.substr(0, dot);
    return older ? middle : std::string();
}

std::string put_back_line(const std::vector<std::string>& paths)
{
    std::string names;
    for (const std::string& path : paths)
        names += (names.empty() ? "" : ", ") + path;
    return "An interrupted upload had stepped these files aside; put back in place: " + names;
}
