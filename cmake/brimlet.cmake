# Shared build settings and helpers for every folder.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(EXPAT REQUIRED)
find_package(XercesC REQUIRED)
find_package(Boost REQUIRED COMPONENTS program_options system)
pkg_check_modules(LIBSSH2 REQUIRED IMPORTED_TARGET libssh2)
if(NOT BRIMLET_FUZZ)
  find_package(wxWidgets REQUIRED COMPONENTS core base aui propgrid adv)
  find_package(GTest REQUIRED)
  if(BRIMLET_BENCH)
    find_package(benchmark REQUIRED)
  endif()
endif()
find_package(BISON REQUIRED)
find_package(FLEX REQUIRED)

# Unity builds: a target's sources compile a batch at a time, so the headers they share are
# parsed, and the templates they share generated, once a batch rather than once a file. Each
# target created after this joins, with the sources it has or is given later. Names in one
# file's anonymous namespace must therefore not clash with those of another file of the target.
option(BRIMLET_UNITY "Compile each target's sources in batches (unity build)" ON)
set(BRIMLET_UNITY_BATCH 8 CACHE STRING "Sources in one unity batch")
if(BRIMLET_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${BRIMLET_UNITY_BATCH})
endif()

# A faster linker where the distribution's is installed (scripts/deps brings mold).
set(BRIMLET_LINKER "" CACHE STRING "Linker for -fuse-ld= (empty: mold, else lld, where installed)")
if(BRIMLET_LINKER STREQUAL "")
  find_program(BRIMLET_MOLD mold)
  find_program(BRIMLET_LLD ld.lld)
  if(BRIMLET_MOLD)
    set(BRIMLET_LINKER mold CACHE STRING "" FORCE)
  elseif(BRIMLET_LLD)
    set(BRIMLET_LINKER lld CACHE STRING "" FORCE)
  else()
    set(BRIMLET_LINKER default CACHE STRING "" FORCE)
  endif()
endif()
if(NOT BRIMLET_LINKER STREQUAL "default")
  add_link_options(-fuse-ld=${BRIMLET_LINKER})
endif()

set(BRIMLET_WARNINGS -Wall -Wextra)
# GCC takes a file that a unity batch includes for a header, and a type in its anonymous
# namespace (a test fixture) for one that other files could see.
if(BRIMLET_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND BRIMLET_WARNINGS -Wno-subobject-linkage)
endif()
if(BRIMLET_WERROR)
  list(APPEND BRIMLET_WARNINGS -Werror)
endif()

# The sanitizer and fuzz builds' objects carry line tables only: their reports' stack traces
# name functions, files and lines, and nobody steps through these builds in a debugger. ./test
# asks the same of its plain build.
option(BRIMLET_LINE_TABLES "Line tables only as debug information" OFF)
if(BRIMLET_SANITIZE OR BRIMLET_TSAN OR BRIMLET_FUZZ OR BRIMLET_LINE_TABLES)
  add_compile_options(-g1)
endif()
if(BRIMLET_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Clang's undefined-behaviour set also checks a call's function type, which GCC's has not: the
  # runtime's IEC exports are called, as IEC code calls them, through one record-pointer type.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fno-sanitize=function)
  endif()
endif()
option(BRIMLET_TSAN "Build with ThreadSanitizer (./test builds only the runtime's tests this way)" OFF)
if(BRIMLET_TSAN)
  # One name for either compiler's own (GCC's macro, Clang's feature test).
  add_compile_definitions(BRIMLET_TSAN_BUILD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(BRIMLET_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Our own code gets the warning flags; third-party headers come in as SYSTEM.
function(brimlet_target_settings target)
  target_compile_options(${target} PRIVATE ${BRIMLET_WARNINGS})
endfunction()

# Test bodies are built for a quick build: GoogleTest's macros expand to much code, which
# optimisation and full debug information make several times slower to compile. The
# product's libraries, the simulators and the doubles keep the build type's flags; line
# tables still give stack traces.
set(BRIMLET_TEST_CODE_FLAGS -O0 -g1)
# The test headers every test reads are parsed once per build folder.
set(BRIMLET_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h>
  <algorithm> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <set> <sstream> <string> <thread> <vector>)
# A test folder that reads the window toolkit's settings (its macros change the system
# headers' meaning for the compiler) takes the same headers precompiled with those settings. A folder may
# read those settings after its first tests, so the choice waits for the folder's end.
function(brimlet_test_code_settings target)
  brimlet_target_settings(${target})
  target_compile_options(${target} PRIVATE ${BRIMLET_TEST_CODE_FLAGS})
  if(NOT target MATCHES "^brimlet_test(_wx)?_pch$")
    # A deferred call reads its arguments when it runs: the name goes in as written text.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL brimlet_pick_test_pch [[${target}]])")
  endif()
endfunction()
function(brimlet_pick_test_pch target)
  get_directory_property(dir_defs COMPILE_DEFINITIONS)
  if("__WXGTK__" IN_LIST dir_defs)
    set(pch brimlet_test_wx_pch)
  else()
    set(pch brimlet_test_pch)
  endif()
  if(TARGET ${pch})
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
endfunction()

# brimlet_library(NAME SOURCES ... [DEPS ...]) — one library per source folder.
function(brimlet_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  brimlet_target_settings(${name})
endfunction()

# brimlet_test(NAME SOURCES ... DEPS ... [GUI] [OWN_NETWORK] [SHARDS N]) — one gtest executable,
# one ctest entry; SHARDS N makes N entries (NAME_shardK) that each run every Nth case, so a
# long binary runs beside itself and none comes near the time-out under the sanitizers.
# GUI tests run each on a display server of its own (scripts/own-display). OWN_NETWORK tests bind the
# controller protocol's fixed ports: their main() puts them in a network namespace of
# their own (tests/support/own_network.h), so they need no lock against each other.
function(brimlet_test name)
  cmake_parse_arguments(ARG "GUI;OWN_NETWORK" "SHARDS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_OWN_NETWORK)
    set(main brimlet_own_network_main)
  else()
    set(main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock ${main})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  brimlet_test_code_settings(${name})
  set(env "BRIMLET_SOURCE_DIR=${CMAKE_SOURCE_DIR};BRIMLET_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(ARG_GUI)
    # Each window test gets a display server of its own, so they run side by side.
    set(command ${CMAKE_SOURCE_DIR}/scripts/own-display $<TARGET_FILE:${name}>)
  else()
    set(command ${name})
  endif()
  set(cost "")
  list(FIND BRIMLET_TEST_COSTS ${name} at)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET BRIMLET_TEST_COSTS ${at} cost)
  endif()
  set(entries ${name})
  set(shards 1)
  if(ARG_SHARDS GREATER 1)
    set(shards ${ARG_SHARDS})
    set(entries "")
    foreach(k RANGE 1 ${shards})
      list(APPEND entries ${name}_shard${k})
    endforeach()
  endif()
  set(index 0)
  foreach(entry IN LISTS entries)
    add_test(NAME ${entry} COMMAND ${command} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set(entry_env ${env})
    if(shards GREATER 1)
      list(APPEND entry_env GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${index})
    endif()
    set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${entry_env}" TIMEOUT 600)
    if(ARG_GUI)
      set_tests_properties(${entry} PROPERTIES LABELS gui)
    endif()
    if(NOT cost STREQUAL "")
      set_tests_properties(${entry} PROPERTIES COST ${cost})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# brimlet_benchmark(NAME SOURCES ... DEPS ...)
function(brimlet_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  brimlet_target_settings(${name})
endfunction()

# brimlet_fuzz_target(NAME SOURCES ... DEPS ...) — a libFuzzer binary; ./test runs each for a bounded time.
function(brimlet_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  brimlet_target_settings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt, in the order given, then the rest.
function(brimlet_add_subfolders)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
