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

# Builds every test program labelled `threads`: the ThreadSanitizer pass builds and runs these.
if(PACEDECK_TESTS)
  add_custom_target(threaded_tests)
endif()

# add_layer_tests(<name> SOURCES <test files...> LIBS <libraries...> [LABELS <labels...>])
# One test program <name>_tests, run by ctest as <name>. Label `threads` marks a program whose
# tests start threads, so the ThreadSanitizer pass runs it too.
function(add_layer_tests name)
  if(NOT PACEDECK_TESTS)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name}_tests ${arg_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${arg_LIBS} GTest::gmock GTest::gtest_main
    project_options)
  add_test(NAME ${name} COMMAND ${name}_tests)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "PACEDECK_BUILD_DIR=${PROJECT_BINARY_DIR};PACEDECK_SOURCE_DIR=${PROJECT_SOURCE_DIR};LC_ALL=C.UTF-8"
    TIMEOUT 600)
  if(arg_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
    if("threads" IN_LIST arg_LABELS)
      add_dependencies(threaded_tests ${name}_tests)
    endif()
  endif()
endfunction()
