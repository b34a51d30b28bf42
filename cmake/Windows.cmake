# The Windows program (MinGW-w64 cross build, ./build.sh windows):
#
#   kestrow.exe  the windowed program (GUI subsystem: no console window opens
#                beside the main menu); given a command it runs it too,
#                writing into the console it was started from
#   kestrow.com  the same program for the console: cmd.exe and PowerShell
#                take it for "kestrow" (.COM comes before .EXE in PATHEXT),
#                wait for it and get its exit code; it runs the commands
#                itself and starts kestrow.exe for the main menu
#
# Both carry the icon, the version and the application manifest. The DLLs
# they load are copied beside them (and beside the tests), and the install
# rules lay out the portable program folder ./build.sh windows-package packs.

string(REPLACE "." "," KESTROW_VERSION_COMMAS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0")
set(KESTROW_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0")
set(KESTROW_ICON ${CMAKE_SOURCE_DIR}/data/windows/kestrow.ico)
set(KESTROW_MANIFEST ${CMAKE_BINARY_DIR}/generated/kestrow.manifest)
configure_file(data/windows/kestrow.manifest ${KESTROW_MANIFEST} @ONLY)

# The resource script of one of the two programs.
function(kestrow_windows_resources target file_name description)
  set(KESTROW_FILE_NAME ${file_name})
  set(KESTROW_DESCRIPTION ${description})
  set(rc ${CMAKE_BINARY_DIR}/generated/${file_name}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/data/windows/kestrow.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${KESTROW_ICON} ${KESTROW_MANIFEST})
endfunction()

set_target_properties(kestrow PROPERTIES WIN32_EXECUTABLE ON)
kestrow_windows_resources(kestrow kestrow.exe "Kestrow")

# The console program runs the commands without Qt (its command line is the
# core's) and starts kestrow.exe for the windows: no Qt library loads.
add_executable(kestrow_console src/app/console_main.cpp)
target_link_libraries(kestrow_console PRIVATE kestrow_cli)
set_target_properties(kestrow_console PROPERTIES
  OUTPUT_NAME kestrow SUFFIX .com RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
kestrow_windows_resources(kestrow_console kestrow.com "Kestrow (command line)")
add_dependencies(kestrow_console kestrow_program_folder)

# ---------------------------------------------------------------------------
# DLLs: the GCC runtimes of the -posix compilers and winpthread, zlib (found
# where the compiler finds its libraries), the cross-built libarchive (in the
# bin folder beside the lib folder of its import library), Qt's libraries,
# its platform plugins in platforms/ and its Chinese translation in
# translations/ (where gui_main looks first). Qt6Test.dll and the offscreen
# platform are the tests' alone: the package leaves them out.
# ---------------------------------------------------------------------------
set(KESTROW_RUNTIME_DLLS)
foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE ${found} OR NOT EXISTS ${found})
    message(FATAL_ERROR "Windows runtime DLL not found: ${name}")
  endif()
  list(APPEND KESTROW_RUNTIME_DLLS ${found})
endforeach()
get_filename_component(libarchive_libdir ${LibArchive_LIBRARY} DIRECTORY)
list(APPEND KESTROW_RUNTIME_DLLS ${libarchive_libdir}/../bin/libarchive.dll)
foreach(qt Core Gui Widgets)
  list(APPEND KESTROW_RUNTIME_DLLS $<TARGET_FILE:Qt6::${qt}>)
endforeach()
set(KESTROW_QT_TRANSLATION ${QT6_INSTALL_PREFIX}/translations/qtbase_zh_CN.qm)
if(NOT EXISTS ${KESTROW_QT_TRANSLATION})
  message(FATAL_ERROR "Qt's Chinese translation not found: ${KESTROW_QT_TRANSLATION}")
endif()

set(copies)
macro(kestrow_copy_beside from to)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${to}
    COMMAND ${CMAKE_COMMAND} -E copy ${from} ${CMAKE_BINARY_DIR}/${to}
    DEPENDS ${from} VERBATIM)
  list(APPEND copies ${CMAKE_BINARY_DIR}/${to})
endmacro()
foreach(dll IN LISTS KESTROW_RUNTIME_DLLS)
  if(dll MATCHES "^\\$<TARGET_FILE:Qt6::(.*)>$")
    kestrow_copy_beside(${dll} Qt6${CMAKE_MATCH_1}.dll)
  else()
    get_filename_component(name ${dll} NAME)
    kestrow_copy_beside(${dll} ${name})
  endif()
endforeach()
kestrow_copy_beside($<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> platforms/qwindows.dll)
kestrow_copy_beside(${KESTROW_QT_TRANSLATION} translations/qtbase_zh_CN.qm)
if(KESTROW_BUILD_TESTS)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  kestrow_copy_beside($<TARGET_FILE:Qt6::Test> Qt6Test.dll)
  kestrow_copy_beside($<TARGET_FILE:Qt6::QOffscreenIntegrationPlugin> platforms/qoffscreen.dll)
endif()
add_custom_target(kestrow_windows_runtime ALL DEPENDS ${copies})
add_dependencies(kestrow kestrow_windows_runtime)
add_dependencies(kestrow_console kestrow_windows_runtime)
# The data tool runs under Wine while the build lays out the program folder.
add_dependencies(kestrow_datatool kestrow_windows_runtime)

# ---------------------------------------------------------------------------
# The portable program folder (cmake --install build-windows --prefix DIR):
# the two programs and their DLLs at the top, platforms/, translations/, and
# the program folder's bin/, skin/ and 游戏补丁/ (cmake/ProgramFolder.cmake).
# No test program, no offscreen platform.
# ---------------------------------------------------------------------------
install(TARGETS kestrow kestrow_console RUNTIME DESTINATION .)
foreach(dll IN LISTS KESTROW_RUNTIME_DLLS)
  install(FILES ${dll} DESTINATION .)
endforeach()
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES ${KESTROW_QT_TRANSLATION} DESTINATION translations)
