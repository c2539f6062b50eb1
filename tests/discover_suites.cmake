# Lists the suites of the GoogleTest binary and writes one CTest test per suite into CTEST_FILE:
# every case of a suite runs in one process. The sanitizer build's start-up costs a second or
# more of processor time, which one process per case would pay six hundred times over.
# Called after each build of the binary with TEST_EXECUTABLE, CTEST_FILE and SUITE_PROPERTIES
# (a file of `set_tests_properties` lines for particular suites).
execute_process(COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
                        "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed: ${status}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  # A suite line is "Name." or "Prefix/Name/0.  # TypeParam = ..."; case lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test([=[${suite}]=] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([=[${suite}]=] PROPERTIES TIMEOUT 900)\n")
  endif()
endforeach()
if(EXISTS "${SUITE_PROPERTIES}")
  file(READ "${SUITE_PROPERTIES}" extra)
  string(APPEND content "${extra}")
endif()
file(WRITE "${CTEST_FILE}" "${content}")
