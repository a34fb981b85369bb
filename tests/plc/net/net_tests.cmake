# The router, address, UDP and name-service tests with the controller simulator.
add_subdirectory(sim)

add_library(brimlet_net_test_support STATIC net_fixture.cpp)
target_link_libraries(brimlet_net_test_support PUBLIC brimlet_plc_net brimlet_rts_test_support GTest::gtest)
target_include_directories(brimlet_net_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
brimlet_target_settings(brimlet_net_test_support)

brimlet_test(plc_net_router_test SOURCES router_test.cpp DEPS brimlet_net_test_support)
brimlet_test(plc_net_addresses_test SOURCES addresses_test.cpp DEPS brimlet_net_test_support)
# Tests that bind the recipe's fixed ports 1740-1743 run in a network namespace of their own.
brimlet_test(plc_net_udp_test SOURCES udp_test.cpp DEPS brimlet_net_test_support brimlet_plc_sim OWN_NETWORK)
brimlet_test(plc_net_sim_test SOURCES sim_test.cpp DEPS brimlet_net_test_support brimlet_plc_sim)
# The simulator's layer-7 services through the real client stack.
brimlet_test(plc_net_sim_services_test SOURCES sim_services_test.cpp
             DEPS brimlet_net_test_support brimlet_plc_sim brimlet_plc_handler OWN_NETWORK)
brimlet_test(plc_net_ns_test SOURCES ns_test.cpp DEPS brimlet_net_test_support brimlet_plc_sim OWN_NETWORK)
brimlet_test(plc_net_lifecycle_test SOURCES lifecycle_test.cpp DEPS brimlet_net_test_support brimlet_plc_sim OWN_NETWORK)
brimlet_test(plc_net_channel_entry_test SOURCES channel_entry_test.cpp DEPS brimlet_net_test_support brimlet_plc_sim)

# The drivers' shared answer to a failed communication task.
brimlet_test(plc_net_task_exception_test SOURCES task_exception_test.cpp DEPS brimlet_net_test_support)
