// JPEGs written by other tools than the kit's own libraries, and their pictures as libjpeg-turbo's
// own decoder shows them: for tests that compare the kit's decoding with a reference decoder.
//  - sources: ffmpeg (lavfi) makes the pictures, kept as PPM in the fixture cache;
//  - cjpeg (every coding: arithmetic, progressive, restarts, sampling), Pillow (CMYK, with and
//    without an ICC profile; large resized pictures) make the JPEGs, cached like the media fixtures;
//  - djpeg decodes them (at eighths of their size).
// Errors: a failed tool run throws std::runtime_error with its command line and standard error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mivora::test {

/// The source pictures kept in the cache: "grey-rows" (a 320 x 232 fractal, busy as a photo,
/// with 24 grey rows below it: 320 x 256) and "letterbox" (the fractal between black bands of 48
/// rows: 320 x 328).
std::filesystem::path sourcePpm(const std::string& kind);

/// The JPEG cjpeg makes of the source `kind` with `options`; `name` names it in the cache (one
/// name for one kind and set of options). Besides the kinds above, "one-colour": 4000 x 3000 of
/// one colour, made for the JPEG and not kept.
std::filesystem::path makeCjpeg(const std::string& name, const std::string& kind, const std::vector<std::string>& options);

/// A CMYK JPEG (quality 95) that Pillow makes of the grey-rows source: Adobe's marker, the inks
/// inverted; with an ICC profile (sRGB's, made by Pillow's colour management) when asked.
std::filesystem::path makePillowCmykJpeg(bool iccProfile);

/// The JPEG Pillow saves of the grey-rows source resized (bicubic, smooth as a photo) to `width` x
/// `height`, with `saveArguments` (Python keyword arguments of Image.save, e.g.
/// "quality=90, subsampling=0, progressive=True"); `name` names it in the cache.
std::filesystem::path makePillowJpeg(const std::string& name, int width, int height, const std::string& saveArguments);

/// A picture as djpeg writes it: RGB samples, row by row (a grey picture's repeated).
struct ReferencePicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

/// `jpeg` decoded by djpeg at `eighths` eighths of its size.
ReferencePicture djpegOf(const std::filesystem::path& jpeg, int eighths = 8);

/// The largest difference of one sample between premultiplied ARGB32 words (opaque) and a
/// reference of the same size; 256 when the sizes differ or a word is not opaque.
int largestDifference(const std::vector<uint32_t>& words, int width, int height, const ReferencePicture& reference);

}  // namespace mivora::test
