# Shared settings and helpers for every target of the launcher.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# The toolkit's base library alone first, for the layers that must not pull
# in the GUI libraries (json); the full set is found after it.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS base)
add_library(launcher_wx_base INTERFACE)
target_include_directories(launcher_wx_base SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(launcher_wx_base INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(launcher_wx_base INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(launcher_wx_base INTERFACE ${wxWidgets_LIBRARIES})
find_package(wxWidgets 3.2 REQUIRED COMPONENTS html xml core base)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(TOMMATH REQUIRED IMPORTED_TARGET libtommath)

add_library(launcher_warnings INTERFACE)
target_compile_options(launcher_warnings INTERFACE -Wall -Wextra)

add_library(launcher_sanitize INTERFACE)
if(LAUNCHER_SANITIZE STREQUAL "asan")
  target_compile_options(launcher_sanitize INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(launcher_sanitize INTERFACE -fsanitize=address,undefined)
elseif(LAUNCHER_SANITIZE STREQUAL "tsan")
  target_compile_options(launcher_sanitize INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(launcher_sanitize INTERFACE -fsanitize=thread)
elseif(LAUNCHER_SANITIZE)
  message(FATAL_ERROR "LAUNCHER_SANITIZE must be empty, asan or tsan")
endif()

# wxWidgets as an interface target, so layers link it like any other library.
add_library(launcher_wx INTERFACE)
target_include_directories(launcher_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(launcher_wx INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(launcher_wx INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(launcher_wx INTERFACE ${wxWidgets_LIBRARIES})

# out := the sources the glob pattern finds, leaving out those matching the
# regular expression EXCLUDE when given; the empty source when none is left,
# so that a library with no code yet still links.
function(launcher_glob_sources out pattern)
  cmake_parse_arguments(ARG "" "EXCLUDE" "" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${pattern})
  if(ARG_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT _srcs)
    set(_srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# A library for one folder (one layer). Sources are the folder's .cpp files.
# EXCLUDE takes a regular expression of files to leave out (a program's main).
function(launcher_add_layer name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "" ${ARGN})
  launcher_glob_sources(_srcs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp EXCLUDE "${ARG_EXCLUDE}")
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE launcher_warnings PUBLIC launcher_sanitize)
endfunction()

# Every executable gets the process hooks (unless a sanitizer build) and
# exports its symbols so dladdr can name our own functions in call stacks.
function(launcher_link_executable name)
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  target_link_libraries(${name} PRIVATE launcher_warnings launcher_sanitize)
  if(LAUNCHER_PROCESS_HOOKS)
    target_link_libraries(${name} PRIVATE launcher_hooks)
  endif()
endfunction()

function(launcher_add_executable name)
  add_executable(${name} ${ARGN})
  launcher_link_executable(${name})
endfunction()

# Runtime options of the sanitizer test runs. The suppression files name system
# libraries only (GLib, GTK, fontconfig, ...), whose own threads and caches are
# not instrumented; any report with a frame of ours still fails the test.
set(_supp_dir ${PROJECT_SOURCE_DIR}/tests/sanitizer)
if(LAUNCHER_SANITIZE STREQUAL "asan")
  set(LAUNCHER_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1:strict_string_checks=1"
    "LSAN_OPTIONS=suppressions=${_supp_dir}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
elseif(LAUNCHER_SANITIZE STREQUAL "tsan")
  set(LAUNCHER_SANITIZER_ENV
    "TSAN_OPTIONS=suppressions=${_supp_dir}/tsan.supp:second_deadlock_stack=1:print_suppressions=0")
endif()

# Every test's time limit. A test that waits for something the whole machine
# shares (its loop devices, held by another suite's test meanwhile) says so
# with a line holding LAUNCHER_TEST_WAIT_MARK (tests/support/test_time_limit.h):
# ctest's limit is then LAUNCHER_TEST_WAIT_SECONDS from that line on, a
# backstop only, and the test's own limit of LAUNCHER_TEST_SECONDS starts once
# it holds what it waited for.
set(LAUNCHER_TEST_SECONDS 300)
set(LAUNCHER_TEST_WAIT_SECONDS 3600)
set(LAUNCHER_TEST_WAIT_MARK "Waiting for a machine-wide test lock")

# One test executable per *_test.cpp file in the calling folder, linked to the
# given libraries. Tests run under xvfb-run in scripts/test, so GUI tests find a display.
# Each test carries its executable's name as a label (ctest -L <name>).
function(launcher_add_tests prefix)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(_src ${_tests})
    get_filename_component(_base ${_src} NAME_WE)
    set(_name ${prefix}_${_base})
    add_executable(${_name} ${_src})
    launcher_link_executable(${_name})
    target_link_libraries(${_name} PRIVATE ${ARGN} test_support GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${_name} PRIVATE
      LAUNCHER_SOURCE_DIR="${PROJECT_SOURCE_DIR}" LAUNCHER_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${_name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${LAUNCHER_TEST_SECONDS} LABELS ${_name})
    # The wait's backstop and the sanitizer runs' environment are lists, which
    # do not survive the PROPERTIES pass-through of gtest_discover_tests; a
    # file read after the discovered tests sets them on every name they list.
    set(_properties "TIMEOUT_AFTER_MATCH \"${LAUNCHER_TEST_WAIT_SECONDS};${LAUNCHER_TEST_WAIT_MARK}\"")
    if(LAUNCHER_SANITIZER_ENV)
      string(APPEND _properties " ENVIRONMENT \"${LAUNCHER_SANITIZER_ENV}\"")
    endif()
    set(_properties_file ${CMAKE_CURRENT_BINARY_DIR}/${_name}_properties.cmake)
    file(WRITE ${_properties_file}
      "if(DEFINED ${_name}_TESTS)\n"
      "  set_tests_properties(\${${_name}_TESTS} PROPERTIES ${_properties})\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_properties_file})
  endforeach()
endfunction()

# A test executable's cases once more under a window manager: named
# "<manager>.<case>" and labelled "<target>.<manager>" (ctest -L <manager>
# runs them all). Every display the cases start, and the one the toolkit of
# an in-process case opens on, then runs that manager
# (LAUNCHER_TEST_WINDOW_MANAGER, read by the window kit).
function(launcher_add_window_manager_variant target manager)
  if(NOT TARGET ${target})
    return()
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${manager}." TEST_LIST ${target}_${manager}_TESTS
    PROPERTIES TIMEOUT 300 LABELS ${target}.${manager} ENVIRONMENT LAUNCHER_TEST_WINDOW_MANAGER=${manager})
endfunction()
