# tessara_add_fuzzer(NAME SOURCES ... LIBS ... SEEDS dir): a libFuzzer target, and a CTest
# smoke run of it on a seed corpus for TESSARA_FUZZ_SECONDS seconds. When the seeds are written by
# a test, name that test's CTest fixture with SEED_FIXTURE so the smoke run comes after it.
set(TESSARA_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz smoke test runs")

function(tessara_add_fuzzer name)
  if(NOT TESSARA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SEEDS;SEED_FIXTURE" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/${name})
  add_test(NAME fuzz.${name}
           COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DCORPUS=${corpus}
                   -DSEEDS=${F_SEEDS} -DSECONDS=${TESSARA_FUZZ_SECONDS}
                   -P ${CMAKE_SOURCE_DIR}/cmake/RunFuzzer.cmake)
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  if(F_SEED_FIXTURE)
    set_tests_properties(fuzz.${name} PROPERTIES FIXTURES_REQUIRED ${F_SEED_FIXTURE})
  endif()
endfunction()
