# The voice account, speech and the speech/ route against a stand-in
# ElevenLabs API over TLS on loopback.
add_library(eleven_voice_standin STATIC standin.cpp)
target_include_directories(eleven_voice_standin PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(eleven_voice_standin PUBLIC peldra_test_tls peldra::net peldra_boost OpenSSL::SSL)

peldra_test(eleven_voice_test
  SOURCES voice_fixture.cpp account_test.cpp speech_test.cpp
  DEPS peldra::eleven peldra::platform_test eleven_voice_standin)

# Spoken alerts through the Codex app: the same commands and route with the
# stand-in `codex` app-server and a stand-in user-content host.
peldra_test(eleven_voice_codex_test
  SOURCES voice_fixture.cpp voice_codex_test.cpp
  DEPS peldra::eleven peldra::platform_test eleven_voice_standin)
target_compile_definitions(eleven_voice_codex_test PRIVATE
  PELDRA_CODEX_STANDIN="${CMAKE_CURRENT_SOURCE_DIR}/codex_standin.py")
