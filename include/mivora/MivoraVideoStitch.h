// Joins recorded segments into one file without re-encoding (the native stitcher, see
// <mivora/native/stitch.h>, which lists the containers read: MP4, MOV, 3GP, Matroska, MPEG
// transport streams): the parts must share their encoding settings; the output's container
// follows its extension. A join that could write none of the pictures or none of the sound
// fails: never a success for a file without them.
//
// Threading: stitchVideos() runs entirely on the calling thread; one object may be used from
// several threads at once (it holds no state). Ownership: the output file belongs to the caller.
#pragma once

#include <mivora/MivoraExport.h>

#include <memory>
#include <string>
#include <vector>

class MIVORA_EXPORT MivoraVideoStitch {
public:
    static std::shared_ptr<MivoraVideoStitch> create();

    /// Writes `paths`, one after the other, into `output`. True exactly when the stitcher
    /// succeeded; false for an empty list, a path holding a NUL character, an input that cannot
    /// be read or is not media, an input cut short inside its media data (the stitcher's error
    /// line names it and where its data ends), inputs that cannot be joined without re-encoding
    /// (another codec, picture size, display turn or decoder configuration than the first: an
    /// error line names the two inputs and what differs), an input whose times make no sense
    /// (its sound and pictures never meet, or its media begins days in: an error line names it
    /// and its times), or an output that cannot be written (its folder
    /// unwritable, a directory at the path, a full disk), with an error line in the log naming
    /// the output and the reason. The file is written under a temporary name in the output's folder and renamed
    /// into place once whole: a failure leaves the output path as it was and no temporary.
    bool stitchVideos(const std::vector<std::string>& paths, const std::string& output) const;

private:
    MivoraVideoStitch() = default;
};
