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
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${_labels}" TIMEOUT ${A_TIMEOUT})
  add_dependencies(qh-all-tests ${name})
endfunction()

if(NOT TARGET qh-all-tests)
  add_custom_target(qh-all-tests)
endif()
