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
