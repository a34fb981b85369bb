# The channel layer and channel client: scripted controller on the hand clock, and end to end
# on loopback with the simulated controller (fixed recipe ports: one at a time).
brimlet_test(plc_net_channel_test SOURCES channel_test.cpp DEPS brimlet_net_test_support brimlet_plc_sim)
brimlet_test(plc_net_channel_e2e_test SOURCES channel_e2e_test.cpp DEPS brimlet_net_test_support brimlet_plc_sim)
set_tests_properties(plc_net_channel_e2e_test PROPERTIES RESOURCE_LOCK plc_ports)
