# The SFTP route: SSH link, session and remote files, local file helpers, password change.
list(APPEND CONNECTION_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ssh_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sftp_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sftp_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sftp_password_change.cpp)
