# Included by ctest when it reads a build folder's tests: the ctest entries of one test
# program (qex_add_tests, qex_add_gtest in cmake/Qex.cmake).
#
# A test program runs as one ctest entry named after it, every case in one process; cases
# of suites named *DeathTest or *FreshProcessTest (a case that must be the first of its kind
# in the process) keep a process each, as entries named "Suite.Case". With
# QEX_TEST_REGEX set in the environment (scripts/test sets it from -R), only the cases whose
# "Suite.Case" name matches it run (all of them when the program's name matches), the
# filter passed through to the program; such an entry is named "program:Suite.Case and N more"
# after the first case chosen.
function(qex_test_entries NAME PROGRAM WORKING_DIR TIMEOUT CASE_TIMEOUT CASES)
  set(regex "$ENV{QEX_TEST_REGEX}")
  set(fresh)
  set(shared)
  foreach(case IN LISTS CASES)
    if(case MATCHES "^DISABLED_|\\.DISABLED_")
      continue()
    endif()
    if(regex AND NOT NAME MATCHES "${regex}" AND NOT case MATCHES "${regex}")
      continue()
    endif()
    if(case MATCHES "^([^.]*/)?[^./]*(DeathTest|FreshProcessTest)(/[^.]*)?\\.")
      list(APPEND fresh "${case}")
    else()
      list(APPEND shared "${case}")
    endif()
  endforeach()
  set(properties WORKING_DIRECTORY "${WORKING_DIR}" ENVIRONMENT "QEX_TEST_CASE_TIMEOUT=${CASE_TIMEOUT}")
  if(shared)
    set(entry "${NAME}")
    if(regex AND NOT NAME MATCHES "${regex}")
      # The chosen cases by name. The entry is named after the first, so that ctest -R with
      # the same expression keeps it.
      string(REPLACE ";" ":" filter "${shared}")
      list(GET shared 0 first)
      list(LENGTH shared count)
      set(entry "${NAME}:${first}")
      if(count GREATER 1)
        math(EXPR more "${count} - 1")
        set(entry "${entry} and ${more} more")
      endif()
    else()
      # Every case but the ones that run alone.
      set(filter "-*DeathTest.*:*DeathTest/*:*FreshProcessTest.*:*FreshProcessTest/*")
    endif()
    add_test("${entry}" "${PROGRAM}" "--gtest_filter=${filter}")
    set_tests_properties("${entry}" PROPERTIES TIMEOUT "${TIMEOUT}" ${properties})
  endif()
  foreach(case IN LISTS fresh)
    add_test("${case}" "${PROGRAM}" "--gtest_filter=${case}")
    set_tests_properties("${case}" PROPERTIES TIMEOUT "${CASE_TIMEOUT}" ${properties})
  endforeach()
endfunction()
