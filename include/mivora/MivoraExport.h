// Symbol visibility of the kit's public interface.
//
// The library is built with hidden visibility: only what a header under include/mivora marks
// with MIVORA_EXPORT (classes, free functions, the entry functions of the native panels) is
// exported from libMivoraVideoSDK.so. Everything else stays internal to the library.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define MIVORA_EXPORT __attribute__((visibility("default")))
#else
#define MIVORA_EXPORT
#endif
