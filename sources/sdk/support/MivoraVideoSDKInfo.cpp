#include <mivora/MivoraVideoSDKInfo.h>

// The project's version (CMake gives it), which the CMake package and the .pc file carry too.
std::string MivoraVideoSDKInfo::version() { return MIVORA_SDK_VERSION; }
