// Where the kit's installed read-only resources are (the screens' "image.bundle", the face model),
// when neither the application (MivoraPathManager::setResourceDirectory) nor the environment
// variable MIVORA_RESOURCE_DIR names a directory: the install tree's share/mivora found from the
// library's own file, so that a kit installed with any --prefix, or moved with its tree, finds
// its resources; else, for a library loaded from its build tree (where the build draws the
// screens' icons into "resources/image.bundle" beside the library), that build tree's
// "resources"; failing both, the prefix configured at build time.
//
// Threading: any thread.
#pragma once

#include <string>

namespace mivora::support {

/// The environment variable that names the resource directory for a whole process.
inline constexpr const char* kResourceDirVariable = "MIVORA_RESOURCE_DIR";

/// The install's path from its library folder to share/mivora ("../share/mivora" for lib/).
std::string libraryToResourceDirectory();

/// The folder beside a library in its build tree that holds the built resources.
inline constexpr const char* kBuildTreeResourceFolder = "resources";

/// <directory of `library`>/libraryToResourceDirectory(), when that directory exists; else
/// <directory of `library`>/kBuildTreeResourceFolder when it holds "image.bundle" (the build
/// tree); otherwise the configured prefix's share/mivora. `library` is the loaded file of the kit
/// (a symbolic link is followed); empty for none.
std::string installedResourceDirectory(const std::string& library);

}  // namespace mivora::support
