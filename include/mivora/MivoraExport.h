// Symbol visibility of the kit's public interface.
//
// The library is built with hidden visibility: only what a header under include/mivora marks
// with MIVORA_EXPORT (classes, free functions, the entry functions of the native panels) is
// exported from libMivoraVideoSDK.so. Everything else stays internal to the library.
//
// The linker's export map is made from these marks (cmake/ExportMap.cmake), in two forms, each on
// one line:
//   class MIVORA_EXPORT Name ...            (or struct): its members, vtable and type information
//   MIVORA_EXPORT <return type> name(...    a function: free, in a namespace the header opens
//                                           ("namespace a::b {" on its own line), or extern "C"
// A declaration spelled otherwise is not exported; scripts/package_check.sh (run by CI) fails
// when a marked function is missing from the library or the library exports anything else.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define MIVORA_EXPORT __attribute__((visibility("default")))
#else
#define MIVORA_EXPORT
#endif
