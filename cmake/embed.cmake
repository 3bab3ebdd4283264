# vt_embed(<table> BASE <folder> FILES <absolute paths...>)
#   Embeds files into the program with .incbin (no C arrays) and makes the static library
#   vt_embed_<table> with the function
#     std::span<const vantoria_core::embed::File> vantoria_embedded::<table>()
#   declared in the generated header "embedded/<table>.hpp". Names are the paths relative to BASE.
function(vt_embed table)
  cmake_parse_arguments(E "" "BASE" "FILES" ${ARGN})
  set(dir "${VT_GENERATED_DIR}/embedded")
  file(MAKE_DIRECTORY "${dir}")
  set(asm ".section .note.GNU-stack,\"\",@progbits\n.section .rodata.vt_embed_${table},\"a\"\n")
  set(decls "")
  set(rows "")
  set(i 0)
  foreach(path ${E_FILES})
    file(RELATIVE_PATH name "${E_BASE}" "${path}")
    set(sym "vt_embed_${table}_${i}")
    string(APPEND asm ".balign 16\n.global ${sym}_start\n.global ${sym}_end\n${sym}_start:\n.incbin \"${path}\"\n${sym}_end:\n.byte 0\n")
    string(APPEND decls "extern \"C\" const unsigned char ${sym}_start[];\nextern \"C\" const unsigned char ${sym}_end[];\n")
    string(APPEND rows "        {\"${name}\", {${sym}_start, static_cast<std::size_t>(${sym}_end - ${sym}_start)}},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  file(CONFIGURE OUTPUT "${dir}/${table}.S" CONTENT "${asm}")
  file(CONFIGURE OUTPUT "${dir}/${table}.hpp" CONTENT
"#pragma once
#include <span>
#include \"core/src/embed/embed.hpp\"
namespace vantoria_embedded {
std::span<const vantoria_core::embed::File> ${table}();
}
")
  if(rows STREQUAL "")
    set(table_body "    return {};\n")
  else()
    set(table_body "    static const vantoria_core::embed::File files[] = {\n${rows}    };\n    return files;\n")
  endif()
  file(CONFIGURE OUTPUT "${dir}/${table}.cpp" CONTENT
"#include \"embedded/${table}.hpp\"
${decls}
namespace vantoria_embedded {
std::span<const vantoria_core::embed::File> ${table}() {
${table_body}}
}  // namespace vantoria_embedded
")
  set_source_files_properties("${dir}/${table}.S" PROPERTIES OBJECT_DEPENDS "${E_FILES}")
  add_library(vt_embed_${table} STATIC "${dir}/${table}.S" "${dir}/${table}.cpp")
  target_include_directories(vt_embed_${table} PUBLIC "${CMAKE_SOURCE_DIR}" "${VT_GENERATED_DIR}")
  vt_generated_header(vt_embed_${table} embedded/${table}.hpp)
endfunction()
