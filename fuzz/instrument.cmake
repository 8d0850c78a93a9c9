# The fuzz build: every library of ours is instrumented for libFuzzer's coverage and built with
# AddressSanitizer and UndefinedBehaviorSanitizer; only the fuzz targets link libFuzzer itself.
# Included before the layers so that they are all built this way.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VIVURUV_BUILD_FUZZ needs clang (libFuzzer): configure with "
                        "CC=clang CXX=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
