// Where the application's photos and videos are, and what the user allowed: the photo library
// that the packaged picker lists (MivoraVideoBase::createPhotoViewControllerCropParam) and that
// saves write into.
//
// The library is a folder: every picture, video or sound file directly in it or in one of its
// first-level sub-folders (an album, titled by its name) is an asset; the camera roll holds them
// all. The default folder is the user's pictures folder: $XDG_PICTURES_DIR when set, else
// ~/Pictures. The kit never creates it: a missing folder is an empty library, and a save into it
// fails.
//
// Permission, as the platform numbers it: 0 not determined, 1 restricted, 2 denied, 3 authorized.
// The status starts not determined; the picker then asks, and the request settles the status with
// the answer set here (authorized unless set), as a person answering the platform's prompt would.
// With any status but authorized the picker lists nothing.
//
// A listing reads each new or changed file's header only (a picture's size and orientation; a
// video's index), off the main thread; a picture whose data turns out not to decode is listed and
// its cell stays empty.
//
// Threading: any thread; a change reaches the next listing (the picker lists again each time it
// appears and when the application returns to the foreground).
#pragma once

#include <mivora/MivoraExport.h>

#include <string>

class MIVORA_EXPORT MivoraPhotoLibrary {
public:
    static constexpr int kNotDetermined = 0;
    static constexpr int kRestricted = 1;
    static constexpr int kDenied = 2;
    static constexpr int kAuthorized = 3;

    /// The library's folder. "" goes back to the default folder; a relative path is taken from the
    /// working directory now.
    static void setRoot(const std::string& path);
    /// The folder in use ("" when none: nothing set and no home folder).
    static std::string root();
    /// $XDG_PICTURES_DIR when set (and absolute), else ~/Pictures ("" without a home folder).
    static std::string defaultRoot();

    /// Sets the status; false (nothing changes) for a value outside 0..3.
    static bool setAuthorization(int status);
    static int authorization();
    /// What a request answers while the status is not determined: 1, 2 or 3 (3 unless set); false
    /// (nothing changes) for any other value.
    static bool setAuthorizationAnswer(int status);

    MivoraPhotoLibrary() = delete;
};
