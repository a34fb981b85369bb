// The SFTP route of the CONNECTION node: its calls go to the node's SFTP
// session, which logs in with the typed address, user and password.
#include "connection/connection_files.h"
#include "connection/root_connection.h"
#include "connection/sftp_files.h"
#include "connection/sftp_password_change.h"
#include "model/log.h"

bool root_connection_c::connect_sftp(const std::string& start_dir)
{
    if (!sftp_session_.connect_sftp(start_dir))
        return false;
    settle_sftp_uploads();
    return true;
}

void root_connection_c::close_sftp()
{
    sftp_session_.close_sftp();
}

bool root_connection_c::list_device_folder_sftp()
{
    std::vector<std::string> names;
    const bool listed = sftp_session_.list_device_folder_sftp(names);
    remote_names.clear();
    if (!listed) {
        // A listing cut short tells nothing of what the device holds.
        const std::string folder = shown_name(sftp_session_.start_folder());
        if (sftp_session_.cancelled())
            log_error("Reading the device folder %s was cancelled", folder.c_str());
        else if (sftp_session_.link_lost())
            log_error("The device folder %s could not be read whole: the connection to the device was lost",
                      folder.c_str());
        else
            log_error("The device folder %s could not be read whole", folder.c_str());
        return false;
    }
    for (std::string& name : names) {
        // A device name becomes a local path: nothing that leaves the folder.
        if (!is_safe_local_name(name)) {
            log_error("Device file name %s refused: it would leave the local folder", shown_name(name).c_str());
            continue;
        }
        remote_names.push_back(std::move(name));
    }
    return listed;
}

bool root_connection_c::fetch_file_sftp(const std::string& remote_path, const std::string& folder)
{
    return sftp_session_.fetch_file_sftp(remote_path, folder);
}

bool root_connection_c::put_file_sftp(const std::string& local_path, const std::string& remote_folder)
{
    return sftp_session_.put_file_sftp(local_path, remote_folder);
}

bool root_connection_c::write_marker_sftp(const std::string& marker)
{
    return sftp_session_.write_marker_sftp(marker);
}

void root_connection_c::change_device_password()
{
    ::change_device_password(typed_id, user_name, password);
}
