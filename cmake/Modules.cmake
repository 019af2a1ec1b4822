# Shared compile settings and the helper that turns a layer's test files into its test program.

add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual)
if(PACEDECK_WERROR)
  target_compile_options(project_options INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 reports overlaps that cannot happen in inlined std::string code at -O2 and above
  # (GCC bug 105329); the warning is kept for clang.
  target_compile_options(project_options INTERFACE -Wno-restrict)
endif()
target_include_directories(project_options INTERFACE ${PROJECT_SOURCE_DIR})

if(PACEDECK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(PACEDECK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(PACEDECK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

include(GoogleTest)

# Builds every test program labelled `threads`: the ThreadSanitizer pass builds and runs these.
if(PACEDECK_TESTS)
  add_custom_target(threaded_tests)
endif()

# add_layer_tests(<name> SOURCES <test files...> LIBS <libraries...> [LABELS <labels...>]
#                 [CASES <label[,label...]>=<gtest filter>...])
# One test program <name>_tests; ctest runs each of its test cases on its own as
# <name>.<Suite>.<Case>, so `-j` spreads them and a failure names its case. LABELS label every
# case: `threads` marks a program whose tests start threads, so the ThreadSanitizer pass builds
# and runs it too. CASES adds labels to the cases a filter picks (`slow`: takes seconds;
# `terminal`: drives a program under tmux), e.g. CASES "slow,terminal=TuiTerminal.*"; a label
# written "-threads" takes that label of LABELS away from them (a huge input parsed on one
# thread gains nothing from the ThreadSanitizer pass). A case may be picked by one entry only.
function(add_layer_tests name)
  if(NOT PACEDECK_TESTS)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS;LABELS;CASES" ${ARGN})
  add_executable(${name}_tests ${arg_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${arg_LIBS} GTest::gmock GTest::gtest_main
    project_options)
  if("threads" IN_LIST arg_LABELS)
    add_dependencies(threaded_tests ${name}_tests)
  endif()
  # Listed when ctest starts, not after each link, so a build runs no test program. The
  # properties are set by a file of our own that ctest reads after the lists: values that are
  # lists themselves do not survive gtest_discover_tests' PROPERTIES.
  set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_test_properties.cmake")
  set(environment "PACEDECK_BUILD_DIR=${PROJECT_BINARY_DIR}"
    "PACEDECK_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "LC_ALL=C.UTF-8")
  set(properties "")
  set(picked)
  set(group 0)
  foreach(entry IN LISTS arg_CASES ITEMS "=")
    string(FIND "${entry}" "=" eq)
    if(eq EQUAL -1)
      message(FATAL_ERROR "add_layer_tests(${name}): CASES entry '${entry}' is not labels=filter")
    endif()
    string(SUBSTRING "${entry}" 0 ${eq} labels)
    math(EXPR rest "${eq} + 1")
    string(SUBSTRING "${entry}" ${rest} -1 filter)
    if(filter STREQUAL "")
      # The last round: every case no entry picked.
      if(picked)
        list(JOIN picked ":" filter)
        set(filter "-${filter}")
      endif()
    else()
      list(APPEND picked "${filter}")
    endif()
    string(REPLACE "," ";" labels "${labels}")
    set(all_labels ${arg_LABELS})
    foreach(label IN LISTS labels)
      if(label MATCHES "^-(.*)")
        list(REMOVE_ITEM all_labels "${CMAKE_MATCH_1}")
      else()
        list(APPEND all_labels "${label}")
      endif()
    endforeach()
    math(EXPR group "${group} + 1")
    set(list_var "${name}_tests_${group}")
    gtest_discover_tests(${name}_tests TEST_PREFIX "${name}." TEST_LIST ${list_var}
      TEST_FILTER "${filter}" DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
    string(APPEND properties "if(${list_var})\n"
      "  set_tests_properties(\${${list_var}} PROPERTIES TIMEOUT 300\n"
      "    ENVIRONMENT [==[${environment}]==]")
    if(all_labels)
      string(APPEND properties " LABELS [==[${all_labels}]==]")
    endif()
    # A case under tmux runs the program, the substitute service and tmux at once, and a slow
    # case keeps a core busy for seconds: they count as that many of ctest's -j slots, so a
    # loaded machine does not starve them past their waits.
    if("terminal" IN_LIST all_labels)
      string(APPEND properties " PROCESSORS 3")
    elseif("slow" IN_LIST all_labels)
      string(APPEND properties " PROCESSORS 2")
    endif()
    string(APPEND properties ")\nendif()\n")
  endforeach()
  file(WRITE "${properties_file}" "${properties}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_file}")
endfunction()
