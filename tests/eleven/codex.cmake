# The Codex bridge against a stand-in app-server script and a TLS stand-in for
# the ElevenLabs user-content host.
peldra_test(eleven_codex_test SOURCES codex_test.cpp DEPS peldra::eleven peldra_test_tls)
target_compile_definitions(eleven_codex_test PRIVATE
  PELDRA_CODEX_STANDIN="${CMAKE_CURRENT_SOURCE_DIR}/codex_standin.py")
