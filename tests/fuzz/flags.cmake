# Compiler flags of the fuzz build: every source is instrumented for libFuzzer
# and built with ASan and UBSan, and exit() becomes an exception (stop.h) so
# that a reader's clean stop with status 1 ends one input, not the fuzzer.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ZARN_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
  -fno-sanitize-recover=undefined)
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-include;${CMAKE_SOURCE_DIR}/tests/fuzz/stop.h>")
add_link_options(-fsanitize=address,undefined)
