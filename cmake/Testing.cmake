# tessara_add_test(NAME SOURCES ... LIBS ...): one GoogleTest program beside the code it tests.
if(TESSARA_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(tessara_add_test name)
  if(NOT TESSARA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  # testing/build_dir.h: the files a test reads are found from here when it is started by hand.
  target_compile_definitions(${name} PRIVATE TESSARA_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ENVIRONMENT "TESSARA_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
