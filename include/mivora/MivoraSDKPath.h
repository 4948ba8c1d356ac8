// The kit's own scratch files, under <Documents>/com.tolvek.sdk (see MivoraPathManager for the
// roots).
//
// Threading: any thread.
#pragma once

#include <mivora/MivoraExport.h>

#include <string>

/// <Documents>/com.tolvek.sdk, created with its parents when missing.
MIVORA_EXPORT std::string mivoraSDKRootDir();
MIVORA_EXPORT std::string tailWaterMarkPath();   ///< root/tail.png
MIVORA_EXPORT std::string waterMarkPath();       ///< root/watermark.png
MIVORA_EXPORT std::string dubTempPath();         ///< root/dub.mp4
MIVORA_EXPORT std::string dubMusicTempPath();    ///< root/dubmusic.m4a
