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
#   TIMEOUT <s>      seconds before CTest stops the program (Qt tests: 120 unless given)
#   DEFINITIONS …    compile definitions, such as the path of a program the tests start
#   DEPENDS …        targets built before the tests, such as that program
include(GoogleTest)

# The tests' private PulseAudio server (started and stopped by testing/pulse-test-server.sh).
set(VESK_PULSE_TEST_DIR ${CMAKE_BINARY_DIR}/pulse-test)
set(VESK_PULSE_TEST_ENVIRONMENT "PULSE_SERVER=unix:${VESK_PULSE_TEST_DIR}/run/pulse/native")

# Every Qt Test program's command line would otherwise carry the absolute paths of its source
# and build folders (for QFINDTESTDATA, which no test uses), so that no compile in a fresh
# checkout could reuse the compiler cache of another.
set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_TESTLIB_LIB)

# The GoogleTest programs share one precompiled GoogleTest. A Qt Test program is two small
# translation units (the test and its moc output), too few to earn a precompiled header of
# its own.
# The application's GoogleTest programs link Qt and PulseAudio, which change their compile
# flags (position-independent, _REENTRANT): they take theirs from vesk_gtest_qt_pch (app/
# sets VESK_GTEST_PCH).
set(VESK_GTEST_PCH_HEADERS <gtest/gtest.h> <filesystem> <string> <vector> <nlohmann/json.hpp>)
vesk_shared_pch(vesk_gtest_pch
  HEADERS ${VESK_GTEST_PCH_HEADERS}
  LIBRARIES GTest::gtest nlohmann_json::nlohmann_json)
vesk_shared_pch(vesk_gtest_qt_pch
  HEADERS ${VESK_GTEST_PCH_HEADERS}
  LIBRARIES GTest::gtest nlohmann_json::nlohmann_json Qt6::Core PkgConfig::PULSE)
set(VESK_GTEST_PCH vesk_gtest_pch)

function(_vesk_test_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEFINITIONS;DEPENDS")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(arg_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()
endfunction()

function(vesk_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PULSE" "PREFIX;TIMEOUT" "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS")
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest GTest::gtest_main)
  target_precompile_headers(${target} REUSE_FROM ${VESK_GTEST_PCH})
  _vesk_test_program(${target} DEFINITIONS ${arg_DEFINITIONS} DEPENDS ${arg_DEPENDS})

  set(properties)
  if(arg_PULSE)
    list(APPEND properties FIXTURES_REQUIRED PulseAudioServer RESOURCE_LOCK PulseAudioServer
                           ENVIRONMENT "${VESK_PULSE_TEST_ENVIRONMENT}")
  endif()
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  set(discovery NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60)
  if(arg_PREFIX)
    list(APPEND discovery TEST_PREFIX ${arg_PREFIX})
  endif()
  if(properties)
    list(APPEND discovery PROPERTIES ${properties})
  endif()
  gtest_discover_tests(${target} ${discovery})
endfunction()

function(vesk_qtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PULSE;XVFB;ACCESSIBILITY" "NAME;TIMEOUT" "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS")
  add_executable(${target} ${arg_SOURCES})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} Qt6::Test)
  _vesk_test_program(${target} DEFINITIONS ${arg_DEFINITIONS} DEPENDS ${arg_DEPENDS})

  set(name ${target})
  if(arg_NAME)
    set(name ${arg_NAME})
  endif()
  set(timeout 120)
  if(arg_TIMEOUT)
    set(timeout ${arg_TIMEOUT})
  endif()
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
  if(arg_PULSE)
    list(APPEND environment "${VESK_PULSE_TEST_ENVIRONMENT}")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED PulseAudioServer RESOURCE_LOCK PulseAudioServer)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${timeout})
endfunction()
