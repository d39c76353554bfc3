# Run after a test program is linked (cmake -P): writes the program's test cases, as
# "Suite.Case" names, into CASES_FILE for QexTestEntries.cmake.
#   -D PROGRAM=<test program> -D CASES_FILE=<file to write> -D WORKING_DIR=<folder>
execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  TIMEOUT 120
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE "${CASES_FILE}")
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${output}\n${errors}")
endif()

# Suite lines end with '.', case lines are indented; comments ("  # GetParam() = ...") go.
string(REGEX REPLACE "  #[^\n]*" "" output "${output}")
string(REPLACE ";" "" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(cases)
set(suite)
foreach(line IN LISTS lines)
  if(line MATCHES "^  +([^ ].*)$")
    list(APPEND cases "${suite}${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([^ ].*\\.)$")
    set(suite "${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE "${CASES_FILE}.new" "set(qex_cases [==[${cases}]==])\n")
file(RENAME "${CASES_FILE}.new" "${CASES_FILE}")
