# Flags of the fuzz build (PELDRA_FUZZ=ON): clang 16 or later with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer (Debian clang-16 libclang-rt-16-dev).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "The fuzz targets need clang 16 or later (-DCMAKE_CXX_COMPILER=clang++-16)")
endif()
set(PELDRA_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
)
# libstdc++ 12 offers <expected> only when __cpp_concepts >= 202002L; clang 16
# implements what it needs (conditionally trivial special members) but still
# announces 201907L. Drop this once the fuzz compiler announces it itself.
list(APPEND PELDRA_FUZZ_FLAGS -D__cpp_concepts=202002L -Wno-macro-redefined)

# peldra_fuzz_target(<name> SOURCES ... DEPS ...): one libFuzzer binary.
function(peldra_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/..)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_DEPS})
endfunction()
