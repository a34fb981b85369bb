# The TCP block driver against raw loopback sockets and the simulator's TCP transport.
brimlet_test(plc_net_tcp_test SOURCES tcp_test.cpp DEPS brimlet_net_test_support brimlet_plc_sim)
set_tests_properties(plc_net_tcp_test PROPERTIES RESOURCE_LOCK plc_ports)
# A burst of callers on the driver's fixed port, in a network namespace of its own.
brimlet_test(plc_net_tcp_accept_test SOURCES tcp_accept_test.cpp DEPS brimlet_net_test_support brimlet_plc_sim OWN_NETWORK)
