# The CONNECTION node against a recording shell and a scripted handler.
brimlet_test(connection_node_test
  SOURCES node_test.cpp plc_route_test.cpp transfer_test.cpp scan_test.cpp
  DEPS brimlet_connection brimlet_test_support)
