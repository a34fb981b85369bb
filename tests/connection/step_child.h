#pragma once
// Ends a download's move of files or an upload part-way, as a program that
// dies there would.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>

#include "connection/download_staging.h"
#include "connection/sftp_parts.h"
#include "connection/upload_journal.h"

// Runs body in a child process that ends before the given step that hook
// counts; answers whether the child ended there (else body ran through). The
// caller runs no thread when it forks.
inline bool ended_at_step(void (*&hook)(int), int step, const std::function<void()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        static int stop_at;
        stop_at = step;
        hook = [](int at) {
            if (at == stop_at)
                ::_exit(3);
        };
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 3;
}

// A download's move or a settling of one.
inline bool ended_at(int step, const std::function<void()>& body)
{
    return ended_at_step(download_move_step, step, body);
}

// Before the given change an upload makes to the device.
inline bool upload_ended_at(int step, const std::function<void()>& body)
{
    return ended_at_step(upload_device_step, step, body);
}

// Another PC, for a child process to become: its own host name (a UTS
// namespace of its own, which takes root), or this host name on a machine of
// another id; and its own state folder.
struct other_pc {
    std::string host;    // empty: this PC's host name
    std::string machine; // empty: this PC's machine id
    std::string state;   // its XDG_STATE_HOME
};

// In a child: from here on it is pc; ends with 4 where it cannot be.
inline void become(const other_pc& pc)
{
    if (!pc.host.empty() && (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(pc.host.data(), pc.host.size()) != 0))
        ::_exit(4);
    if (!pc.machine.empty()) {
        static std::string machine;
        machine = pc.machine;
        machine_id_source = [] { return machine; };
    }
    ::setenv("XDG_STATE_HOME", pc.state.c_str(), 1);
}

// What another PC's upload of name has written as it sends: its record, time
// stamped age seconds ago by this PC's clock, and its temporary.
inline std::map<std::string, std::string> begun_upload(const std::string& owner, const std::string& name,
                                                       std::int64_t age)
{
    const std::string token = "00112233445566aa";
    upload_record record;
    record.token = token;
    record.owner = owner;
    record.stamp = std::int64_t(std::time(nullptr)) - age;
    record.files = {{name, upload_scratch_name(name, token, 0, ".part"), {}, {}}};
    return {{upload_record_name(token, false), print_upload_record(record)}, {record.files[0].temporary, "theirs"}};
}

// Whether a child here can take a host name of its own.
inline bool can_take_another_host_name()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUTS) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An upload of another PC, ended before the given change.
inline bool other_pc_upload_ended_at(const other_pc& pc, int step, const std::function<void()>& body)
{
    return upload_ended_at(step, [&] {
        become(pc);
        body();
    });
}

// What body answers (0-255) in a child that is another PC; -1 when the child
// did not end by itself. The caller runs no thread when it forks.
inline int answer_of_other_pc(const other_pc& pc, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        upload_device_step = nullptr; // the caller's hook is no hook of that PC
        become(pc);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
