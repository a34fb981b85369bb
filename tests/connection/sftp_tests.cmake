# The SFTP route against a real OpenSSH server that the tests start themselves.
brimlet_test(connection_sftp_test
  SOURCES sftp_session_test.cpp sftp_password_change_test.cpp
  DEPS brimlet_sftp brimlet_test_support)

# The "Files" tab, and SFTP calls on a stalled device, in the real main window
# against its own server.
include(${wxWidgets_USE_FILE})
brimlet_test(connection_files_tab_test SOURCES files_tab_test.cpp stalled_device_window_test.cpp DEPS brimlet_shell brimlet_source_tree GUI)
# The CONNECTION node's own transfers and password change over SFTP.
brimlet_test(connection_node_sftp_test
  SOURCES node_sftp_test.cpp
  DEPS brimlet_connection brimlet_doc brimlet_test_support)
# The record of the temporaries a put may leave, shared by every Brimlet of the
# user; threaded, so it runs under ThreadSanitizer too.
brimlet_test(connection_sftp_parts_test
  SOURCES sftp_parts_test.cpp
  DEPS brimlet_sftp)
# The device record of an upload transaction and its planner, from tables.
brimlet_test(connection_upload_journal_test
  SOURCES upload_journal_test.cpp
  DEPS brimlet_sftp)
# Cancel on a device whose sessions stopped mid-action.
brimlet_test(connection_sftp_cancel_test
  SOURCES sftp_cancel_test.cpp
  DEPS brimlet_connection brimlet_doc brimlet_test_support)
