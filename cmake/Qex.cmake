# Build helpers shared by every library of the tree.

# Adds every immediate sub-folder of DIR that has a CMakeLists.txt.
function(qex_add_subdirectories DIR)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/${DIR}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Removes from the list named LISTVAR every file that lies in a sub-folder of DIR
# with a CMakeLists.txt of its own: such a folder is a library of its own.
function(qex_drop_nested_libraries LISTVAR DIR)
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS "${DIR}/*/CMakeLists.txt")
  set(files ${${LISTVAR}})
  foreach(cmakelists ${nested})
    get_filename_component(nested_dir ${cmakelists} DIRECTORY)
    list(FILTER files EXCLUDE REGEX "^${nested_dir}/")
  endforeach()
  set(${LISTVAR} ${files} PARENT_SCOPE)
endfunction()

# Library folders compiled as unity builds: the files of each folder (not of its
# sub-folders, which are groups of their own) are compiled together, at most
# QEX_UNITY_LIBS_BATCH files per translation unit. A folder is listed relative to
# the source root and takes its sub-folders along; QEX_UNITY_LIBS_SKIP names
# sub-folders left out. Folders where files are being added in parallel stay out:
# two new files with one file-local name would collide when compiled together
# (README, "Build times").
function(qex_unity_library NAME SOURCES)
  if(NOT QEX_UNITY_LIBS_ON)
    return()
  endif()
  set(groups)
  foreach(src ${SOURCES})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    get_filename_component(dir ${rel} DIRECTORY)
    set(unity OFF)
    foreach(prefix ${QEX_UNITY_LIBS})
      if(dir STREQUAL prefix OR dir MATCHES "^${prefix}/")
        set(unity ON)
      endif()
    endforeach()
    foreach(prefix ${QEX_UNITY_LIBS_SKIP})
      if(dir STREQUAL prefix OR dir MATCHES "^${prefix}/")
        set(unity OFF)
      endif()
    endforeach()
    if(NOT unity OR NOT src MATCHES "\\.cpp$")
      set_source_files_properties(${src} TARGET_DIRECTORY ${NAME} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${dir}" folder)
    if(NOT DEFINED count_${folder})
      set(count_${folder} 0)
    endif()
    set(group ${folder})
    if(QEX_UNITY_LIBS_BATCH GREATER 0)
      math(EXPR part "${count_${folder}} / ${QEX_UNITY_LIBS_BATCH}")
      set(group ${folder}_${part})
    endif()
    math(EXPR count_${folder} "${count_${folder}} + 1")
    set_source_files_properties(${src} TARGET_DIRECTORY ${NAME} PROPERTIES UNITY_GROUP ${group})
    # The first file of a group opens its translation unit, with nothing before it: the
    # unity build itself checks its includes; the others go to the include check.
    if(group IN_LIST groups)
      list(APPEND unity_sources ${src})
    endif()
    list(APPEND groups ${group})
  endforeach()
  if(groups)
    set_target_properties(${NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP QEX_UNITY_SOURCES "${unity_sources}")
  endif()
endfunction()

# The include check of a unity-built library: a unity build compiles a file after the
# others of its folder, so a file that lacks an include of its own still compiles there,
# and fails in a build file by file. With QEX_INCLUDE_CHECK every such file (all but the
# first of each group) is parsed on its own as well (no code generated: cmake/syntaxonly), with the library's flags, in an
# object library NAME_include_check that the target qex_include_check gathers. Each file
# is checked once, by the first library that has it.
function(qex_include_check NAME)
  if(NOT QEX_INCLUDE_CHECK)
    return()
  endif()
  get_target_property(sources ${NAME} QEX_UNITY_SOURCES)
  if(NOT sources)
    return()
  endif()
  get_property(checked GLOBAL PROPERTY QEX_INCLUDE_CHECKED)
  if(checked)
    list(REMOVE_ITEM sources ${checked})
  endif()
  if(NOT sources)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY QEX_INCLUDE_CHECKED ${sources})
  if(NOT TARGET qex_include_check)
    add_custom_target(qex_include_check ALL)
  endif()
  set(check ${NAME}_include_check)
  add_library(${check} OBJECT ${sources})
  set_target_properties(${check} PROPERTIES UNITY_BUILD OFF
    CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/syntaxonly)
  # The library's own flags and those it takes from the libraries it links.
  target_link_libraries(${check} PRIVATE ${NAME})
  target_include_directories(${check} PRIVATE $<TARGET_PROPERTY:${NAME},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${check} PRIVATE $<TARGET_PROPERTY:${NAME},COMPILE_DEFINITIONS>)
  target_compile_options(${check} PRIVATE $<TARGET_PROPERTY:${NAME},COMPILE_OPTIONS>)
  add_dependencies(qex_include_check ${check})
endfunction()

# qex_add_library(NAME SOURCE_DIRS dir... [PUBLIC_INCLUDE dir...] [LINK lib...])
# Collects every .cpp/.c below the given folders, leaving out tests/ folders and
# sub-folders that are libraries of their own, into one static library.
function(qex_add_library NAME)
  cmake_parse_arguments(ARG "" "" "SOURCE_DIRS;PUBLIC_INCLUDE;LINK" ${ARGN})
  set(sources)
  foreach(dir ${ARG_SOURCE_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
    qex_drop_nested_libraries(found ${dir})
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/tests/")
  list(SORT sources)
  if(NOT sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${NAME}_empty.cpp)
    file(WRITE ${stub} "// empty library\n")
    list(APPEND sources ${stub})
  endif()
  add_library(${NAME} STATIC ${sources})
  qex_unity_library(${NAME} "${sources}")
  target_include_directories(${NAME} PUBLIC ${ARG_PUBLIC_INCLUDE} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${NAME} PUBLIC ${ARG_LINK} Threads::Threads ${CMAKE_DL_LIBS})
  qex_include_check(${NAME})
endfunction()

# Headers every test file parses: GoogleTest, GoogleMock and the standard headers
# the tests use most. With QEX_TEST_PCH they are precompiled once, in qex_test_pch,
# and every test executable reuses that header (the flags of the tree are the same
# everywhere). Off by default: with GCC 12 the header is over 100 MB and loading it
# per file costs more than the parsing it saves (README, "Build times").
set(QEX_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h>
  <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <functional> <limits>
  <map> <memory> <mutex> <random> <set> <string> <thread> <utility> <vector>)

function(qex_test_pch_target)
  if(TARGET qex_test_pch)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/qex_test_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Holds the precompiled header shared by the test executables.\n")
  endif()
  add_library(qex_test_pch OBJECT ${source})
  # The lowest library brings the definitions every test sees (the input stand-in's
  # SDL flags among them): a header precompiled with other definitions is not used.
  target_link_libraries(qex_test_pch PRIVATE platform_input GTest::gtest GTest::gmock)
  target_precompile_headers(qex_test_pch PRIVATE ${QEX_TEST_PCH_HEADERS})
endfunction()

# How a test executable's own files are compiled.
function(qex_test_compile_options EXE)
  if(QEX_UNITY_TESTS)
    # One translation unit per test folder: GoogleTest is parsed and its templates
    # are compiled once per executable instead of once per file. The files share
    # one scope, so file-local names must differ between the files of a folder
    # (README, "Build times").
    set_target_properties(${EXE} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${QEX_UNITY_TESTS_BATCH})
    # GCC warns of a class whose base lies in an anonymous namespace when the class
    # is defined in an included file: in a unity build every test file is one.
    target_compile_options(${EXE} PRIVATE -Wno-subobject-linkage)
  endif()
  if(QEX_SANITIZE)
    # The sanitized build's test code (the libraries it tests keep -O1): GoogleTest's
    # expanded assertions compile a third faster at -O0 than at -Og, and the tests run
    # as fast, their time being the instrumented libraries'.
    if(QEX_TEST_OPTIMIZE_SANITIZED)
      target_compile_options(${EXE} PRIVATE ${QEX_TEST_OPTIMIZE_SANITIZED})
    endif()
  elseif(QEX_TEST_OPTIMIZE)
    # The test code's own optimization in optimized builds (the libraries it tests keep
    # theirs): GoogleTest's templates cost half as much to compile at -Og as at -O2, and
    # a quarter less than at -O1.
    target_compile_options(${EXE} PRIVATE $<$<NOT:$<CONFIG:Debug>>:${QEX_TEST_OPTIMIZE}>)
  endif()
endfunction()

# qex_add_tests(LIB ROOT) : every folder named tests/ below ROOT (outside sub-folders
# that are libraries of their own) becomes one GoogleTest executable
# <LIB>_<module>_tests linked against LIB.
function(qex_add_tests LIB ROOT)
  if(NOT QEX_BUILD_TESTS)
    return()
  endif()
  if(QEX_TEST_PCH)
    qex_test_pch_target()
  endif()
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS "${ROOT}/*/*/tests/*.cpp" "${ROOT}/*/tests/*.cpp" "${ROOT}/tests/*.cpp")
  qex_drop_nested_libraries(test_sources ${ROOT})
  set(dirs)
  foreach(src ${test_sources})
    get_filename_component(d ${src} DIRECTORY)
    list(APPEND dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(d ${dirs})
    file(RELATIVE_PATH rel ${ROOT} ${d})
    string(REPLACE "/tests" "" rel "${rel}")
    string(REPLACE "tests" "" rel "${rel}")
    string(REPLACE "/" "_" rel "${rel}")
    if(rel STREQUAL "")
      set(exe ${LIB}_tests)
    else()
      set(exe ${LIB}_${rel}_tests)
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS "${d}/*.cpp")
    add_executable(${exe} ${srcs})
    target_link_libraries(${exe} PRIVATE ${LIB} GTest::gtest GTest::gmock)
    qex_test_compile_options(${exe})
    if(QEX_TEST_PCH)
      target_precompile_headers(${exe} REUSE_FROM qex_test_pch)
    endif()
    if(EXISTS ${d}/main.cpp)
      # the folder brings its own main
    else()
      target_link_libraries(${exe} PRIVATE GTest::gtest_main)
    endif()
    qex_add_gtest(${exe})
  endforeach()
endfunction()

# The ctest entries of the GoogleTest program EXE (cmake/QexTestEntries.cmake): the whole
# program as one entry named EXE, so that a sanitized program starts once, not once per
# case; cases of *DeathTest suites keep a process each. After each link the program lists
# its cases (cmake/QexTestList.cmake), which lets scripts/test -R pick cases by name.
# CASE_TIMEOUT (seconds, 120 by default) bounds each case (tools/testing/watchdog.cpp, which
# every test program links); TIMEOUT (1,800 by default) the whole program.
function(qex_add_gtest EXE)
  cmake_parse_arguments(ARG "" "TIMEOUT;CASE_TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 1800)
  endif()
  if(NOT ARG_CASE_TIMEOUT)
    set(ARG_CASE_TIMEOUT 120)
  endif()
  if(NOT TARGET qex_test_watchdog)
    add_library(qex_test_watchdog OBJECT ${PROJECT_SOURCE_DIR}/tools/testing/watchdog.cpp)
    target_link_libraries(qex_test_watchdog PRIVATE GTest::gtest)
  endif()
  target_link_libraries(${EXE} PRIVATE qex_test_watchdog)
  set(cases_file ${CMAKE_CURRENT_BINARY_DIR}/${EXE}_cases.cmake)
  add_custom_command(TARGET ${EXE} POST_BUILD
    BYPRODUCTS ${cases_file}
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${EXE}> -D CASES_FILE=${cases_file}
            -D WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/QexTestList.cmake
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${EXE}_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"if(EXISTS \"${cases_file}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/QexTestEntries.cmake\")
  include(\"${cases_file}\")
  qex_test_entries(\"${EXE}\" \"$<TARGET_FILE:${EXE}>\" \"${CMAKE_CURRENT_BINARY_DIR}\" ${ARG_TIMEOUT} ${ARG_CASE_TIMEOUT} \"\${qex_cases}\")
else()
  add_test(${EXE}_NOT_BUILT ${EXE}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# qex_add_long_test(NAME EXE FILTER) : the long form of the property or stress tests FILTER (a
# --gtest_filter pattern) of the test program EXE, which read QEX_LONG_TESTS to run more rounds.
# It carries the ctest label "long", which scripts/test and CI leave out unless asked for.
function(qex_add_long_test NAME EXE FILTER)
  if(NOT QEX_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${NAME} COMMAND ${EXE} --gtest_filter=${FILTER})
  # A long form may keep one case busy for minutes: its case watchdog gets the entry's limit.
  set_tests_properties(${NAME} PROPERTIES LABELS long ENVIRONMENT "QEX_LONG_TESTS=1;QEX_TEST_CASE_TIMEOUT=3600"
                                         TIMEOUT 3600)
endfunction()

# Compiles and links TARGET without the sanitizers of a sanitized build: copies of libraries
# and tests that valgrind runs, which cannot run instrumented code.
function(qex_without_sanitizers TARGET)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${TARGET} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "^-fsanitize|^-fno-sanitize")
      set_target_properties(${TARGET} PROPERTIES ${property} "${options}")
    endif()
  endforeach()
endfunction()
