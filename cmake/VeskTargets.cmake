# How libraries and programs are declared.

# A library's headers are included by its folder's name ("Recording/AudioRecorder.h",
# "companion/ListQuery.h"), and a library exports only its own folder: its include root is a
# folder in the build tree that holds a single link, named <name>, to the library's sources.
function(vesk_include_root target name)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# One of the three shipped programs: built into bin/ and installed side by side into one
# folder, where the application finds the other two.
set(VESK_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin)
set(VESK_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/vesk)
function(vesk_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VESK_PROGRAM_DIR})
  install(TARGETS ${target} RUNTIME DESTINATION ${VESK_INSTALL_DIR})
endfunction()

# Precompiled headers shared by many targets: <name> is a tiny program that compiles them once
# with the given usage requirements; each user reuses its result. A program, so that its
# position-independence flags match the test programs that use it. A user whose compile
# flags differ does not compile (clang refuses precompiled headers made with other options).
function(vesk_shared_pch name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS;LIBRARIES")
  set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Builds the precompiled headers of ${name}.\nint main() { return 0; }\n")
  add_executable(${name} ${source})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  target_precompile_headers(${name} PRIVATE ${arg_HEADERS})
endfunction()

# What most Qt code includes, precompiled by each Qt-heavy library for itself (their compile
# flags differ too much to share one).
set(VESK_QT_PCH_HEADERS
  <filesystem> <functional> <memory> <optional> <string> <vector>
  <QCoreApplication> <QDateTime> <QHash> <QList> <QObject> <QPointer> <QString> <QStringList>
  <QTimer> <QUrl> <QVariant>)
