#pragma once
// The remote file interface the "Files" tab works through.
#include <string>
#include <vector>

// One entry of a listing or of a transfer request. In requests the name is a
// full path; in listings size and modified come from the server's long entry.
struct remote_file_entry {
    std::string name;
    std::string size;
    std::string modified;
    bool is_dir = false;
    // In a copy request: the file may take the place of an existing file of
    // its name, since the user said so. Nothing else is ever replaced.
    bool replace = false;
    // In a listing: a named pipe, a socket or a device, which is never opened
    // (reading it would wait on whoever writes it).
    bool special = false;

    bool operator<(const remote_file_entry& other) const { return name < other.name; }
};

class sftp_working_horse_i {
public:
    virtual bool is_connected() = 0;
    virtual bool connect() = 0;
    virtual void disconnect() = 0;
    // Folder names (with "." and "..") and file entries of a remote folder; with
    // full_path the names are path + "/" + name.
    virtual bool list_dir(const std::string& path, std::vector<std::string>& dirs,
                          std::vector<remote_file_entry>& files, bool full_path) = 0;
    // With connect set, the call opens and closes a connection of its own. A
    // file never takes a folder's place nor a folder a file's, and a file
    // replaces one of its name only when its entry says so.
    virtual bool copy_to_local(const std::vector<remote_file_entry>& entries, std::string local_folder,
                               bool connect) = 0;
    // remote_folder ends in "/".
    virtual bool copy_to_device(const std::vector<remote_file_entry>& entries, const std::string& remote_folder,
                                bool connect) = 0;
    virtual bool remove(const std::vector<remote_file_entry>& entries) = 0;

protected:
    // Not deleted through the interface: the node that implements it owns it.
    ~sftp_working_horse_i() = default;
};
