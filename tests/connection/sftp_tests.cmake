# The SFTP route against a real OpenSSH server that the tests start themselves.
brimlet_test(connection_sftp_test
  SOURCES sftp_session_test.cpp sftp_password_change_test.cpp
  DEPS brimlet_connection brimlet_test_support)
