# The channel layer and channel client: scripted controller on the hand clock, and end to end
# on loopback with the simulated controller (fixed recipe ports: a network namespace of its own).
brimlet_test(plc_net_channel_test SOURCES channel_test.cpp DEPS brimlet_net_test_support brimlet_plc_sim)
brimlet_test(plc_net_channel_e2e_test SOURCES channel_e2e_test.cpp DEPS brimlet_net_test_support brimlet_plc_sim OWN_NETWORK)
