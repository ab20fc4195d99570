# Build helpers shared by every component.
#
#   qh_library(qh-paths SOURCES src/a.cpp ... DEPS qh-base PRIVATE_DEPS fmt::fmt)
#     A static library with include/ as its public include directory.
#   qh_header_library(qh-base DEPS ...)
#     An interface (header-only) library with include/ public.
#   qh_test(qh-paths-test SOURCES tests/a_test.cpp DEPS qh-paths [LABELS slow] [TSAN])
#     A GoogleTest test file registered with CTest, one CTest entry per test case.
#     TSAN marks it as part of the ThreadSanitizer run (label "tsan").
#     QH_TEST_PROGRAMS=file gives each file a program of that name; =component
#     links a folder's files with the same labels into one program (fewer, larger
#     links), and the name is then the file's object library.
#     With QH_TEST_LABELS set, only the tests carrying one of those labels are built.

set(QH_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 at -O2 flags Asio's coroutine frames, whose operator new and delete are a
  # matching recycling pair, as mismatched; the warning is a known false positive there.
  list(APPEND QH_WARNINGS -Wno-mismatched-new-delete)
endif()
if(QH_WERROR)
  list(APPEND QH_WARNINGS -Werror)
endif()

# The linker: mold when the machine has it (scripts/packages.txt lists it), else
# lld, else the compiler's own. The test programs are large (hundreds of MB with
# the sanitizers), and GNU ld takes most of a build's link time on them.
include(CheckLinkerFlag)
set(QH_LINKER "auto" CACHE STRING "Linker: auto (mold, then lld, then the default), mold, lld, bfd or default")
set(_qh_linkers ${QH_LINKER})
if(QH_LINKER STREQUAL "auto")
  set(_qh_linkers mold lld)
endif()
foreach(_ld IN LISTS _qh_linkers)
  if(_ld STREQUAL "default")
    break()
  endif()
  string(MAKE_C_IDENTIFIER "QH_HAVE_LD_${_ld}" _have)
  check_linker_flag(CXX "-fuse-ld=${_ld}" ${_have})
  if(${_have})
    add_link_options(-fuse-ld=${_ld})
    break()
  elseif(NOT QH_LINKER STREQUAL "auto")
    message(FATAL_ERROR "QH_LINKER=${QH_LINKER}: the compiler cannot link with it")
  endif()
endforeach()

if(QH_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Position-dependent programs: a position-independent one carries a relative
  # relocation for every instrumented global and type descriptor (over a quarter
  # of a test program), which every one of its thousand test processes applies
  # at start. The product itself is checked as built for release.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
elseif(QH_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QH_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QH_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Unity builds (by default in the sanitizer trees): a library's sources, and the test files of
# one test program, are compiled a batch at a time, each batch one translation
# unit, so the headers they share (Asio, the standard library, nlohmann, GoogleTest)
# are parsed and instrumented once per batch instead of once per file.
# scripts/test and scripts/run ask for them in every tree (QH_UNITY=ON); QH_UNITY=OFF
# compiles each file on its own, which shows a file that leans on another's
# includes. Files added later join their batches by themselves.
#
# A test file keeps its helpers apart from its batch's other files by writing its
# code inside `namespace QH_TEST_FILE { ... }` (inside its product namespace when
# it opens one): the name is unique per file in a unity batch, and one fixed name
# when the file is compiled alone.
if(QH_UNITY STREQUAL "auto")
  if(QH_SANITIZE STREQUAL "")
    set(QH_UNITY_ON OFF)
  else()
    set(QH_UNITY_ON ON)
  endif()
elseif(QH_UNITY)
  set(QH_UNITY_ON ON)
else()
  set(QH_UNITY_ON OFF)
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
  if(QH_UNITY_ON)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QH_UNITY_BATCH})
    # g++ 12 warns when a coroutine frame's type, which has internal linkage in
    # one source, lands in a class of another source of the same batch.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

function(qh_header_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} INTERFACE ${A_DEPS})
endfunction()

set(_qh_test_file_id QH_TEST_FILE=qh_test_file)

function(qh_test name)
  if(NOT QH_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "TSAN" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(QH_SANITIZE STREQUAL "thread" AND NOT A_TSAN)
    return()
  endif()
  if(QH_TEST_LABELS)
    set(_wanted FALSE)
    foreach(_l IN LISTS A_LABELS)
      if(_l IN_LIST QH_TEST_LABELS)
        set(_wanted TRUE)
      endif()
    endforeach()
    if(NOT _wanted)
      return()
    endif()
  endif()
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

  # A file with a main() of its own, or one that sets up the whole program
  # (a global test environment), is always a program of its own.
  # Any other file may share a unity batch, so it keeps its code in its own
  # namespace (see QH_UNITY_ON above).
  set(_own_program FALSE)
  foreach(_src IN LISTS A_SOURCES)
    file(STRINGS ${_src} _whole REGEX "^int main\\(|AddGlobalTestEnvironment")
    if(_whole)
      set(_own_program TRUE)
    endif()
  endforeach()
  if(NOT _own_program)
    foreach(_src IN LISTS A_SOURCES)
      file(STRINGS ${_src} _scoped REGEX "^namespace QH_TEST_FILE {")
      if(NOT _scoped)
        message(FATAL_ERROR "${_src}: a test file keeps its code inside "
          "`namespace QH_TEST_FILE { ... }`, so that it can share a unity batch")
      endif()
    endforeach()
  endif()

  if(QH_TEST_PROGRAMS STREQUAL "file" OR _own_program)
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_definitions(${name} PRIVATE ${_qh_test_file_id})
    qh_target_defaults(${name})
    _qh_test_register(${name} "${_labels}" ${A_TIMEOUT})
    # One target builds a component's test programs, as in a tree of one
    # program per component: `cmake --build build/demo --target qh-game-tests`.
    if(QH_TEST_PROGRAMS STREQUAL "file")
      list(GET A_LABELS 0 _component)
      if(NOT TARGET ${_component}-tests)
        add_custom_target(${_component}-tests)
      endif()
      add_dependencies(${_component}-tests ${name})
    endif()
    return()
  endif()

  # One program per folder (and label set and time limit): the file's objects
  # are a target of the file's own name, so that a folder's CMakeLists can still
  # give it definitions, libraries and dependencies by that name.
  add_library(${name} OBJECT ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE ${_qh_test_file_id})
  qh_target_defaults(${name})
  string(MAKE_C_IDENTIFIER "${_labels}_${A_TIMEOUT}" _group)
  get_property(_groups DIRECTORY PROPERTY QH_TEST_GROUPS)
  if(NOT _group IN_LIST _groups)
    set_property(DIRECTORY APPEND PROPERTY QH_TEST_GROUPS ${_group})
    set_property(DIRECTORY PROPERTY QH_TEST_GROUP_LABELS_${_group} "${_labels}")
    set_property(DIRECTORY PROPERTY QH_TEST_GROUP_TIMEOUT_${_group} ${A_TIMEOUT})
  endif()
  set_property(DIRECTORY APPEND PROPERTY QH_TEST_GROUP_FILES_${_group} ${name})
  get_property(_deferred DIRECTORY PROPERTY QH_TEST_PROGRAMS_DEFERRED)
  if(NOT _deferred)
    set_property(DIRECTORY PROPERTY QH_TEST_PROGRAMS_DEFERRED TRUE)
    cmake_language(DEFER CALL _qh_test_programs)
  endif()
endfunction()

# The folder's test programs, made once its CMakeLists has added every test file:
# <first label>-tests, or <first label>-tsan-tests for the files run under TSan.
function(_qh_test_programs)
  get_property(_groups DIRECTORY PROPERTY QH_TEST_GROUPS)
  set(_main ${CMAKE_BINARY_DIR}/qh-test-program.cpp)
  if(NOT EXISTS ${_main})
    file(WRITE ${_main} "// A test program's code is in the objects of its test files.\n")
  endif()
  foreach(_group IN LISTS _groups)
    get_property(_labels DIRECTORY PROPERTY QH_TEST_GROUP_LABELS_${_group})
    get_property(_timeout DIRECTORY PROPERTY QH_TEST_GROUP_TIMEOUT_${_group})
    get_property(_files DIRECTORY PROPERTY QH_TEST_GROUP_FILES_${_group})
    string(REPLACE "," ";" _list "${_labels}")
    list(GET _list 0 _program)
    if("tsan" IN_LIST _list)
      string(APPEND _program "-tsan")
    endif()
    string(APPEND _program "-tests")
    set(_n 2)
    set(_base ${_program})
    while(TARGET ${_program})
      set(_program ${_base}-${_n})
      math(EXPR _n "${_n} + 1")
    endwhile()
    add_executable(${_program} ${_main})
    target_link_libraries(${_program} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    if(QH_UNITY_ON)
      _qh_test_unity(${_program} ${_files})
    else()
      target_link_libraries(${_program} PRIVATE ${_files})
    endif()
    _qh_test_register(${_program} "${_labels}" ${_timeout})
  endforeach()
endfunction()

# _qh_test_unity(PROGRAM FILE-TARGETS...): the program's files that were given
# the same libraries, include folders, definitions, options and dependencies are
# compiled together in one object library of unity batches, which the program
# links in their place. Each file's own target stays, out of the default build,
# for building that file alone.
function(_qh_test_unity program)
  set(props LINK_LIBRARIES INTERFACE_LINK_LIBRARIES INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
            COMPILE_OPTIONS MANUALLY_ADDED_DEPENDENCIES)
  set(keys)
  foreach(file IN LISTS ARGN)
    set(key)
    foreach(p IN LISTS props)
      get_target_property(v_${p} ${file} ${p})
      if(p STREQUAL "COMPILE_DEFINITIONS")
        list(REMOVE_ITEM v_${p} ${_qh_test_file_id})
      endif()
      string(APPEND key "${p}=${v_${p}}|")
    endforeach()
    string(SHA1 key "${key}")
    list(FIND keys ${key} k)
    if(k EQUAL -1)
      list(LENGTH keys k)
      list(APPEND keys ${key})
      set(batch ${program}-unity-${k})
      add_library(${batch} OBJECT)
      foreach(p IN LISTS props)
        if(NOT v_${p})
        elseif(p STREQUAL "MANUALLY_ADDED_DEPENDENCIES")
          add_dependencies(${batch} ${v_${p}})
        else()
          set_property(TARGET ${batch} PROPERTY ${p} "${v_${p}}")
        endif()
      endforeach()
      set_target_properties(${batch} PROPERTIES UNITY_BUILD ON
        UNITY_BUILD_BATCH_SIZE ${QH_UNITY_BATCH} UNITY_BUILD_UNIQUE_ID QH_TEST_FILE)
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${batch} PRIVATE -Wno-subobject-linkage)
      endif()
      target_link_libraries(${program} PRIVATE ${batch})
    endif()
    get_target_property(sources ${file} SOURCES)
    get_target_property(dir ${file} SOURCE_DIR)
    foreach(src IN LISTS sources)
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir})
      target_sources(${program}-unity-${k} PRIVATE ${src})
    endforeach()
    set_property(TARGET ${file} PROPERTY EXCLUDE_FROM_ALL TRUE)
  endforeach()
endfunction()

# The program's CTest entries, with its labels and time limit: one per test case,
# or with QH_TEST_ENTRIES=suite one per suite (at most QH_TEST_GROUP_CASES cases
# each), so that a suite's cases share a process.
function(_qh_test_register program labels timeout)
  add_dependencies(qh-all-tests ${program})
  if(QH_TEST_ENTRIES STREQUAL "suite")
    # Named "qh-game-tests.Suite" (or "qh-game-tests.Suite#2" for a suite's second
    # group); the list is read from the program when CTest starts.
    # A folder's QH_TEST_SOLO_SUITES (a regular expression) names the suites
    # whose cases take seconds each: they get an entry per case. Its
    # QH_TEST_LOCKED_SUITES names those whose cases run one at a time on the
    # machine: their entries share a CTest resource lock.
    string(MD5 solo_key
      "${QH_TEST_GROUP_CASES}|${QH_TEST_SOLO_SUITES}|${QH_TEST_LOCKED_SUITES}|${QH_TEST_WINDOW_SUITES}")
    string(CONCAT content
      "include([==[${PROJECT_SOURCE_DIR}/cmake/QhTestGroups.cmake]==])\n"
      "qh_add_test_groups([==[$<TARGET_FILE:${program}>]==] [==[${program}.]==] [==[${labels}]==] "
      "${timeout} [==[${CMAKE_CURRENT_BINARY_DIR}]==] "
      "[==[${CMAKE_CURRENT_BINARY_DIR}/${program}_groups_${solo_key}.cmake]==] ${QH_TEST_GROUP_CASES} "
      "[==[${QH_TEST_SOLO_SUITES}]==] [==[${QH_TEST_LOCKED_SUITES}]==] [==[${QH_TEST_WINDOW_SUITES}]==])\n")
    _qh_test_include(${program}_groups_include.cmake "${content}")
    return()
  endif()
  # Each test is named after its program ("qh-game-tests.Suite.Case"), so that
  # "ctest -R qh-game" runs the component's tests.
  gtest_discover_tests(${program}
    TEST_PREFIX "${program}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    TEST_LIST qh_discovered_${program}
    PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
  # The cases of the folder's QH_TEST_WINDOW_SUITES also carry the label
  # real-windows; the list of cases is the one the discovery above made.
  if(QH_TEST_WINDOW_SUITES)
    string(CONCAT content
      "foreach(qh_test IN LISTS [==[qh_discovered_${program}]==])\n"
      "  string(REGEX REPLACE [==[^${program}\\.([^.]*)\\..*$]==] [==[\\1]==] qh_suite \"\${qh_test}\")\n"
      "  if(qh_suite MATCHES [==[${QH_TEST_WINDOW_SUITES}]==])\n"
      "    set_tests_properties(\"\${qh_test}\" PROPERTIES LABELS [==[${labels},${QH_TEST_WINDOW_LABEL}]==])\n"
      "  endif()\n"
      "endforeach()\n")
    _qh_test_include(${program}_windows_include.cmake "${content}")
  endif()
endfunction()

# A script CTest runs when it reads the folder's test list, after the ones
# added before it.
function(_qh_test_include name content)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name})
endfunction()

# The label of the tests that drive real windows on a private X display (a
# folder names their suites in QH_TEST_WINDOW_SUITES, a regular expression):
# on a loaded machine such a test may miss a deadline that has nothing to do
# with the product, and scripts/test runs those once more before failing.
set(QH_TEST_WINDOW_LABEL real-windows)

if(NOT TARGET qh-all-tests)
  add_custom_target(qh-all-tests)
endif()

# qh_component(qh-foo
#   DEPS <public link deps>  PRIVATE_DEPS <private link deps>
#   TEST_DEPS <extra deps of the tests>  TSAN_TESTS <test file stems run under TSan>)
#
# One component = one directory: include/ public headers, src/*.cpp the static
# library (header-only when src/ is empty), tests/*_test.cpp the GoogleTest
# files, each a target named <component>-<stem>, labelled with the component
# (see qh_test for the programs they make).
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
