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
# Names are matched from their start: the global scope and each namespace the headers open. A
# leading wildcard would also match library templates instantiated over a public type
# ("std::thread::_State_impl<... Wk::common::PktQue<...> ...>").
set(MIVORA_EXPORT_SCOPES "")
foreach(h ${MIVORA_PUBLIC_HEADERS})
  file(STRINGS ${h} nslines REGEX "^namespace [A-Za-z_][A-Za-z_0-9:]* {")
  foreach(l ${nslines})
    if(l MATCHES "^namespace ([A-Za-z_][A-Za-z_0-9:]*) {")
      list(APPEND MIVORA_EXPORT_SCOPES "${CMAKE_MATCH_1}::")
    endif()
  endforeach()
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
list(REMOVE_DUPLICATES MIVORA_EXPORT_SCOPES)

# Functions declared inside extern "C" keep their plain names.
set(map "{\n  global:\n")
foreach(f ${MIVORA_EXPORT_FUNCTIONS})
  string(APPEND map "    ${f};\n")
endforeach()
string(APPEND map "    extern \"C++\" {\n")
# Each name's lines are gathered on their own and added to the map at once: appending every line
# to the whole map copies it each time, which took most of a configure run.
foreach(c ${MIVORA_EXPORT_CLASSES})
  set(block "")
  foreach(scope "" ${MIVORA_EXPORT_SCOPES})
    # Members, also of a class template's instantiations ("Wk::common::PktQue<...>::obtain()";
    # the map's patterns cannot spell "<", so "?" stands for it).
    string(APPEND block "      ${scope}${c}::*;\n      ${scope}${c}?*::*;\n")
    foreach(what "typeinfo?for?" "typeinfo?name?for?" "vtable?for?" "VTT?for?")
      string(APPEND block "      ${what}${scope}${c};\n      ${what}${scope}${c}?*;\n")
    endforeach()
  endforeach()
  string(APPEND map "${block}")
endforeach()
foreach(f ${MIVORA_EXPORT_FUNCTIONS})
  set(block "")
  foreach(scope "" ${MIVORA_EXPORT_SCOPES})
    string(APPEND block "      ${scope}${f}?*;\n")
  endforeach()
  string(APPEND map "${block}")
endforeach()
string(APPEND map "    };\n  local: *;\n};\n")
set(MIVORA_EXPORT_MAP ${CMAKE_BINARY_DIR}/mivora-exports.map)
file(CONFIGURE OUTPUT ${MIVORA_EXPORT_MAP} CONTENT "${map}")
