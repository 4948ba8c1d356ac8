// Pictures and videos as a phone leaves them in its library, made at test time and cached like the
// media fixtures. Every picture shows the four solid quadrants of quadrantColour (MediaFixtures.h)
// as stored; the upright picture is what its orientation makes of them.
//  - JPEG: compressed by libjpeg-turbo (4:2:0, quality 90), baseline or progressive; an EXIF
//    orientation is written by exiftool, as a whole EXIF block after the JFIF segment, the way
//    cameras and editors leave it.
//  - HEIC: libheif's HEVC encoder, with a HEIF rotation (when this libheif can encode HEVC).
//  - WebP: lossless, by ffmpeg's libwebp encoder.
// Errors: a failed tool run throws std::runtime_error with its command line and standard error.
#pragma once

#include <mivora/MivoraImage.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mivora::test {

struct CameraJpeg {
    int width = 4032;
    int height = 3024;
    bool progressive = false;
    int exifOrientation = 0;  ///< 1 to 8 written by exiftool; 0: no EXIF at all
};
std::filesystem::path makeCameraJpeg(const CameraJpeg& recipe);
/// A four-colour JPEG of `width` x `height` as libjpeg-turbo writes one from CMYK pixels: YCCK
/// with Adobe's marker, the inks stored inverted (255: no ink), 4:2:0, quality 95. Its inks are
/// those that give the quadrants' colours (cyan = 255 - red and so on, black from the darkest).
std::filesystem::path makeYcckJpeg(int width, int height);

/// True when libheif here can encode HEVC (makeQuadrantHeic works).
bool canEncodeHeic();
/// A HEIC of `width` x `height` stored pixels shown turned `clockwise` degrees (0, 90, 180 or
/// 270), with a thumbnail whose longer side is `thumbnail` pixels when it is not 0 (as phones
/// write them). Throws when libheif cannot encode.
std::filesystem::path makeQuadrantHeic(int width, int height, int clockwise, int thumbnail = 0);

/// A HEIC laid out as phone cameras write it: a grid of `tile` x `tile` HEVC tiles (hidden items,
/// one decoder configuration shared by all) cropped to `width` x `height` stored pixels, shown
/// turned `clockwise` degrees (an irot on the grid and on its thumbnail), with a thumbnail whose
/// longer side is `thumbnail` pixels (0: none) and the colour box libheif writes. Each tile is
/// encoded by libheif's HEVC encoder at its fastest; the file's boxes are put together here,
/// since libheif cannot write a grid. The picture shows phoneHeicColour; a `markedThumbnail`
/// shows it inverted, so that a test sees which of the two was decoded. Throws when libheif
/// cannot encode. `strayAuxiliaries` adds that many auxiliary-picture references to the grid from
/// items the file does not have (as a hostile file names them) and a mirror on the grid.
struct PhoneHeic {
    int width = 5000;
    int height = 3000;
    int tile = 512;
    int clockwise = 0;
    int thumbnail = 320;
    bool markedThumbnail = false;
    int strayAuxiliaries = 0;
};
std::filesystem::path makePhoneHeic(const PhoneHeic& recipe);
/// The 0xRRGGBB of a phone HEIC's stored picture (`width` x `height`) at pixel (x, y): red across,
/// green down, blue in squares of 64 pixels, so that every tile differs from its neighbours.
uint32_t phoneHeicColour(int x, int y, int width, int height);

/// A lossless WebP of `width` x `height` (even sides).
std::filesystem::path makeQuadrantWebp(int width, int height);
/// A lossy WebP of `width` x `height` (up to 16383 a side), encoded by libwebp at its fastest:
/// large pictures in little time and few bytes.
std::filesystem::path makeLargeQuadrantWebp(int width, int height);
/// An RGB PNG of `width` x `height`, written row by row (never held whole): large pictures in a
/// few hundred kilobytes.
std::filesystem::path makeLargeQuadrantPng(int width, int height);

/// One file of the phone library and what the library must make of it.
struct PhoneFile {
    std::string name;
    bool video = false;
    int width = 0, height = 0;  ///< upright
    /// For pictures: the colour (0xRRGGBB) shown at the upright picture's top left corner.
    unsigned topLeft = 0;
};

/// What is wrong with `image` as the upright picture of `file` (its size, orientation and top left
/// colour); empty when nothing is.
std::string uprightMismatch(const MivoraImage& image, const PhoneFile& file);

/// Fills `root` with the phone library: a portrait and a landscape video (2 s) and a portrait one
/// stored turned, a camera JPEG of 4032 x 3024 with EXIF orientation 6 (only when `cameraSize`),
/// progressive JPEGs with orientation 8 and without EXIF, a tiny baseline JPEG, a HEIC turned a
/// quarter (when encodable), a PNG, a GIF and a WebP. Returns the files in name order.
std::vector<PhoneFile> buildPhoneLibrary(const std::filesystem::path& root, bool cameraSize = true);

}  // namespace mivora::test
