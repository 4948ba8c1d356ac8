// ffmpeg's own decoding of a file, as the reference a test compares the kit's output with.
//
// Errors: a failed ffmpeg run throws std::runtime_error holding the command line and ffmpeg's
// standard error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mivora::test {

/// The bytes of the picture at `index` (0-based, presentation order) of the first video stream,
/// as raw `pixFmt` ("yuv420p", "yuvj420p", "gray", ...) after `filter` (may be empty).
/// Autorotation is off unless `autorotate` is set. Empty when the file has fewer pictures.
std::string ffmpegPicture(const std::filesystem::path& path, int index, const std::string& pixFmt,
                          const std::string& filter = {}, bool autorotate = false);

/// What `ffmpeg -v error -i path -f null -` prints while decoding every stream of the file: empty
/// when everything decodes cleanly (a failed run gives its exit status and standard error).
std::string ffmpegDecodeErrors(const std::filesystem::path& path);

/// One digest per picture ffmpeg decodes from the first video stream, in presentation order
/// (its framemd5 of the raw pictures, none duplicated or dropped; pictures an edit list hides are
/// not decoded out). Two files show the same pictures exactly when their lists are equal.
std::vector<std::string> ffmpegPictureDigests(const std::filesystem::path& path);

/// The first audio stream decoded to signed 16-bit mono at `rate` Hz.
std::vector<std::int16_t> ffmpegSoundMono16(const std::filesystem::path& path, int rate = 44100);

}  // namespace mivora::test
