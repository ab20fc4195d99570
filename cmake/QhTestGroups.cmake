# Runs when CTest reads the test list (a directory's TEST_INCLUDE_FILES): lists
# the test cases of a GoogleTest program and adds one CTest entry per group of
# cases, so that a group shares one process. A sanitizer test program spends a
# second or more starting and exiting (registering and scanning its globals), so
# a process per case costs more than most cases do.
#
#   qh_add_test_groups(PROGRAM prefix labels timeout workdir cache per_group [solo] [locked] [windows])
#     Adds "<prefix><Suite>" for each suite of PROGRAM, or "<prefix><Suite>#<n>"
#     when a suite has more than per_group cases (0: no limit). A suite whose
#     name matches the regular expression `solo` (cases that each take seconds,
#     such as those driving real windows) gets an entry per case instead, so that
#     its cases run side by side rather than one after another. Each entry runs
#     its cases with --gtest_filter; its time limit is the per-case timeout times
#     the number of cases. An entry whose run passed with a case skipped is
#     reported as skipped (a run that failed stays failed, whatever it skipped).
#     Entries of a suite matching `locked` hold CTest's
#     resource lock "qh-window-lock" while they run: their cases take a lock of
#     the machine's one after another anyway, and an entry that waited on it
#     would keep a parallel slot idle. The list is kept in `cache` and made
#     again only when the program or this file is newer. Entries of a suite
#     matching `windows` (those that drive real windows) also carry the label
#     real-windows.
function(qh_add_test_groups program prefix labels timeout workdir cache per_group)
  set(solo "${ARGV7}")
  set(locked "${ARGV8}")
  set(windows "${ARGV9}")
  if(EXISTS "${cache}" AND NOT "${program}" IS_NEWER_THAN "${cache}"
     AND NOT "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" IS_NEWER_THAN "${cache}")
    include("${cache}")
    return()
  endif()
  if(NOT EXISTS "${program}")
    # As GoogleTest's own discovery does: one entry that fails, named after the
    # program, so that the tests of the programs that are built still run.
    get_filename_component(name "${program}" NAME)
    add_test("${name}_NOT_BUILT" "${name}_NOT_BUILT")
    return()
  endif()
  execute_process(COMMAND "${program}" --gtest_list_tests
    WORKING_DIRECTORY "${workdir}" TIMEOUT 120
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${program} failed (${status}):\n${listing}\n${errors}")
  endif()

  # The listing: "Suite." lines, each followed by its cases indented by two
  # spaces; either may end with "  # GetParam() = ..." or "  # TypeParam = ...".
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)  # numbers; name_<n> and cases_<n> hold each suite's name and cases
  set(suite)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "  +#.*$" "" line "${line}")
    if(line MATCHES "^  ([^ ].*)$")
      if(NOT suite STREQUAL "")
        list(APPEND cases_${suite} "${CMAKE_MATCH_1}")
      endif()
    elseif(line MATCHES "^([^ ].*)\\.$")
      list(LENGTH suites suite)
      set(name_${suite} "${CMAKE_MATCH_1}")
      set(cases_${suite})
      list(APPEND suites ${suite})
    else()
      set(suite)  # "Running main() from ..." and the like
    endif()
  endforeach()

  # GoogleTest ends a run that passed with the list of the cases it skipped;
  # a run that failed lists its failures after it, so the skip's mark is only
  # the end of the output. (CTest takes a matching output for a skip even when
  # the program failed.)
  set(skipped "\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*[ \n]*$")
  set(script "")
  foreach(key IN LISTS suites)
    set(name "${name_${key}}")
    list(LENGTH cases_${key} count)
    if(count EQUAL 0)
      continue()
    endif()
    set(size ${per_group})
    if(NOT solo STREQUAL "" AND name MATCHES "${solo}")
      set(size 1)
    endif()
    if(size LESS_EQUAL 0 OR count LESS_EQUAL size)
      set(groups 1)
    else()
      math(EXPR groups "(${count} + ${size} - 1) / ${size}")
    endif()
    foreach(g RANGE 1 ${groups})
      if(groups EQUAL 1)
        set(entry "${prefix}${name}")
        set(filter "${name}.*")
        set(n ${count})
      else()
        set(entry "${prefix}${name}#${g}")
        math(EXPR first "(${g} - 1) * ${size}")
        list(SUBLIST cases_${key} ${first} ${size} part)
        list(LENGTH part n)
        list(TRANSFORM part PREPEND "${name}.")
        list(JOIN part ":" filter)
        if(size EQUAL 1)
          set(entry "${prefix}${filter}")  # a case of its own keeps its name
        endif()
      endif()
      math(EXPR limit "${timeout} * ${n}")
      # The long cases start first, so that a parallel run does not end on one.
      set(cost "")
      if(size EQUAL 1)
        set(cost " COST 100")
      endif()
      if(NOT locked STREQUAL "" AND name MATCHES "${locked}")
        string(APPEND cost " RESOURCE_LOCK qh-window-lock")
      endif()
      set(entry_labels "${labels}")
      if(NOT windows STREQUAL "" AND name MATCHES "${windows}")
        string(APPEND entry_labels ",real-windows")
      endif()
      string(APPEND script
        "add_test([==[${entry}]==] [==[${program}]==] [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([==[${entry}]==] PROPERTIES LABELS [==[${entry_labels}]==] "
        "TIMEOUT ${limit} WORKING_DIRECTORY [==[${workdir}]==] SKIP_REGULAR_EXPRESSION [==[${skipped}]==]${cost})\n")
    endforeach()
  endforeach()
  file(WRITE "${cache}" "${script}")
  include("${cache}")
endfunction()
