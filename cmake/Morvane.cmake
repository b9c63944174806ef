# morvane_library(<target> [DEPS ...]): one static library of every .cpp in the current folder.
function(morvane_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    # A folder of headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# morvane_test(<target> LABEL <label> [DEPS ...] [ENVIRONMENT VAR=value ...]): one GoogleTest
# program of every .cpp in the current folder, registered with CTest under the given label, its
# tests run with the given environment.
function(morvane_test target)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;ENVIRONMENT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  set(environment_property "")
  if(ARG_ENVIRONMENT)
    string(REPLACE ";" "\\;" environment "${ARG_ENVIRONMENT}")
    set(environment_property ENVIRONMENT "${environment}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300 ${environment_property})
endfunction()

# morvane_bench(<name> [DEPS ...]): one Google Benchmark program from bench/<name>.cpp.
function(morvane_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY MORVANE_BENCHMARKS ${name})
endfunction()
