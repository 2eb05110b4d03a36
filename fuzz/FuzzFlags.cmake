# Instrumentation of every library for the fuzz targets: coverage for libFuzzer, with
# AddressSanitizer and UndefinedBehaviorSanitizer. Only clang has libFuzzer; with another
# compiler the fuzz targets are left out without a word.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
