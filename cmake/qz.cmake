# Helpers shared by every folder's CMakeLists.

# qz_add_library(<target> DEPS <libs...>)
# One library from every .cpp/.h in the calling folder (not recursive).
function(qz_add_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS)
  target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/qz_pch.h)
endfunction()

# qz_add_test(<name> DEPS <libs...>)
# One GoogleTest executable from every .cpp in the calling folder, registered with CTest.
function(qz_add_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_precompile_headers(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/qz_pch.h)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QZ_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures;QZ_TEST_ARTEFACTS=${PROJECT_BINARY_DIR}/tests/artifacts"
    TIMEOUT 600)
endfunction()

# qz_add_test_variant(<name> <exe> ENV <VAR=value...>)
# A second CTest entry for the test executable <exe> of qz_add_test, with the same environment
# plus the given variables (e.g. the same tests on another database driver).
function(qz_add_test_variant name exe)
  cmake_parse_arguments(ARG "" "" "ENV" ${ARGN})
  add_test(NAME ${name} COMMAND ${exe})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QZ_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures;QZ_TEST_ARTEFACTS=${PROJECT_BINARY_DIR}/tests/artifacts;${ARG_ENV}"
    TIMEOUT 600)
endfunction()

# qz_add_version_note(<target> [VERSION <a.b.c.d>])
# Puts the version (default: the project version) into the executable as an ELF note, owner
# "Norquell", type 1, four 32-bit numbers; the file layer reads it like a Windows version
# resource, so the 12-digit version strings work for our own programs.
function(qz_add_version_note target)
  cmake_parse_arguments(ARG "" "VERSION" "" ${ARGN})
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${PROJECT_VERSION})
  endif()
  string(REPLACE "." ";" parts "${ARG_VERSION}")
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(GET parts 0 QZ_VERSION_1)
  list(GET parts 1 QZ_VERSION_2)
  list(GET parts 2 QZ_VERSION_3)
  list(GET parts 3 QZ_VERSION_4)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.c)
  file(CONFIGURE OUTPUT ${out} CONTENT [[
/* Written by qz_add_version_note: the program version as an ELF note. */
#include <stdint.h>
struct qz_version_note {
  uint32_t namesz, descsz, type;
  char name[12];
  uint32_t desc[4];
};
__attribute__((section(".note.norquell.version"), used, aligned(4)))
static const struct qz_version_note qz_program_version_note = {
  9, 16, 1, "Norquell", {@QZ_VERSION_1@u, @QZ_VERSION_2@u, @QZ_VERSION_3@u, @QZ_VERSION_4@u}
};
]] @ONLY)
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# qz_add_program(<name> DEPS <libs...> SOURCES <files...> [VERSION <a.b.c.d>])
# Every program carries its version note (default: the project version).
function(qz_add_program name)
  cmake_parse_arguments(ARG "" "VERSION" "DEPS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  if(ARG_VERSION)
    qz_add_version_note(${name} VERSION ${ARG_VERSION})
  else()
    qz_add_version_note(${name})
  endif()
endfunction()

# qz_add_bench(<name> SOURCES <files...> DEPS <libs...>): a Google Benchmark executable.
function(qz_add_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
