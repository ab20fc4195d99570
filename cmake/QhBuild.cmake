# Build helpers shared by every component.
#
#   qh_library(qh-paths SOURCES src/a.cpp ... DEPS qh-base PRIVATE_DEPS fmt::fmt)
#     A static library with include/ as its public include directory.
#   qh_header_library(qh-base DEPS ...)
#     An interface (header-only) library with include/ public.
#   qh_test(qh-paths-test SOURCES tests/a_test.cpp DEPS qh-paths [LABELS slow] [TSAN])
#     A GoogleTest executable registered with CTest, one CTest entry per test case.
#     TSAN marks it as part of the ThreadSanitizer run (label "tsan").

set(QH_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 at -O2 flags Asio's coroutine frames, whose operator new and delete are a
  # matching recycling pair, as mismatched; the warning is a known false positive there.
  list(APPEND QH_WARNINGS -Wno-mismatched-new-delete)
endif()
if(QH_WERROR)
  list(APPEND QH_WARNINGS -Werror)
endif()

if(QH_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QH_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QH_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QH_SANITIZE must be empty, 'address' or 'thread'")
endif()

function(qh_target_defaults target)
  target_compile_options(${target} PRIVATE ${QH_WARNINGS})
endfunction()

function(qh_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  qh_target_defaults(${name})
endfunction()

function(qh_header_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} INTERFACE ${A_DEPS})
endfunction()

function(qh_test name)
  if(NOT QH_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "TSAN" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(QH_SANITIZE STREQUAL "thread" AND NOT A_TSAN)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  qh_target_defaults(${name})
  set(_labels ${A_LABELS})
  if(A_TSAN)
    list(APPEND _labels tsan)
  endif()
  # gtest_discover_tests passes PROPERTIES on as a flat list, which would split a list of
  # labels: give each test one label joined with commas (ctest -L matches by regex).
  string(JOIN "," _labels ${_labels})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # Each test is named after its program ("qh-game-env_test.Suite.Case"), so
  # that "ctest -R qh-game" runs the component's tests.
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${_labels}" TIMEOUT ${A_TIMEOUT})
  add_dependencies(qh-all-tests ${name})
endfunction()

if(NOT TARGET qh-all-tests)
  add_custom_target(qh-all-tests)
endif()

# qh_component(qh-foo
#   DEPS <public link deps>  PRIVATE_DEPS <private link deps>
#   TEST_DEPS <extra deps of the tests>  TSAN_TESTS <test file stems run under TSan>)
#
# One component = one directory: include/ public headers, src/*.cpp the static
# library (header-only when src/ is empty), tests/*_test.cpp one GoogleTest
# executable per file, named <component>-<stem>, labelled with the component.
function(qh_component name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TSAN_TESTS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(_srcs)
    qh_library(${name} SOURCES ${_srcs} DEPS ${A_DEPS} PRIVATE_DEPS ${A_PRIVATE_DEPS})
  else()
    qh_header_library(${name} DEPS ${A_DEPS})
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(_t IN LISTS _tests)
    get_filename_component(_stem ${_t} NAME_WE)
    set(_tsan)
    if(_stem IN_LIST A_TSAN_TESTS)
      set(_tsan TSAN)
    endif()
    qh_test(${name}-${_stem} SOURCES ${_t} DEPS ${name} ${A_TEST_DEPS} LABELS ${name} ${_tsan})
  endforeach()
endfunction()
