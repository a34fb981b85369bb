# The TCP block driver against raw loopback sockets and the simulator's TCP transport.
brimlet_test(plc_net_tcp_test SOURCES tcp_test.cpp DEPS brimlet_net_test_support brimlet_plc_sim OWN_NETWORK)
# A burst of callers on the driver's fixed port.
brimlet_test(plc_net_tcp_accept_test SOURCES tcp_accept_test.cpp DEPS brimlet_net_test_support brimlet_plc_sim OWN_NETWORK)
