# The shared-memory block driver: helper runtimes in processes of their own beside the test.
add_executable(plc_net_shm_node shm_node.cpp)
target_link_libraries(plc_net_shm_node PRIVATE brimlet_net_test_support)
brimlet_target_settings(plc_net_shm_node)
brimlet_test(plc_net_shm_test SOURCES shm_test.cpp DEPS brimlet_net_test_support brimlet_plc_sim OWN_NETWORK)
add_dependencies(plc_net_shm_test plc_net_shm_node)
