// The kit's own folder, <Documents>/com.tolvek.sdk (see MivoraPathManager for the roots), and the
// names of files in it. The kit's writers keep no scratch files there: a finish, a crop and an
// audio crop each make theirs beside their output and remove them, so that two of them never share
// one; dubTempPath() and dubMusicTempPath() are names only.
//
// Threading: any thread.
#pragma once

#include <mivora/MivoraExport.h>

#include <string>

/// <Documents>/com.tolvek.sdk, created with its parents (each new one the owner's alone) when
/// missing.
MIVORA_EXPORT std::string mivoraSDKRootDir();
MIVORA_EXPORT std::string tailWaterMarkPath();   ///< root/tail.png
MIVORA_EXPORT std::string waterMarkPath();       ///< root/watermark.png
MIVORA_EXPORT std::string dubTempPath();         ///< root/dub.mp4
MIVORA_EXPORT std::string dubMusicTempPath();    ///< root/dubmusic.m4a
