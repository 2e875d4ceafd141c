# The meeting recorder: start and stop, the watchdog, mixing the two captures into the
# recording file. Included from this folder's CMakeLists.txt.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core DBus Test)

add_library(vesk_recorder STATIC
  AudioLevel.cpp AudioLevel.h
  AudioRecorder.cpp AudioRecorder.h
  MeetingFile.cpp MeetingFile.h
  RecorderPlatform.h
  RecordingMixer.cpp RecordingMixer.h
  ScreenSaverInhibitor.cpp ScreenSaverInhibitor.h
  SystemRecorderPlatform.cpp SystemRecorderPlatform.h
)
set_target_properties(vesk_recorder PROPERTIES AUTOMOC ON)
target_link_libraries(vesk_recorder PUBLIC vesk_recording vesk_media vesk_store Qt6::Core Qt6::DBus)

# Mixing numbers, levels, file names and the free-space rule, with fake captures and files.
add_executable(vesk_recorder_tests RecordingMixer_test.cpp MeetingFile_test.cpp)
target_link_libraries(vesk_recorder_tests PRIVATE vesk_recorder vesk_audio_test_support vesk_test_support
                      GTest::gtest GTest::gtest_main)
gtest_discover_tests(vesk_recorder_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60)

# The recorder's control and lifecycle with fake captures.
add_executable(vesk_audio_recorder_tests AudioRecorder_test.cpp)
set_target_properties(vesk_audio_recorder_tests PROPERTIES AUTOMOC ON)
target_link_libraries(vesk_audio_recorder_tests PRIVATE vesk_recorder vesk_test_support Qt6::Test)
add_test(NAME AudioRecorder COMMAND vesk_audio_recorder_tests)
set_tests_properties(AudioRecorder PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)

# The display held awake through a screen saver on a private D-Bus.
add_executable(vesk_screen_saver_tests ScreenSaverInhibitor_test.cpp)
set_target_properties(vesk_screen_saver_tests PROPERTIES AUTOMOC ON)
target_link_libraries(vesk_screen_saver_tests PRIVATE vesk_recorder vesk_qt_test_support Qt6::Test)
add_test(NAME ScreenSaverInhibitor COMMAND vesk_screen_saver_tests)
set_tests_properties(ScreenSaverInhibitor PROPERTIES TIMEOUT 60)

# A meeting recorded on the tests' PulseAudio server, decoded and listed by `vesk list`.
add_executable(vesk_audio_recorder_live_tests AudioRecorderLive_test.cpp)
set_target_properties(vesk_audio_recorder_live_tests PROPERTIES AUTOMOC ON)
target_link_libraries(vesk_audio_recorder_live_tests PRIVATE vesk_recorder vesk_files vesk_pulse_test_support
                      vesk_audio_test_support vesk_test_support vesk_qt_test_support Qt6::Test)
target_compile_definitions(vesk_audio_recorder_live_tests PRIVATE VESK_CLI_PATH="$<TARGET_FILE:vesk-cli>")
add_dependencies(vesk_audio_recorder_live_tests vesk-cli)
add_test(NAME AudioRecorderLive COMMAND vesk_audio_recorder_live_tests)
set_tests_properties(AudioRecorderLive PROPERTIES
  FIXTURES_REQUIRED PulseAudioServer RESOURCE_LOCK PulseAudioServer TIMEOUT 120
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${VESK_PULSE_TEST_ENVIRONMENT}")

# A process that records until it is ended from outside, and the test that kills it.
add_executable(vesk_recorder_probe testing/RecorderProbe.cpp)
target_link_libraries(vesk_recorder_probe PRIVATE vesk_recorder)
add_executable(vesk_audio_recorder_kill_tests AudioRecorderKill_test.cpp)
set_target_properties(vesk_audio_recorder_kill_tests PROPERTIES AUTOMOC ON)
target_link_libraries(vesk_audio_recorder_kill_tests PRIVATE vesk_pulse_test_support vesk_audio_test_support
                      vesk_test_support Qt6::Test)
target_compile_definitions(vesk_audio_recorder_kill_tests PRIVATE RECORDER_PROBE_PATH="$<TARGET_FILE:vesk_recorder_probe>")
add_dependencies(vesk_audio_recorder_kill_tests vesk_recorder_probe)
add_test(NAME AudioRecorderKill COMMAND vesk_audio_recorder_kill_tests)
set_tests_properties(AudioRecorderKill PROPERTIES
  FIXTURES_REQUIRED PulseAudioServer RESOURCE_LOCK PulseAudioServer TIMEOUT 120
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${VESK_PULSE_TEST_ENVIRONMENT}")

# The composition root recording a meeting, ended by SIGTERM; the next start adopts the file.
add_executable(vesk_app_recording_probe testing/AppRecordingProbe.cpp)
target_link_libraries(vesk_app_recording_probe PRIVATE vesk_app vesk_appplugin)
add_executable(vesk_app_recording_signals_tests AppRecordingSignals_test.cpp)
set_target_properties(vesk_app_recording_signals_tests PROPERTIES AUTOMOC ON)
target_link_libraries(vesk_app_recording_signals_tests PRIVATE vesk_app vesk_appplugin vesk_pulse_test_support
                      vesk_audio_test_support vesk_test_support vesk_qt_test_support Qt6::Test)
target_compile_definitions(vesk_app_recording_signals_tests PRIVATE
  APP_RECORDING_PROBE_PATH="$<TARGET_FILE:vesk_app_recording_probe>" VESK_CLI_PATH="$<TARGET_FILE:vesk-cli>")
add_dependencies(vesk_app_recording_signals_tests vesk_app_recording_probe vesk-cli)
add_test(NAME AppRecordingSignals COMMAND vesk_app_recording_signals_tests)
set_tests_properties(AppRecordingSignals PROPERTIES
  FIXTURES_REQUIRED PulseAudioServer RESOURCE_LOCK PulseAudioServer TIMEOUT 120
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${VESK_PULSE_TEST_ENVIRONMENT}")
