# Build helpers shared by every folder: one static library per source folder, one test
# executable per test folder. Sources are picked up by glob so that adding a file needs no edit here.

set(LV_NETNS_RUN ${PROJECT_SOURCE_DIR}/tests/support/netns-run)

set(LV_LIBRARY_PCH_HEADERS
  <algorithm> <array> <charconv> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <sstream> <stdexcept> <string> <string_view> <system_error> <utility> <vector>
  <nlohmann/json.hpp>)

# lv_library(<name> [DEPS <targets>...]): the library lv_<name> from the *.cpp files of this folder.
function(lv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(lv_${name} STATIC ${sources})
  target_include_directories(lv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(lv_${name} PUBLIC ${ARG_DEPS})
  lv_fuzz_coverage(lv_${name})
  # In the clang build each library precompiles the standard and JSON headers its units share,
  # which take much of a unit's time to parse. GCC's precompiled headers are many times larger.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(lv_${name} PRIVATE ${LV_LIBRARY_PCH_HEADERS})
    target_compile_options(lv_${name} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endfunction()

# lv_fuzz_coverage(<target>): the fuzzer's coverage in <target>'s code, in the fuzz build. Only the
# daemon's libraries and the harnesses are fuzzed, so the tests and their peers go without it.
function(lv_fuzz_coverage target)
  if(LV_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# lv_tests(<name> [DEPS <targets>...]): the test executable <name>_tests from the *_test.cpp files
# of this folder. Its cases run in LV_TEST_SHARDS shards, each in a process and network namespaces
# of its own (tests/support/netns-run), so nothing a test sends can leave the machine. A namespace
# and a sanitized process per case cost more than most cases.
set(LV_TEST_SHARDS 4)
function(lv_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} lv_testsupport GTest::gtest_main GTest::gmock)
  math(EXPR last "${LV_TEST_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}_tests/${shard}
      COMMAND ${LV_NETNS_RUN} $<TARGET_FILE:${name}_tests> --gtest_color=no)
    set_tests_properties(${name}_tests/${shard} PROPERTIES TIMEOUT 300
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${LV_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()

# lv_add_subfolders(): adds every subfolder of the current folder that has a CMakeLists.txt, so a
# new subsystem folder needs no edit of its parent.
macro(lv_add_subfolders)
  file(GLOB _lv_children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_lv_child ${_lv_children})
    if(IS_DIRECTORY ${_lv_child} AND EXISTS ${_lv_child}/CMakeLists.txt)
      add_subdirectory(${_lv_child})
    endif()
  endforeach()
endmacro()
