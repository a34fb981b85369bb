// The SFTP route's call points of the CONNECTION node. The SFTP session
// (connect to the typed address, the start folder, listing, fetch, put,
// markers, the password change) lives in the sftp_* files; each operation
// here is to call its counterpart there. Until they are joined, the route
// answers with an "Errors" line and does nothing.
#include "connection/root_connection.h"
#include "model/log.h"

namespace {
bool sftp_route_missing()
{
    log_error("SFTP route is not available in this build");
    return false;
}
} // namespace

bool root_connection_c::connect_sftp(const std::string& /*start_dir*/)
{
    return sftp_route_missing();
}

void root_connection_c::close_sftp() {}

bool root_connection_c::list_device_folder_sftp()
{
    remote_names.clear();
    return sftp_route_missing();
}

bool root_connection_c::fetch_file_sftp(const std::string& /*remote_path*/, const std::string& /*folder*/)
{
    return sftp_route_missing();
}

bool root_connection_c::put_file_sftp(const std::string& /*local_path*/, const std::string& /*remote_folder*/)
{
    return sftp_route_missing();
}

bool root_connection_c::write_marker_sftp(const std::string& /*marker*/)
{
    return sftp_route_missing();
}

void root_connection_c::change_device_password()
{
    sftp_route_missing();
}
