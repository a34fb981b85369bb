#pragma once
// The SFTP session of the CONNECTION node: connect and close, the primitives
// of the configuration transfer, and the remote file interface of the "Files"
// tab. Each use logs in anew with the login its source gives at that moment.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "connection/sftp_working_horse.h"
#include "connection/ssh_link.h"

class sftp_session_c : public sftp_working_horse_i {
public:
    // Asked at every connect, so the node's page edits count at once.
    explicit sftp_session_c(std::function<sftp_login()> login_source);
    explicit sftp_session_c(sftp_login login);
    virtual ~sftp_session_c();
    sftp_session_c(const sftp_session_c&) = delete;
    sftp_session_c& operator=(const sftp_session_c&) = delete;

    bool connect_sftp(const std::string& start_folder);
    void close_sftp();
    // The plain files of the start folder (read once per connection); folders
    // only go to "Output". False, with no names, unless every entry was read.
    bool list_device_folder_sftp(std::vector<std::string>& remote_names);
    // The folder the open session listed at its connect.
    const std::string& start_folder() const { return start_folder_; }
    // Writes a temporary file in the folder and renames it over the local one
    // only when the remote file arrived whole. Without replace it takes a free
    // name only.
    bool fetch_file_sftp(const std::string& remote_path, const std::string& local_folder, bool replace = true);
    // The last fetch failed because the device refused to open its file.
    bool open_refused() const { return open_refused_; }
    // Writes a temporary remote name and renames it over the file only when
    // every byte went through; without replace onto a free name only. A
    // folder never steps aside for a file.
    bool put_file_sftp(const std::string& local_path, const std::string& remote_folder, bool replace = true);
    // The put of a file the user let replace its device file, written as a
    // save writes it: through a link to its target, keeping its mode; where
    // the device would not let its login write that file, nothing is sent.
    bool replace_file_sftp(const std::string& local_path, const std::string& remote_folder);
    // The put in two steps, for an upload that renames its files into place
    // only when all arrived: the local file to the hidden temporary name of
    // remote_folder + its name, then the temporary over the remote path.
    bool stage_file_sftp(const std::string& local_path, const std::string& remote_folder);
    // aside: after a failure, the previous file is left under the temporary's name ending ".old".
    bool place_staged_sftp(const std::string& remote_path, bool& aside);
    void drop_staged_sftp(const std::string& remote_path);
    // The last failure was the link's: the device is gone, or a Cancel or a
    // time-out dropped the link.
    bool link_lost() const;
    // The user cancelled a wait of this session; its line is written.
    bool cancelled() const { return link_.cancelled(); }
    // "start" or "stop" into the login's default folder, content its own name.
    bool write_marker_sftp(const std::string& name);
    bool sftp_make_dir(const std::string& path);
    bool sftp_remove_file(const std::string& path);
    bool sftp_remove_dir(const std::string& path);
    // The primitives of an upload transaction; no line of their own but send_new's.
    // The plain files of folder, quietly: false unless every entry was read;
    // missing: the device answered that there is no such folder.
    bool list_files_quietly(const std::string& folder, std::set<std::string>& names, bool* missing = nullptr);
    // Creates or replaces path with bytes.
    bool write_remote(const std::string& path, const std::string& bytes);
    // False unless the file was read to its end or past limit; a file past
    // limit gives its first limit + 1 bytes.
    bool read_remote(const std::string& path, std::string& bytes, std::size_t limit);
    // The local file to a new remote path, created exclusively; shown_path names it in lines.
    bool send_new(const std::string& local_path, const std::string& path, const std::string& shown_path);
    // Onto a free name only.
    bool rename_free(const std::string& from, const std::string& to);
    // The size and modification time of path itself (a link's own); false when unread.
    bool stat_remote(const std::string& path, std::uint64_t& size, std::uint64_t& modified);

    // The remote file interface.
    bool is_connected() override { return sftp_ != nullptr; }
    bool connect() override;
    void disconnect() override;
    bool list_dir(const std::string& path, std::vector<std::string>& dirs, std::vector<remote_file_entry>& files,
                  bool full_path) override;
    bool copy_to_local(const std::vector<remote_file_entry>& entries, std::string local_folder,
                       bool connect) override;
    bool copy_to_device(const std::vector<remote_file_entry>& entries, const std::string& remote_folder,
                        bool connect) override;
    bool remove(const std::vector<remote_file_entry>& entries) override;

private:
    // Reads into the buffer; 0 at the end, negative on failure.
    using byte_source = std::function<ssize_t(char* buffer, std::size_t size)>;
    bool put_bytes(const std::string& remote_path, const byte_source& source);
    // temporary: the name of the put's own the bytes went to.
    bool send_bytes(const std::string& remote_path, const byte_source& source, std::string& temporary);
    // Opens path exclusively for writing; null when taken or refused.
    LIBSSH2_SFTP_HANDLE* open_new(const std::string& path);
    // The source's bytes into the opened path, then closed; on failure path is
    // removed (removed tells whether that worked) and the line names shown_path.
    bool fill_new(LIBSSH2_SFTP_HANDLE* remote, const std::string& path, const std::string& shown_path,
                  const byte_source& source, bool& removed);
    // One request on the device, in slices (see ssh_link_c::work).
    int on_device(const std::function<int()>& call, const std::size_t* moved = nullptr);
    LIBSSH2_SFTP_HANDLE* open_on_device(const std::function<LIBSSH2_SFTP_HANDLE*()>& open);
    bool receive_bytes(LIBSSH2_SFTP_HANDLE* remote, int fd, int& local_error, bool& cancelled);
    bool send_pieces(const byte_source& source, LIBSSH2_SFTP_HANDLE* remote, bool& cancelled);
    bool send_local_file(const std::string& local_path, const std::string& remote_path, std::string& temporary);
    // The file a replacing put of local_path writes: remote_path, or where its
    // chain of links ends (remote_path becomes that), with the mode it keeps
    // (none when nothing is there yet); false with a line when the device
    // would not let it be replaced.
    bool replaced_file(const std::string& local_path, std::string& remote_path, std::optional<unsigned long>& mode);
    bool replace_remote(const std::string& temporary, const std::string& remote_path, bool* aside = nullptr);
    bool place_new(const std::string& temporary, const std::string& remote_path);
    // The temporary is removed after a refused placement; the line says why.
    void refuse_placement(const std::string& temporary, const std::string& remote_path);
    bool remote_dir_exists(const std::string& path);
    // The attributes of path itself (a link's own); false when nothing is there or it cannot be read.
    bool remote_lstat(const std::string& path, LIBSSH2_SFTP_ATTRIBUTES& attributes);
    bool copy_folder_to_local(const remote_file_entry& entry, const std::string& local_folder);
    bool copy_folder_to_device(const remote_file_entry& entry, const std::string& remote_folder);
    // The temporaries of ours a broken put may leave on the device are noted in
    // the user's state folder until they are renamed or removed; the next
    // connect with the same login removes what is still noted.
    void note_part(const std::string& temporary, bool present, const std::string& target);
    void remove_stale_parts();
    // True when the previous file went back in place at target (filled in when empty).
    bool settle_previous(const std::string& temporary, std::string& target);

    std::function<sftp_login()> login_source_;
    // Whose device the open session reaches: address and user.
    std::string peer_;
    ssh_link_c link_;
    LIBSSH2_SFTP* sftp_ = nullptr;
    LIBSSH2_SFTP_HANDLE* start_dir_ = nullptr;
    std::string start_folder_;
    bool open_refused_ = false;
    std::vector<char> buffer_;
    // The staged puts of this session: remote path to its temporary.
    std::map<std::string, std::string> staged_;
    // Folder depth of the running copy, and the local folders on its path (a
    // link back to one of them would never end).
    int depth_ = 0;
    std::vector<std::pair<dev_t, ino_t>> local_folders_;
};
