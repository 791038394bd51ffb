# Instrumented builds. Both options change the flags of every target defined after this
# file is included; Qt and GoogleTest come prebuilt and stay uninstrumented.
#
#   KIVO_SANITIZE  AddressSanitizer and UndefinedBehaviorSanitizer on everything of ours;
#                  any report ends the program, so a test that triggers one fails.
#   KIVO_FUZZ      the same sanitizers plus libFuzzer coverage, for the targets in fuzz/
#                  (clang only).

option(KIVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KIVO_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)

# Without the vptr check: on a miss of its type cache it tests the object's memory through a
# pipe, and a server at its descriptor limit (which one of the hostile-peer attacks makes
# happen on purpose) has no descriptors for that pipe, so a live object is reported as having
# an invalid vptr. AddressSanitizer still finds every use of a freed object.
set(KIVO_SANITIZER_FLAGS
    -fsanitize=address,undefined
    -fno-sanitize=vptr
    -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)

if(KIVO_SANITIZE OR KIVO_FUZZ)
    add_compile_options(${KIVO_SANITIZER_FLAGS})
    add_link_options(${KIVO_SANITIZER_FLAGS})
endif()

if(KIVO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KIVO_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    # Coverage feedback in all of our code; only the fuzz targets link libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
