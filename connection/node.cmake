# The CONNECTION node, its PLC route, the configuration transfer and the scan list.
list(APPEND CONNECTION_SOURCES
  blocking_route.cpp
  connection_files.cpp
  download_staging.cpp
  root_connection.cpp
  root_connection_plc.cpp
  root_connection_sftp_route.cpp
  root_connection_transfer.cpp
  root_connection_upload.cpp
  plc_handler_route.cpp
  scan_network_callback.cpp
)
