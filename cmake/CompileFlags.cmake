# Shared compile settings for every target of the project.
add_library(qrx_flags INTERFACE)
# One include root: project headers are named with their layer ("core/UConfigInfo.h").
target_include_directories(qrx_flags INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(qrx_flags INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(qrx_flags INTERFACE
  QT_NO_KEYWORDS
  QT_USE_QSTRINGBUILDER)

if(QRX_SANITIZE STREQUAL "address")
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
elseif(QRX_SANITIZE STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT QRX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown QRX_SANITIZE value '${QRX_SANITIZE}'")
endif()
if(QRX_FUZZ)
  # Coverage instrumentation for the libraries; the fuzz executables add the fuzzer runtime.
  list(APPEND _san -fsanitize=fuzzer-no-link)
endif()
if(DEFINED _san)
  target_compile_options(qrx_flags INTERFACE ${_san})
  target_link_options(qrx_flags INTERFACE ${_san})
endif()

# qrx_add_test(NAME name SOURCES ... LIBS ...): a QtTest executable registered with CTest.
# Window tests run on the offscreen platform; every test gets the build's bin folder.
function(qrx_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE qrx_flags Qt6::Test ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(WIN32)
    # QtTest on Windows logs to the debugger: the results go to a file the test runner shows. The
    # tests find the bin folder as their own.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} -o ${T_NAME}.txt,txt)
    set(_env "QT_QPA_PLATFORM=offscreen")
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set(_env "QT_QPA_PLATFORM=offscreen;QRX_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "${_env}")
endfunction()
