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

# morvane_test(<target> LABEL <label> [OWN_MAIN] [DEPS ...] [ENVIRONMENT VAR=value ...]): one
# GoogleTest program of every .cpp in the current folder, registered with CTest under the given
# label, its tests run with the given environment. OWN_MAIN leaves out GoogleTest's main function
# for programs that bring theirs (the Qt tests link morvane_qt_test_main).
function(morvane_test target)
  cmake_parse_arguments(ARG "OWN_MAIN" "LABEL" "DEPS;ENVIRONMENT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARG_OWN_MAIN)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest Threads::Threads)
  else()
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300)
  if(ARG_OWN_MAIN AND "morvane_qt_test_main" IN_LIST ARG_DEPS)
    # Qt test programs: Qt Quick draws with Vulkan, on lavapipe as the GPU tests do; in sanitizer
    # builds the leaks of Mesa, fontconfig and Qt themselves are suppressed by one named file.
    file(GLOB lavapipe_icd /usr/share/vulkan/icd.d/lvp_icd.*.json)
    list(APPEND ARG_ENVIRONMENT "VK_ICD_FILENAMES=${lavapipe_icd}")
    if(MORVANE_SANITIZE)
      list(APPEND ARG_ENVIRONMENT
           "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/qt/leak_suppressions.txt:print_suppressions=0")
    endif()
  endif()
  if(ARG_ENVIRONMENT)
    # gtest_discover_tests splits list-valued properties, so the environment is set by a file of
    # our own that CTest reads after the discovered tests.
    set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
    file(WRITE ${environment_file} "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} "
                                   "PROPERTIES ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
  endif()
endfunction()

# morvane_bench(<name> [DEPS ...]): one Google Benchmark program from bench/<name>.cpp.
function(morvane_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY MORVANE_BENCHMARKS ${name})
endfunction()
