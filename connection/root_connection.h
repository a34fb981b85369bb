#pragma once
// The tree node "CONNECTION": the only object that talks to the gateway
// device. Every device action connects, works and disconnects; the route is
// chosen by the connection method (0, 1: PLC handler; 2: SFTP). The "Files"
// tab works through the node's remote file interface, always over SFTP.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connection/plc_route.h"
#include "connection/scan_network_callback.h"
#include "connection/sftp_session.h"
#include "connection/sftp_working_horse.h"
#include "connection/upload_transaction.h"
#include "model/device_services.h"
#include "model/tag_prop.h"
#include "model/tree_entry.h"

enum connection_method_kind : std::int32_t { by_typed_id = 0, by_scanned_node = 1, by_sftp = 2 };
enum gateway_run_state : std::int32_t {
    state_unknown = 0,
    state_started = 1,
    state_starting = 2,
    state_stopped = 3,
    state_stopping = 4,
};
enum connection_button_mode : int {
    mode_refresh_state = 0,
    mode_start = 1,
    mode_stop = 2,
    mode_change_password = 3,
};

// The handler's connection record and device description of the PLC route.
struct plc_connect_params {
    PlcConfig config;
    PlcDeviceDesc device{};
    plc_connect_params() = default;
    ~plc_connect_params();
    plc_connect_params(const plc_connect_params&) = delete;
    plc_connect_params& operator=(const plc_connect_params&) = delete;
};

class root_connection_c : public tree_entry_c, public sftp_working_horse_i, public device_services_i {
public:
    // routes makes the PLC handler now and again after a failed connect.
    explicit root_connection_c(plc_route_factory routes = {});
    ~root_connection_c() override;

    // tree_entry_c
    void clear_properties() override;
    int context_menu_id() override { return 318; }
    void on_scan() override;
    void on_connect() override;
    void on_disconnect() override;
    void on_download_configs() override;
    void on_upload_configs() override;
    const std::string* name() override { return &node_name; }
    void remove_xml_node(TiXmlNode*) override {}
    void fill_properties() override;
    std::shared_ptr<tag_prop_c> add_new_tag(int) override { return nullptr; }
    bool is_producer() override { return true; }
    bool refresh_after_scan() override { return true; }

    // device_services_i: the button rows.
    void refresh_gateway_state() override;
    void start_gateway() override { run_gateway_command("start"); }
    void stop_gateway() override { run_gateway_command("stop"); }
    void change_device_password() override;

    bool resolve_controller_id();
    bool check_credentials();
    bool connect_device(const std::string& start_dir);
    void disconnect_device();
    // The controller's folder in the user's data folder; created when missing.
    bool create_local_dir();

    // PLC route.
    void init_plc_connect_params();
    void fill_device_params();
    bool connect_plc();
    bool list_device_folder_plc();
    bool fetch_file_plc(const std::string& name, const std::string& folder);
    // Sends folder/name to the device folder, as device_name when one is given;
    // quiet: a file of ours, whose failure the caller words.
    bool put_file_plc(const std::string& name, const std::string& folder, const std::string& device_name = {},
                      bool quiet = false);
    // The plain files of the device folder, without a line: false when unread.
    bool plc_folder_files(std::set<std::string>& names);
    // The device folder as an upload transaction sees it.
    std::unique_ptr<upload_device_i> plc_upload_device();
    // After a connect: settles what ended uploads left in the device folder.
    void settle_plc_leftovers();
    // Whose controller the record's lines of this route are about.
    std::string plc_peer() const;
    bool write_marker_plc(const std::string& marker);

    // SFTP route, to typed_id with user_name and password as they stand at the connect.
    bool connect_sftp(const std::string& start_dir);
    void close_sftp();
    bool list_device_folder_sftp();
    bool fetch_file_sftp(const std::string& remote_path, const std::string& folder);
    bool put_file_sftp(const std::string& local_path, const std::string& remote_folder);
    bool write_marker_sftp(const std::string& marker);
    // The upload folder of the SFTP route as an upload transaction sees it, and
    // the settling of what ended uploads left there, after each connect.
    std::unique_ptr<upload_device_i> sftp_upload_device();
    void settle_sftp_uploads();

    // sftp_working_horse_i: the "Files" tab, over the same session.
    bool is_connected() override { return sftp_session_.is_connected(); }
    // Like every connect, it first settles what an ended upload left.
    bool connect() override
    {
        if (!sftp_session_.connect())
            return false;
        settle_sftp_uploads();
        return true;
    }
    void disconnect() override { sftp_session_.disconnect(); }
    bool list_dir(const std::string& path, std::vector<std::string>& dirs, std::vector<remote_file_entry>& files,
                  bool full_path) override
    {
        return sftp_session_.list_dir(path, dirs, files, full_path);
    }
    bool copy_to_local(const std::vector<remote_file_entry>& entries, std::string local_folder, bool connect) override
    {
        return sftp_session_.copy_to_local(entries, std::move(local_folder), connect);
    }
    bool copy_to_device(const std::vector<remote_file_entry>& entries, const std::string& remote_folder,
                        bool connect) override
    {
        return sftp_session_.copy_to_device(entries, remote_folder, connect);
    }
    bool remove(const std::vector<remote_file_entry>& entries) override { return sftp_session_.remove(entries); }

    // Configuration transfer.
    bool list_device_folder();
    bool fetch_device_file(const std::string& name, const std::string& folder);
    bool put_device_file(const std::string& name);
    // The upload folder of the route, as an upload transaction sees it.
    std::unique_ptr<upload_device_i> upload_device();
    // The link to the device went away during the action.
    bool device_link_lost();
    bool write_marker(const std::string& marker);
    void run_gateway_command(const std::string& marker);
    void apply_marker(const std::string& name);
    void show_gateway_state();
    bool fetch_markers(const std::string& folder);
    bool fetch_config_files(const std::string& folder);
    bool fetch_all(const std::string& folder);
    bool open_local_gateway_conf();
    bool list_local_folder();
    bool upload_local_files();

    // The scan's end, on the window thread.
    void finish_scan(const scan_outcome& outcome);

    std::vector<std::string> remote_names;
    std::vector<std::string> local_names;
    // Files of the configuration folder that the last listing left out, by name.
    std::vector<std::string> skipped_names;
    std::string controller_id;
    prop_row* state_row = nullptr;
    prop_row* start_row = nullptr;
    prop_row* stop_row = nullptr;
    std::string node_name = "CONNECTION";
    std::int32_t connection_method = by_typed_id;
    std::string typed_id;
    std::string user_name;
    std::string password;
    std::string gateway_state_text;
    std::string stop_text;
    std::string start_text;
    std::vector<std::string> scanned_rows;
    std::string selected_scanned_row;
    plc_connect_params plc_params;
    std::unique_ptr<plc_route_i> plc_handler;
    std::unique_ptr<CScanNetworkCallback> scan_callback;
    bool scan_in_progress = false;
    std::string local_dir;
    std::int32_t gateway_state = state_unknown;
    // Set by a file failure after which no other file can go through (the
    // link is gone, the local disk refuses): the loops stop there.
    bool transfer_stopped = false;
    // Device files a download left out because no local file can take their
    // names: the download then is not "finished".
    std::vector<std::string> names_not_fetched;
    // The last fetch failed because the device would not give that file (a
    // link that leads nowhere, a file it may not read); the link still stands.
    bool device_refused_file = false;

    // Whether row (null: any row) is one of this node's rows still in the
    // Properties pane; another node's page may have replaced it since.
    bool row_shown(const prop_row* row) const;

private:
    plc_route_factory routes_;
    sftp_session_c sftp_session_;
    // Posted scan ends find the node through this; it dies with the node.
    std::shared_ptr<root_connection_c*> alive_;
};

// The one CONNECTION node, or null.
root_connection_c* connection_node();
