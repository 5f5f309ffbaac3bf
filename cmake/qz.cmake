# Helpers shared by every folder's CMakeLists.

# Unity builds: each library and test executable compiles its sources in batches of
# QZ_UNITY_BATCH_SIZE files per translation unit, so the Qt and GoogleTest headers are parsed
# and their inline code generated once per batch rather than once per file. On for fresh builds
# and CI; a development folder that rebuilds single files may turn it off (-DQZ_UNITY_BUILD=OFF).
# Files of one target then share a translation unit, so two of them must not define the same
# name at file scope (static functions, anonymous-namespace helpers, file-local constants,
# using-declarations, macros). When a new file clashes with another, rename the helper in one
# of them (a file-specific name); where that is not a small change, take the file out of the
# batches beside the target's other sources, with a comment why:
#   set_source_files_properties(file.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# A helper that many test files need goes to tests/support/ and is taken with a using-declaration,
# which may repeat (tests/support/utf8.h: `using qz::test::q;`). The batches follow the file
# names, so a new file moves others into new company: a folder built with QZ_UNITY_BUILD=OFF does
# not see a clash, a fresh build (and CI) does.
option(QZ_UNITY_BUILD "Compile the sources of each library and test in unity batches" ON)
set(QZ_UNITY_BATCH_SIZE 12 CACHE STRING "Source files per unity translation unit")

# Debug information: FULL (-g, as the build type has it) or LINES (-g1: file and line for
# backtraces only; a quarter less compile time and a third of the object size, for CI).
set(QZ_DEBUG_INFO FULL CACHE STRING "Debug information: FULL or LINES")
if(QZ_DEBUG_INFO STREQUAL "LINES")
  add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
endif()

# lld links the executables, whose objects carry much debug information, in a fraction of the
# time GNU ld takes; GNU ld stays where lld is not installed.
option(QZ_LLD "Link with lld where it is installed" ON)
if(QZ_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QZ_HAVE_LLD)
  if(QZ_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Precompiled headers: cmake/qz_pch.h (the Qt and standard headers nearly every file includes),
# for the tests with GoogleTest. In unity builds a target has only a few translation units, and
# a header compiled for each target would cost more than it saves: all libraries share the one
# of qz_pch, all tests the one of qz_test_pch. Without unity builds each target has its own.
# The tests' own code is compiled without optimisation: it compiles in half the time, and the
# code under test (the libraries) keeps the build type's. Empty keeps the build type's for tests too.
set(QZ_TEST_OPTIMIZE -O0 CACHE STRING "Optimisation flag of the tests' own code")
# Where the tests leave their screenshots: ctest gives it as QZ_TEST_ARTEFACTS, and a test program
# started by hand falls back to the same folder (tests/support/artefacts.h).
set(QZ_TEST_ARTEFACTS ${PROJECT_BINARY_DIR}/tests/artifacts)
if(QZ_UNITY_BUILD)
  # A C and a C++ file, so that targets with C sources (the version note) find a header too.
  set(pch_src ${PROJECT_BINARY_DIR}/qz_pch.cpp ${PROJECT_BINARY_DIR}/qz_pch.c)
  foreach(f IN LISTS pch_src)
    file(CONFIGURE OUTPUT ${f} CONTENT "/* Carrier of the shared precompiled headers. */\n")
  endforeach()
  add_library(qz_pch OBJECT ${pch_src})
  target_link_libraries(qz_pch PRIVATE Qt6::Core)
  target_compile_definitions(qz_pch PRIVATE QT_NO_KEYWORDS)
  target_precompile_headers(qz_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/qz_pch.h)
  add_library(qz_test_pch OBJECT ${pch_src})
  target_link_libraries(qz_test_pch PRIVATE Qt6::Core GTest::gtest)
  target_compile_definitions(qz_test_pch PRIVATE QT_NO_KEYWORDS)
  target_precompile_headers(qz_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/qz_pch.h
                            $<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>)
  set_target_properties(qz_pch qz_test_pch PROPERTIES AUTOMOC OFF)
  # The tests' header is compiled as the tests are (below).
  target_compile_options(qz_test_pch PRIVATE ${QZ_TEST_OPTIMIZE})
  target_compile_definitions(qz_test_pch PRIVATE QZ_TEST_ARTEFACTS_DEFAULT="${QZ_TEST_ARTEFACTS}")
endif()

# qz_compile_setup(<target> <shared precompiled header target>): unity batches and the
# precompiled header.
function(qz_compile_setup target pch)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${QZ_UNITY_BUILD}
                                             UNITY_BUILD_BATCH_SIZE ${QZ_UNITY_BATCH_SIZE})
  if(QZ_UNITY_BUILD)
    target_precompile_headers(${target} REUSE_FROM ${pch})
    # GCC takes the batched files for headers and would warn about every test fixture in an
    # anonymous namespace.
    target_compile_options(${target} PRIVATE
                           $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
    # Most targets have no class for moc, and loading the header would be all the work of
    # their (empty) moc file.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  else()
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/qz_pch.h)
  endif()
endfunction()

# qz_add_library(<target> DEPS <libs...>)
# One library from every .cpp/.h in the calling folder (not recursive).
function(qz_add_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS)
  qz_compile_setup(${target} qz_pch)
endfunction()

# qz_add_test(<name> DEPS <libs...>)
# One GoogleTest executable from every .cpp in the calling folder, registered with CTest.
function(qz_add_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  qz_compile_setup(${name} qz_test_pch)
  target_compile_options(${name} PRIVATE ${QZ_TEST_OPTIMIZE})
  target_compile_definitions(${name} PRIVATE QZ_TEST_ARTEFACTS_DEFAULT="${QZ_TEST_ARTEFACTS}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QZ_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures;QZ_TEST_ARTEFACTS=${QZ_TEST_ARTEFACTS}"
    TIMEOUT 600)
endfunction()

# qz_add_test_variant(<name> <exe> ENV <VAR=value...> [ARGS <arguments...>])
# A second CTest entry for the test executable <exe> of qz_add_test, with the same environment
# plus the given variables (e.g. the same tests on another database driver), and the given
# arguments (e.g. a --gtest_filter for some of its tests).
function(qz_add_test_variant name exe)
  cmake_parse_arguments(ARG "" "" "ENV;ARGS" ${ARGN})
  add_test(NAME ${name} COMMAND ${exe} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QZ_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures;QZ_TEST_ARTEFACTS=${QZ_TEST_ARTEFACTS};${ARG_ENV}"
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

# qz_adapter_index_lines(<decls var> <provides var> <adapter sources...>)
# The lines of an adapter index: each file's registration function declared, and provided to the
# registry under the file's name (the adapter's name).
function(qz_adapter_index_lines decls_var provides_var)
  set(decls "")
  set(provides "")
  foreach(src IN LISTS ARGN)
    get_filename_component(adapter ${src} NAME_WE)
    string(APPEND decls "QZ_SCRIPT_ADAPTER_DECLARATION(${adapter})\n")
    string(APPEND provides "    registry.provide(QStringLiteral(\"${adapter}\"), qzScriptAdapter_${adapter});\n")
  endforeach()
  set(${decls_var} "${decls}" PARENT_SCOPE)
  set(${provides_var} "${provides}" PARENT_SCOPE)
endfunction()

# qz_add_adapter_folder(<library> <provide function>)
# The script adapters of a subsystem library: every file in adapters/ of the calling folder is one
# adapter, compiled on its own (each defines the same file-local names), and an index provides
# them to the process's adapter registry while the program starts, before any interpreter
# registers the adapters. The index is an object file of every program and test that links the
# library (an archive member that nothing calls would be left out by the linker), so linking the
# library is all a program needs.
function(qz_add_adapter_folder library provide_function)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/adapters/*.cpp)
  target_sources(${library} PRIVATE ${srcs})
  set_source_files_properties(${srcs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  qz_adapter_index_lines(qz_adapter_decls qz_adapter_provides ${srcs})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(index ${CMAKE_CURRENT_BINARY_DIR}/${library}_adapter_index.cpp)
  file(CONFIGURE OUTPUT ${index} CONTENT [[
// Written by qz_add_adapter_folder (cmake/qz.cmake) from the files in @folder@/adapters/.
#include "trigger/adapters/adapter.h"

@qz_adapter_decls@
void @provide_function@(qz::script::AdapterRegistry& registry) {
@qz_adapter_provides@}

namespace {
const bool qzAdaptersProvided = (@provide_function@(qz::script::AdapterRegistry::global()), true);
}
]] @ONLY)
  add_library(${library}_index OBJECT ${index})
  target_link_libraries(${library}_index PRIVATE qz_platform_script Qt6::Core)
  target_include_directories(${library}_index PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${library}_index PRIVATE QT_NO_KEYWORDS)
  set_target_properties(${library}_index PROPERTIES AUTOMOC OFF)
  target_sources(${library} INTERFACE $<TARGET_OBJECTS:${library}_index>)
endfunction()
