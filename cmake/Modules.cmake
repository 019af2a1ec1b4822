# Shared compile settings and the convention that every folder's *_test.cpp files form one
# test program named after the folder.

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

# Sources of a tree: every .cpp below `dir`, minus tests, fuzz targets and `main.cpp`.
function(collect_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_bench|_fuzz)\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# One test program per folder below `dir` holding *_test.cpp files, linked with `libs`.
function(add_folder_tests prefix dir)
  if(NOT PACEDECK_TESTS)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  set(folders "")
  foreach(t ${tests})
    get_filename_component(d ${t} DIRECTORY)
    list(APPEND folders ${d})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(d ${folders})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${d})
    string(REPLACE "/" "_" name ${rel})
    file(GLOB ftests CONFIGURE_DEPENDS ${d}/*_test.cpp)
    add_executable(${name}_tests ${ftests})
    target_link_libraries(${name}_tests PRIVATE ${ARGN} fake_connect GTest::gmock GTest::gtest_main project_options)
    add_test(NAME ${name} COMMAND ${name}_tests)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "PACEDECK_BUILD_DIR=${PROJECT_BINARY_DIR};PACEDECK_SOURCE_DIR=${PROJECT_SOURCE_DIR};LC_ALL=C.UTF-8"
      TIMEOUT 600)
  endforeach()
endfunction()
