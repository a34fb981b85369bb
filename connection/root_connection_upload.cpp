// The SFTP route's side of the upload transaction: the login's upload folder.
#include "connection/root_connection.h"
#include "model/shell_services.h"

namespace {

// Each path below is this folder followed by a bare name; the trailing slash is what lets the
// plain string concatenations form a path.
const char* const upload_folder = "./configs/start_stop/";

// Maps every upload_device_i call onto the borrowed SFTP session. It holds only a reference, so it
// must not outlive the sftp_session_ it was made from.
class sftp_upload_folder : public upload_device_i {
public:
    explicit sftp_upload_folder(sftp_session_c& session) : session_(session) {}

    bool list(std::set<std::string>& names) override
    {
        // The session reports through the pointer whether the folder is absent. missing() returns
        // only what the latest list left there, and false before any list.
        return session_.list_files_quietly(upload_folder, names, &missing_);
    }
    bool missing() override { return missing_; }
    std::string shown_folder() override { return "the device folder ./configs/start_stop"; }
    bool write(const std::string& name, const std::string& bytes) override
    {
        return session_.write_remote(upload_folder + name, bytes);
    }
    bool read(const std::string& name, std::string& bytes, std::size_t limit) override
    {
        return session_.read_remote(upload_folder + name, bytes, limit);
    }
    bool send(const std::string& local_name, const std::string& name, std::string& identity) override
    {
        // The identity is read back from the target name only after send_new succeeds; a failed
        // send returns false without touching identity.
        return session_.send_new(shell().current_config_dir() + "/" + local_name, upload_folder + name,
                                 upload_folder + local_name) &&
               this->identity(name, identity);
    }
    // A rename keeps both; another upload's file has its own time, or size.
    bool identity(const std::string& name, std::string& identity) override
    {
        std::uint64_t size = 0, modified = 0;
        if (!session_.stat_remote(upload_folder + name, size, modified))
            return false;
        // Size and modification time joined by one blank, e.g. a 1024-byte file gives "1024 "
        // followed by its time.
        identity = std::to_string(size) + " " + std::to_string(modified);
        return true;
    }
    bool rename(const std::string& from, const std::string& to) override
    {
        return session_.rename_free(upload_folder + from, upload_folder + to);
    }
    bool remove(const std::string& name) override { return session_.sftp_remove_file(upload_folder + name); }
    bool lost() override { return session_.link_lost(); }
    bool modified(const std::string& name, std::int64_t& seconds) override
    {
        std::uint64_t size = 0, time = 0;
        if (!session_.stat_remote(upload_folder + name, size, time))
            return false;
        seconds = std::int64_t(time);
        return true;
    }

private:
    sftp_session_c& session_;
    bool missing_ = false;
};

} // namespace

std::unique_ptr<upload_device_i> root_connection_c::sftp_upload_device()
{
    // Each call makes a fresh adapter over the same session; the only state it keeps is missing_.
    return std::make_unique<sftp_upload_folder>(sftp_session_);
}

void root_connection_c::settle_sftp_uploads()
{
    settle_uploads(*sftp_upload_device());
}
