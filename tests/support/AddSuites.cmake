# Run by CMake in script mode after a test binary is built: lists its GoogleTest suites and
# writes a CTest file that registers one test per suite, run as one process. A process per
# test case would spend more on starting Qt than most cases take to run, and a desktop
# session (Xvfb, ibus, mozc) would be booted once per case instead of once per suite.
#
#   cmake -DTEST_EXECUTABLE=... -DTEST_NAME=... -DCTEST_FILE=... -DTEST_TIMEOUT=...
#         [-DTEST_EMULATOR=<command and arguments joined by "|">] -P AddSuites.cmake

execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen
            "${TEST_EXECUTABLE}" --gtest_list_tests
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE status
    TIMEOUT 60)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}")
endif()

set(emulator "")
if(TEST_EMULATOR)
    string(REPLACE "|" ";" emulator_words "${TEST_EMULATOR}")
    foreach(word IN LISTS emulator_words)
        string(APPEND emulator "[==[${word}]==] ")
    endforeach()
endif()

# Suites are the unindented lines, "Suite." or "Prefix/Suite/0.  # TypeParam = ...".
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #]+)\\.")
        set(suite "${CMAKE_MATCH_1}")
        set(test "${TEST_NAME}:${suite}")
        string(APPEND script
            "add_test([==[${test}]==] ${emulator}[==[${TEST_EXECUTABLE}]==] "
            "[==[--gtest_filter=${suite}.*]==])\n"
            # A suite whose every case skipped itself reports no case passed and the skipped
            # ones next; one whose every case failed reports the failures there instead.
            "set_tests_properties([==[${test}]==] PROPERTIES "
            "ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT ${TEST_TIMEOUT} "
            "SKIP_REGULAR_EXPRESSION [==[\\[  PASSED  \\] 0 tests\\.[\r\n]+\\[  SKIPPED \\]]==])\n")
    endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
