/*
 * Hands the library folder, the permission status and the permission answer to the single shared
 * platform library, which holds them, after checking or normalising what the caller passed in.
 */
#include <mivora/MivoraPhotoLibrary.h>

#include <filesystem>
#include <system_error>

#include "platform/photos/PhotoLibrary.h"

namespace fs = std::filesystem;
using platform::photos::AuthorizationStatus;
using platform::photos::PhotoLibrary;

void MivoraPhotoLibrary::setRoot(const std::string& path) {
    if (path.empty()) {
        PhotoLibrary::shared().setRoot(PhotoLibrary::defaultRoot());
        return;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    // With the working directory /data, "a/../b" is stored as /data/b; a path that cannot be made
    // absolute is passed on as given.
    PhotoLibrary::shared().setRoot(ec ? path : absolute.lexically_normal().string());
}

std::string MivoraPhotoLibrary::root() { return PhotoLibrary::shared().root(); }

std::string MivoraPhotoLibrary::defaultRoot() { return PhotoLibrary::defaultRoot(); }

bool MivoraPhotoLibrary::setAuthorization(int status) {
    if (status < kNotDetermined || status > kAuthorized) return false;
    PhotoLibrary::shared().setAuthorizationStatus(AuthorizationStatus(status));
    return true;
}

int MivoraPhotoLibrary::authorization() { return PhotoLibrary::shared().authorizationStatus(); }

bool MivoraPhotoLibrary::setAuthorizationAnswer(int status) {
    // The range starts at kRestricted, so kNotDetermined, which setAuthorization accepts as a
    // status, is refused as an answer.
    if (status < kRestricted || status > kAuthorized) return false;
    PhotoLibrary::shared().setAuthorizationAnswer(AuthorizationStatus(status));
    return true;
}
