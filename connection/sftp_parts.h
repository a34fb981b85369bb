#pragma once
// The record of the hidden temporaries our puts may leave on a device:
// $XDG_STATE_HOME/brimlet/sftp_parts (default ~/.local/state/brimlet), one line
// per temporary, "address user<TAB>remote path<TAB>owner<TAB>target" (on the PLC route the
// peer is "plc " and the controller ID). Every Brimlet of the
// user shares it, so each change is a read-modify-write under an exclusive lock
// on "sftp_parts.lock" beside it. Lines without an owner (older records) are
// still read, and so are lines without a target (the name the put replaces).
#include <string>
#include <sys/types.h>
#include <vector>

struct sftp_part {
    std::string peer;  // "address user"
    std::string path;  // the temporary's remote path
    std::string owner; // sftp_part_owner of the writing process; empty on older lines
    std::string target; // the remote path the put replaces; empty on older lines
    bool operator==(const sftp_part&) const = default;
};

std::string sftp_parts_path();
// "host machine pid start" of a running process of this PC, where machine
// tells apart PCs that share a host name ("host pid start" on a PC without a
// machine id, as older versions wrote it); empty when it is not running.
std::string sftp_part_owner(pid_t pid);
// An owner text's fields; machine is empty on older owners.
struct part_owner {
    std::string host, machine;
    pid_t pid = 0;
    std::string start;
};
// False for a text that is no owner.
bool read_part_owner(const std::string& text, part_owner& owner);
// Written on this PC: the same host name and, where the owner carries one,
// the same machine.
bool owner_on_this_pc(const part_owner& owner);
// A process of this PC other than this one, with the owner's start time, runs now.
bool owner_process_running(const part_owner& owner);
// Test hook: gives the system's machine id (empty where there is none).
extern std::string (*machine_id_source)();
// Adds or removes this process's line for the temporary.
void note_sftp_part(const std::string& peer, const std::string& temporary, bool present,
                    const std::string& target = {});
// The lines of peer that no other running Brimlet may be writing now: this
// process's (it connects anew, so its earlier puts are over), those of ended
// processes and those without an owner.
std::vector<sftp_part> stale_sftp_parts(const std::string& peer);
// The lines of peer that another running Brimlet may be writing now.
std::vector<sftp_part> running_sftp_parts(const std::string& peer);
// Drops exactly these lines; lines noted meanwhile stay.
void forget_sftp_parts(const std::vector<sftp_part>& parts);

// The hidden name one upload of name writes before it renames:
// ".NAME.<16 hex digits>.part", the digits drawn anew for every upload, so two
// uploads of one name never write into one file. A long NAME is shortened so
// that the whole fits the name limit.
std::string unique_temporary_name(const std::string& name);
// The name a put's previous file steps aside to: its temporary's, ending ".old".
std::string aside_name(const std::string& temporary);
// The name whose upload wrote file (a name without folder) when file is such a
// temporary; also the ".NAME.part" of older uploads when older is set. Empty otherwise.
std::string temporary_target(const std::string& file, bool older = false);

// The Output line of a connect that put previous files back in place, named by their paths.
std::string put_back_line(const std::vector<std::string>& paths);
