# Test programs. Every test is registered through vesk_gtest() (GoogleTest) or vesk_qtest()
# (Qt Test); both build the program into its folder's build directory, never beside the
# shipped programs in bin/.
#
#   vesk_gtest(<target> SOURCES … [LIBRARIES …] [PREFIX <test name prefix>] [options])
#   vesk_qtest(<target> [NAME <test name>] SOURCES … [LIBRARIES …] [options])
#
# Options of both:
#   PULSE            the tests run against the tests' private PulseAudio server (the CTest
#                    fixture "PulseAudioServer" from testing/) and one at a time, since they
#                    share its sinks
#   XVFB             (Qt tests) the program runs on an X display of its own, a private Xvfb
#                    that testing/with-xvfb.sh starts and stops around it, on Qt's xcb platform
#   ACCESSIBILITY    (Qt tests, with XVFB) and in a private D-Bus session with the accessibility
#                    bus (testing/with-accessibility-bus.sh), so that Qt builds and exports its
#                    accessibility tree as for a screen reader
#   TIMEOUT <s>      seconds before CTest stops the program (Qt tests: 120 unless given); a
#                    build with the sanitizers runs several times slower and gives three times it
#   ENVIRONMENT …    NAME=value variables CTest runs the program with: the paths of the programs,
#                    scripts and data it uses, read with testing/TestEnvironment.h. Paths never go
#                    in as compile definitions, which would tie every compile to the checkout's
#                    folder and defeat the compiler cache in a fresh clone. A program given as
#                    $<TARGET_FILE:name> is built before the test program.
include(GoogleTest)

if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(VESK_TEST_TIMEOUT_FACTOR 3)
else()
  set(VESK_TEST_TIMEOUT_FACTOR 1)
endif()

# The tests' private PulseAudio server (started and stopped by testing/pulse-test-server.sh).
set(VESK_PULSE_TEST_DIR ${CMAKE_BINARY_DIR}/pulse-test)
# Besides the server's address, a test gets its folder (VESK_PULSE_TEST_DIR) and the script that
# starts and stops such a server (VESK_PULSE_TEST_SERVER).
set(VESK_PULSE_TEST_ENVIRONMENT
  "PULSE_SERVER=unix:${VESK_PULSE_TEST_DIR}/run/pulse/native"
  "VESK_PULSE_TEST_DIR=${VESK_PULSE_TEST_DIR}"
  "VESK_PULSE_TEST_SERVER=${PROJECT_SOURCE_DIR}/testing/pulse-test-server.sh")

# No test reaches the desktop's session bus: one that needs a bus starts its own and points the
# variable at it; the others find none, as on a machine without a desktop session. (Without an
# address, libdbus forks a helper to launch a bus, which deadlocks a program built with
# AddressSanitizer: the child allocates before it execs.)
set(VESK_TEST_BASE_ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vesk-test-bus")

# Every Qt Test program's command line would otherwise carry the absolute paths of its source
# and build folders (for QFINDTESTDATA, which no test uses), so that no compile in a fresh
# checkout could reuse the compiler cache of another.
set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_TESTLIB_LIB)

# Test programs are compiled to build fast rather than to run fast: without optimisation and with
# line tables only (a backtrace still names file and line). The code under test keeps the
# build's own flags, so what the tests run is what ships; only the test programs' own sources
# and the precompiled headers they share take these.
add_library(vesk_test_compile_options INTERFACE)
target_compile_options(vesk_test_compile_options INTERFACE -O0 -g1)

# The GoogleTest programs share one precompiled GoogleTest.
# The application's GoogleTest programs link Qt and PulseAudio, which change their compile
# flags (position-independent, _REENTRANT): they take theirs from vesk_gtest_qt_pch (app/
# sets VESK_GTEST_PCH).
set(VESK_GTEST_PCH_HEADERS <gtest/gtest.h> <filesystem> <string> <vector> <nlohmann/json.hpp>)
vesk_shared_pch(vesk_gtest_pch
  HEADERS ${VESK_GTEST_PCH_HEADERS}
  LIBRARIES GTest::gtest nlohmann_json::nlohmann_json vesk_test_compile_options)
vesk_shared_pch(vesk_gtest_qt_pch
  HEADERS ${VESK_GTEST_PCH_HEADERS}
  LIBRARIES GTest::gtest nlohmann_json::nlohmann_json Qt6::Core PkgConfig::PULSE vesk_test_compile_options)
set(VESK_GTEST_PCH vesk_gtest_pch)

# The Qt Test programs share the standard library and Qt Core precompiled. Every Qt Test program
# defines _REENTRANT, as PulseAudio's flags do for most of them, so that the one set fits them
# all. A test's moc output goes without: it is empty (the test includes its own), and loading
# precompiled headers costs more than it. Nothing heavier goes in: every test pays for loading
# the set, and one whose flags differ falls back to parsing all of it.
vesk_shared_pch(vesk_qtest_pch
  HEADERS ${VESK_QT_PCH_HEADERS} <algorithm> <chrono> <map>
  LIBRARIES Qt6::Core vesk_test_compile_options)
target_compile_definitions(vesk_qtest_pch PRIVATE _REENTRANT)

function(_vesk_test_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ENVIRONMENT")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${target} PRIVATE vesk_test_compile_options)
  string(REGEX MATCHALL "\\$<TARGET_FILE:[^>]+>" programs "${arg_ENVIRONMENT}")
  foreach(program IN LISTS programs)
    string(REGEX REPLACE "^\\$<TARGET_FILE:(.+)>$" "\\1" program "${program}")
    add_dependencies(${target} ${program})
  endforeach()
endfunction()

# Arguments that no longer exist fail the configure step rather than being dropped unseen.
function(_vesk_test_arguments_known function target)
  if(ARGN)
    message(FATAL_ERROR "${function}(${target}): unknown arguments ${ARGN} (paths go in through ENVIRONMENT)")
  endif()
endfunction()

# CTest's environment for every test that gtest_discover_tests finds in <target>: a script that
# CTest reads after the discovered tests. (The discovery's own PROPERTIES would split a list of
# variables into separate properties.)
function(_vesk_gtest_environment target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
  file(GENERATE OUTPUT ${script} CONTENT
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[${ARGN}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

function(vesk_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PULSE" "PREFIX;TIMEOUT" "SOURCES;LIBRARIES;ENVIRONMENT")
  _vesk_test_arguments_known(vesk_gtest ${target} ${arg_UNPARSED_ARGUMENTS})
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest GTest::gtest_main)
  target_precompile_headers(${target} REUSE_FROM ${VESK_GTEST_PCH})
  _vesk_test_program(${target} ENVIRONMENT ${arg_ENVIRONMENT})

  set(environment ${VESK_TEST_BASE_ENVIRONMENT} ${arg_ENVIRONMENT})
  set(properties)
  if(arg_PULSE)
    list(APPEND properties FIXTURES_REQUIRED PulseAudioServer RESOURCE_LOCK PulseAudioServer)
    list(APPEND environment ${VESK_PULSE_TEST_ENVIRONMENT})
  endif()
  if(arg_TIMEOUT)
    math(EXPR timeout "${arg_TIMEOUT} * ${VESK_TEST_TIMEOUT_FACTOR}")
    list(APPEND properties TIMEOUT ${timeout})
  endif()
  set(discovery NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60)
  if(arg_PREFIX)
    list(APPEND discovery TEST_PREFIX ${arg_PREFIX})
  endif()
  if(properties)
    list(APPEND discovery PROPERTIES ${properties})
  endif()
  gtest_discover_tests(${target} ${discovery})
  _vesk_gtest_environment(${target} ${environment})
endfunction()

function(vesk_qtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PULSE;XVFB;ACCESSIBILITY" "NAME;TIMEOUT" "SOURCES;LIBRARIES;ENVIRONMENT")
  _vesk_test_arguments_known(vesk_qtest ${target} ${arg_UNPARSED_ARGUMENTS})
  add_executable(${target} ${arg_SOURCES})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} Qt6::Test)
  target_compile_definitions(${target} PRIVATE _REENTRANT)
  target_precompile_headers(${target} REUSE_FROM vesk_qtest_pch)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
                              PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  _vesk_test_program(${target} ENVIRONMENT ${arg_ENVIRONMENT})

  set(name ${target})
  if(arg_NAME)
    set(name ${arg_NAME})
  endif()
  set(timeout 120)
  if(arg_TIMEOUT)
    set(timeout ${arg_TIMEOUT})
  endif()
  math(EXPR timeout "${timeout} * ${VESK_TEST_TIMEOUT_FACTOR}")
  if(arg_XVFB AND arg_ACCESSIBILITY)
    set(environment "QT_QPA_PLATFORM=xcb;QT_QUICK_BACKEND=software")
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/testing/with-xvfb.sh
                                  ${PROJECT_SOURCE_DIR}/testing/with-accessibility-bus.sh $<TARGET_FILE:${target}>)
  elseif(arg_XVFB)
    set(environment "QT_QPA_PLATFORM=xcb;QT_QUICK_BACKEND=software")
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/testing/with-xvfb.sh $<TARGET_FILE:${target}>)
  else()
    set(environment "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
    add_test(NAME ${name} COMMAND ${target})
  endif()
  list(APPEND environment ${VESK_TEST_BASE_ENVIRONMENT} ${arg_ENVIRONMENT})
  if(arg_PULSE)
    list(APPEND environment ${VESK_PULSE_TEST_ENVIRONMENT})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED PulseAudioServer RESOURCE_LOCK PulseAudioServer)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${timeout})
endfunction()
