# The linker's export map of libMivoraVideoSDK.so, made from the headers under include/mivora.
#
# Hidden visibility already keeps the kit's own internals out of the dynamic symbol table; the
# library templates the kit instantiates (std::, boost::) would still be exported as weak
# symbols. The map exports exactly what include/mivora marks MIVORA_EXPORT: for each
# `class MIVORA_EXPORT Name` (or struct) its members, vtable and type information; for each
# `MIVORA_EXPORT ... name(` declaration that function. Everything else is local.
file(GLOB_RECURSE MIVORA_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/mivora/*.h)
list(FILTER MIVORA_PUBLIC_HEADERS EXCLUDE REGEX "/MivoraExport\\.h$")
set(MIVORA_EXPORT_CLASSES "")
set(MIVORA_EXPORT_FUNCTIONS "")
foreach(h ${MIVORA_PUBLIC_HEADERS})
  file(STRINGS ${h} lines REGEX "MIVORA_EXPORT")
  foreach(l ${lines})
    if(l MATCHES "^[ \t]*//")
      continue()
    endif()
    if(l MATCHES "(class|struct)[ \t]+MIVORA_EXPORT[ \t]+([A-Za-z_][A-Za-z_0-9]*)")
      list(APPEND MIVORA_EXPORT_CLASSES ${CMAKE_MATCH_2})
    elseif(l MATCHES "MIVORA_EXPORT[^(;{]*[^A-Za-z_0-9]([A-Za-z_][A-Za-z_0-9]*)[ \t]*\\(")
      list(APPEND MIVORA_EXPORT_FUNCTIONS ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES MIVORA_EXPORT_CLASSES)
list(REMOVE_DUPLICATES MIVORA_EXPORT_FUNCTIONS)

set(map "{\n  global:\n    extern \"C++\" {\n")
foreach(c ${MIVORA_EXPORT_CLASSES})
  foreach(scope "" "*::")
    string(APPEND map "      ${scope}${c}::*;\n")
    foreach(what "typeinfo?for?" "typeinfo?name?for?" "vtable?for?" "VTT?for?")
      string(APPEND map "      ${what}${scope}${c};\n      ${what}${scope}${c}?*;\n")
    endforeach()
  endforeach()
  # Members of a class template's instantiations ("Wk::common::PktQue<...>::obtain()"; the
  # map's patterns cannot spell "<", so "?" stands for it).
  string(APPEND map "      *::${c}?*::*;\n      ${c}?*::*;\n")
endforeach()
foreach(f ${MIVORA_EXPORT_FUNCTIONS})
  string(APPEND map "      ${f}?*;\n      *::${f}?*;\n")
endforeach()
string(APPEND map "    };\n  local: *;\n};\n")
set(MIVORA_EXPORT_MAP ${CMAKE_BINARY_DIR}/mivora-exports.map)
file(CONFIGURE OUTPUT ${MIVORA_EXPORT_MAP} CONTENT "${map}")
