# The SFTP route: SSH link, session and remote files, local file helpers,
# password change. A library of its own, so the window shell can take the Files
# tab's session without the PLC stack (whose wide-character expat would take
# the place of the one the toolkit's font configuration reads with).
brimlet_library(brimlet_sftp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ssh_link.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sftp_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sftp_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sftp_parts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/upload_journal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/upload_transaction.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sftp_password_change.cpp
  DEPS brimlet_model PkgConfig::LIBSSH2)
