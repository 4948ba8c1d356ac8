// The SDK's version string.
//
// Threading: any thread.
#pragma once

#include <mivora/MivoraExport.h>

#include <string>

class MIVORA_EXPORT MivoraVideoSDKInfo {
public:
    /// "3.5.0".
    static std::string version();
};
