# What a Windows build needs beyond the Linux one.

# simdjson compiled in from its one-file form: there is no package of it for MinGW here.
set(QRX_SIMDJSON_DIR "${CMAKE_SOURCE_DIR}/../shared/win32/simdjson" CACHE PATH
    "Folder with simdjson.h and simdjson.cpp (a single-header simdjson release)")
if(NOT TARGET simdjson::simdjson)
  find_package(simdjson QUIET)
endif()
if(NOT TARGET simdjson::simdjson)
  if(NOT EXISTS "${QRX_SIMDJSON_DIR}/simdjson.cpp")
    message(FATAL_ERROR "simdjson: set QRX_SIMDJSON_DIR to a folder with simdjson.h and simdjson.cpp")
  endif()
  add_library(qrx_simdjson STATIC "${QRX_SIMDJSON_DIR}/simdjson.cpp")
  target_include_directories(qrx_simdjson SYSTEM PUBLIC "${QRX_SIMDJSON_DIR}")
  target_compile_features(qrx_simdjson PUBLIC cxx_std_17)
  add_library(simdjson::simdjson ALIAS qrx_simdjson)
endif()

# The program's icon resource.
enable_language(RC)

# The Win32 API as of Windows 8 (nested Jobs), Unicode everywhere.
add_compile_definitions(_WIN32_WINNT=0x0602 WINVER=0x0602 UNICODE _UNICODE)

# Test areas built for Windows: those whose tests rest on no POSIX call.
set(QRX_WINDOWS_TEST_AREAS core process runners forms)

# The build's programs run in place (the tests under Wine): the Qt and MinGW run-time libraries,
# the platform plug-ins and fonts for the offscreen platform are copied beside them.
set(_bin "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
set(_qt_libs Qt6::Core Qt6::Test)
if(QRX_WITH_WIDGETS)
  list(APPEND _qt_libs Qt6::Gui Qt6::Widgets)
endif()
set(_copy)
foreach(_lib ${_qt_libs})
  list(APPEND _copy COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${_lib}> "${_bin}")
endforeach()
if(QRX_WITH_WIDGETS)
  list(APPEND _copy COMMAND ${CMAKE_COMMAND} -E make_directory "${_bin}/platforms" "${_bin}/styles"
       "${_bin}/imageformats")
  foreach(_plugin QOffscreenIntegrationPlugin QWindowsIntegrationPlugin)
    list(APPEND _copy COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::${_plugin}>
         "${_bin}/platforms")
  endforeach()
  list(APPEND _copy COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>
       "${_bin}/styles")
  list(APPEND _copy COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::QICOPlugin>
       "${_bin}/imageformats")
endif()
if(MINGW)
  foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${_path}" AND EXISTS "${_path}")
      list(APPEND QRX_MINGW_RUNTIME "${_path}")
      list(APPEND _copy COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_path}" "${_bin}")
    else()
      message(WARNING "MinGW run-time library ${_dll} not found")
    endif()
  endforeach()
endif()
# Qt's offscreen platform reads TrueType fonts from lib/fonts beside the program; Windows itself
# has its own fonts for the windows platform.
set(QRX_OFFSCREEN_FONTS_DIR "/usr/share/fonts/truetype/dejavu" CACHE PATH
    "TrueType fonts copied beside the program for Qt's offscreen platform (empty: none)")
if(QRX_WITH_WIDGETS AND QRX_OFFSCREEN_FONTS_DIR AND EXISTS "${QRX_OFFSCREEN_FONTS_DIR}")
  file(GLOB QRX_OFFSCREEN_FONTS "${QRX_OFFSCREEN_FONTS_DIR}/DejaVuSans.ttf"
       "${QRX_OFFSCREEN_FONTS_DIR}/DejaVuSans-Bold.ttf")
  list(APPEND _copy COMMAND ${CMAKE_COMMAND} -E make_directory "${_bin}/lib/fonts"
       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QRX_OFFSCREEN_FONTS} "${_bin}/lib/fonts")
endif()
add_custom_target(qrx_windows_runtime ALL ${_copy} VERBATIM)

# Cross-built tests run under Wine, in a prefix of the build's own.
if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/wine-run.sh")
endif()
