# The CONNECTION node against a recording shell and a scripted handler.
brimlet_test(connection_node_test
  SOURCES node_test.cpp plc_route_test.cpp transfer_test.cpp scan_test.cpp
  DEPS brimlet_connection brimlet_conf brimlet_test_support)
# The node on the real handler and the controller simulator: binds the loopback
# ports 1740-1743, so it runs in a network namespace of its own.
brimlet_test(connection_handler_route_test
  SOURCES handler_route_test.cpp
  DEPS brimlet_connection brimlet_test_support brimlet_plc_sim OWN_NETWORK)
# Download, upload and the gateway state on the real handler and the simulator's
# file services: the same loopback ports.
brimlet_test(connection_plc_transfer_test
  SOURCES plc_transfer_test.cpp
  DEPS brimlet_connection brimlet_doc brimlet_test_support brimlet_plc_sim OWN_NETWORK)
# A download's edges (a device without gateway.conf, a linked folder, a move
# ended part-way, a second download) on the handler and the simulator.
brimlet_test(connection_download_edges_test
  SOURCES download_edges_test.cpp
  DEPS brimlet_connection brimlet_test_support brimlet_plc_sim OWN_NETWORK)
# An upload's edges on the handler and the simulator: the user's files under
# our scratch names, the process ending at each step, another PC's upload, the
# longest names. The same loopback ports.
brimlet_test(connection_upload_edges_test
  SOURCES upload_edges_test.cpp
  DEPS brimlet_connection brimlet_test_support brimlet_plc_sim brimlet_source_tree OWN_NETWORK)
