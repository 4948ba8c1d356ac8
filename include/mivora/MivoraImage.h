// A decoded still picture as the public API passes it: size in pixels, scale (pixels per point),
// display orientation and premultiplied ARGB32 pixels (one native-endian 32-bit word per pixel,
// alpha in the high byte), row-major, width words per row.
//
// Threading: an image is an immutable value once made; share it freely.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraGeometry.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class MivoraImageOrientation : int {
    kUp = 0, kDown = 1, kLeft = 2, kRight = 3, kUpMirrored = 4, kDownMirrored = 5, kLeftMirrored = 6, kRightMirrored = 7
};

class MIVORA_EXPORT MivoraImage {
public:
    /// Null for a size below 1, more than 16384 on a side, or `pixels` not width x height words.
    static std::shared_ptr<const MivoraImage> create(int width, int height, std::vector<uint32_t> pixels,
                                                     double scale = 1.0,
                                                     MivoraImageOrientation orientation = MivoraImageOrientation::kUp);
    /// Decodes a PNG, JPEG, HEIF (HEIC) or WebP file whole (an animated WebP: its first frame, on
    /// its canvas); null when it is missing, unreadable
    /// or larger than 16384 pixels a side or 256 MiB decoded, with one error line naming the file
    /// and the reason. Pixels are sRGB: a picture in another colour space (Display P3, Adobe RGB),
    /// as its embedded ICC profile (JPEG, PNG, WebP, HEIF) or a HEIF's colour box of primaries
    /// and transfer says, is converted to sRGB as it is decoded (LittleCMS, relative colorimetric
    /// intent), and a CMYK JPEG's inks through its CMYK profile (perceptual intent); one without a
    /// profile or with an sRGB one is its values. A grey picture's grey profile is not used.
    /// Unset `orientation` takes the file's own: a
    /// JPEG's or a WebP's EXIF Orientation tag (the pixels stay as stored), up for PNG and for
    /// HEIF (whose rotation and mirror are applied to the pixels). A given one replaces it.
    static std::shared_ptr<const MivoraImage> load(const std::string& path, double scale = 1.0,
                                                   std::optional<MivoraImageOrientation> orientation = std::nullopt);
    /// The packaged image `name`, looked up as MivoraIConfig::config()->imageName(name) under the
    /// resource root (MivoraIConfig::resourceRoot()); a name without an extension that is not
    /// found as given is tried with ".png". On a screen of scale 2 or more the "@2x" file
    /// ("<name>@2x.png") comes first, as an image of scale 2. Null when nothing is found; a name
    /// missing from the configured bundle is logged once, at warning level.
    static std::shared_ptr<const MivoraImage> imageNamed(const std::string& name);

    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    double scale() const { return scale_; }
    MivoraImageOrientation orientation() const { return orientation_; }
    /// Orientations left, right and their mirrors: stored pixels lie sideways to the display.
    bool quarterTurn() const;
    /// Display size in points.
    MivoraSize size() const;
    const std::vector<uint32_t>& pixels() const { return pixels_; }
    /// True when some pixel is not fully opaque.
    bool hasAlpha() const { return hasAlpha_; }

private:
    MivoraImage() = default;
    /// load() without its log line: the picture decoded straight into the image's own pixels.
    static std::shared_ptr<const MivoraImage> decodeWhole(const std::string& path, double scale,
                                                          std::optional<MivoraImageOrientation> orientation,
                                                          std::string* why);
    int width_ = 0;
    int height_ = 0;
    double scale_ = 1.0;
    MivoraImageOrientation orientation_ = MivoraImageOrientation::kUp;
    bool hasAlpha_ = false;
    std::vector<uint32_t> pixels_;
};
