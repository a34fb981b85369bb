# The serial block driver on pseudo-terminals.
brimlet_test(plc_net_com_test SOURCES com_test.cpp DEPS brimlet_net_test_support brimlet_plc_sim OWN_NETWORK)
