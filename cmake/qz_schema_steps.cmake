# qz_schema_steps(<target> <steps folder> <generated folder>): adds the ERP schema steps to the
# schema library <target>, of the tree (schema/) or of the fuzz tree (fuzz/).
#
function(qz_schema_steps target steps qz_step_gen)
  # The steps: steps/NNN_<name>.sql (SQLite dialect), numbered 001, 002, ... without gaps; a step
  # that needs code has steps/NNN_<name>.cpp beside it (QZ_SCHEMA_STEP_HOOK(NNN) { ... }).
  # Configure writes the step list (erp_schema_steps.cpp) and the version header from them.
  file(GLOB qz_step_sql CONFIGURE_DEPENDS ${steps}/*.sql)
  file(GLOB qz_step_cpp CONFIGURE_DEPENDS ${steps}/*.cpp)
  list(SORT qz_step_sql)
  set(qz_step_count 0)
  set(qz_step_decls "")
  set(qz_step_entries "")
  set(qz_step_bases "")
  foreach(f IN LISTS qz_step_sql)
    get_filename_component(base ${f} NAME)
    string(REGEX REPLACE "\\.sql$" "" base "${base}")
    if(NOT base MATCHES "^([0-9][0-9][0-9])_([A-Za-z0-9_]+)$")
      message(FATAL_ERROR "schema/steps/${base}.sql: a step file is named NNN_<name>.sql (letters, digits, _)")
    endif()
    set(digits ${CMAKE_MATCH_1})
    set(stepname ${CMAKE_MATCH_2})
    math(EXPR number "${digits}")
    math(EXPR expected "${qz_step_count} + 1")
    if(NOT number EQUAL expected)
      message(FATAL_ERROR "schema/steps: step ${expected} expected, found ${base}.sql "
                          "(steps are numbered 001, 002, ... without gaps or doubles)")
    endif()
    set(qz_step_count ${number})
    list(APPEND qz_step_bases ${base})
    file(READ ${f} text)
    string(FIND "${text}" ")qzstep\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "schema/steps/${base}.sql holds the text )qzstep\" and cannot be embedded")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
    set(hook "{}")
    if(EXISTS ${steps}/${base}.cpp)
      string(APPEND qz_step_decls "void qzSchemaStep_${digits}(qz::db::DriverConnection&);\n")
      set(hook "qzSchemaStep_${digits}")
    endif()
    string(APPEND qz_step_entries
           "        {${number}, QStringLiteral(\"${stepname}\"), QString::fromUtf8(R\"qzstep(${text})qzstep\"), ${hook}},\n")
  endforeach()
  foreach(f IN LISTS qz_step_cpp)
    get_filename_component(base ${f} NAME)
    string(REGEX REPLACE "\\.cpp$" "" base "${base}")
    if(NOT base IN_LIST qz_step_bases)
      message(FATAL_ERROR "schema/steps/${base}.cpp: no step file ${base}.sql beside it")
    endif()
  endforeach()
  if(qz_step_count EQUAL 0)
    message(FATAL_ERROR "schema/steps: no step files")
  endif()

  file(CONFIGURE OUTPUT ${qz_step_gen}/schema/erp_schema_version.h CONTENT [[
// Written by schema/CMakeLists.txt: the number of the last step in schema/steps/.
#pragma once
namespace qz::schema {
constexpr int kErpSchemaVersion = @qz_step_count@;
}
]] @ONLY)
  file(CONFIGURE OUTPUT ${qz_step_gen}/schema/erp_schema_steps.cpp CONTENT [[
// Written by schema/CMakeLists.txt from the files in schema/steps/.
#include "schema/erp_schema.h"

@qz_step_decls@
namespace qz::schema {

const std::vector<SchemaStep>& erpSchemaSteps() {
    static const std::vector<SchemaStep> steps = {
@qz_step_entries@    };
    return steps;
}

} // namespace qz::schema
]] @ONLY)
  target_sources(${target} PRIVATE ${qz_step_gen}/schema/erp_schema_steps.cpp ${qz_step_cpp})
  target_include_directories(${target} PUBLIC ${qz_step_gen})
endfunction()
