# The SAS synthesiser: VAG decoding, envelopes, voices, mixing and the __sceSas functions.
target_sources(tessara_audio PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sas_vag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sas_envelope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sas_voice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sas_mix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sas_hle.cpp
)

tessara_add_test(sas_tests
  SOURCES sas_vag_test.cpp sas_envelope_test.cpp sas_voice_test.cpp sas_mix_test.cpp
          sas_hle_test.cpp
  LIBS tessara_audio
)

# The guest program that drives the functions through the gate, run under the kernel and
# compared with the same voices computed on the host.
if(TESSARA_TESTS AND TESSARA_GUEST AND COMMAND add_guest_module)
  add_guest_module(guest_sas_voices SOURCES ${CMAKE_SOURCE_DIR}/guest/tests/sas_voices.c)
  tessara_add_test(sas_guest_tests
    SOURCES sas_guest_test.cpp ${CMAKE_SOURCE_DIR}/kernel/test_boot.cpp
    LIBS tessara_audio tessara_kernel tessara_loader tessara_diag)
  add_dependencies(sas_guest_tests guest_sas_voices)
endif()

# The fuzz target's seeds are written by one of the tests; this run of it sets up the fixture.
if(TESSARA_TESTS)
  add_test(NAME audio.sas_fuzz_seeds COMMAND sas_tests --gtest_filter=SasFuzzSeeds.*)
  set_tests_properties(audio.sas_fuzz_seeds PROPERTIES
                       ENVIRONMENT "TESSARA_BUILD_DIR=${CMAKE_BINARY_DIR}"
                       FIXTURES_SETUP sas_seeds)
endif()
tessara_add_fuzzer(fuzz_sas SOURCES sas_fuzz.cpp LIBS tessara_audio
                   SEEDS ${CMAKE_BINARY_DIR}/fuzz-seeds/sas SEED_FIXTURE sas_seeds)
