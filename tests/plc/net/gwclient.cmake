# The gateway client with its TCP driver against the gateway double on loopback port 1217.
add_library(brimlet_gw_double STATIC gwdouble/GwDouble.cpp)
target_include_directories(brimlet_gw_double PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/gwdouble)
target_link_libraries(brimlet_gw_double PUBLIC Threads::Threads)
brimlet_target_settings(brimlet_gw_double)

brimlet_test(plc_net_gwclient_records_test SOURCES gwclient_records_test.cpp DEPS brimlet_net_test_support brimlet_gw_double)
# The fixed port: a network namespace of its own, so a second run or a running gateway leaves it alone.
brimlet_test(plc_net_gwclient_test SOURCES gwclient_test.cpp DEPS brimlet_net_test_support brimlet_gw_double
  OWN_NETWORK)
brimlet_test(plc_net_gwclient_exports_test SOURCES gwclient_exports_test.cpp DEPS brimlet_net_test_support)
target_compile_definitions(plc_net_gwclient_exports_test PRIVATE BRIMLET_EXECUTABLE="$<TARGET_FILE:brimlet>")
# The threaded run builds plc_net_tests only (listed after this file); the executable is
# not built there, and the exports test skips without it.
cmake_language(DEFER CALL add_dependencies plc_net_tests plc_net_gwclient_records_test plc_net_gwclient_test
               plc_net_gwclient_exports_test)

# The shared-memory side of the double: a process of its own here, a thread of the test
# where the test answers for the controller behind the gateway.
add_library(brimlet_gw_shm_double STATIC gwdouble/GwShmDouble.cpp)
target_link_libraries(brimlet_gw_shm_double PUBLIC brimlet_gw_double brimlet_plc_runtime)
target_include_directories(brimlet_gw_shm_double PRIVATE ${CMAKE_SOURCE_DIR})
brimlet_target_settings(brimlet_gw_shm_double)
add_executable(gw_shm_double gwdouble/gw_shm_double_main.cpp)
target_link_libraries(gw_shm_double PRIVATE brimlet_gw_shm_double)
brimlet_target_settings(gw_shm_double)
brimlet_test(plc_net_gwclient_shm_test SOURCES gwclient_shm_test.cpp DEPS brimlet_net_test_support)
target_compile_definitions(plc_net_gwclient_shm_test PRIVATE GW_SHM_DOUBLE="$<TARGET_FILE:gw_shm_double>")
add_dependencies(plc_net_gwclient_shm_test gw_shm_double)
cmake_language(DEFER CALL add_dependencies plc_net_tests plc_net_gwclient_shm_test)
