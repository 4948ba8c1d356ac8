/*
 * Makes pictures whose colours are tagged with a known profile, together with the sRGB pixels a
 * colour-managed reader should show for them. LittleCMS writes the profile, a Pillow script paints
 * the patches and converts them into it, and Pillow or libheif saves the file. A second script
 * reads that file back through the same profile, and its output is premultiplied to become the
 * reference. Every product is kept through cachedFixture under a name, so a name has to tell apart
 * all choices that change the bytes.
 */
#include "support/ColourPictures.h"

#include <lcms2.h>
#include <libheif/heif.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/MediaFixtures.h"
#include "support/Process.h"

namespace fs = std::filesystem;

namespace mivora::test {

namespace {


// Pillow's side: the picture made in sRGB and converted to the colour space of a profile
// ("none": left in sRGB; "srgb": Pillow's own sRGB profile, embedded), saved as `format`
// ("raw": the RGB values alone, for libheif's encoder).
constexpr const char kTaggedValuesScript[] = R"(
import sys
from PIL import Image, ImageCms
profile, fmt, out, k = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
colours = [(220, 40, 40), (40, 180, 60), (40, 70, 200), (240, 200, 40),
           (230, 120, 30), (200, 60, 170), (40, 190, 200), (225, 180, 150),
           (120, 170, 230), (90, 90, 90), (200, 200, 200), (110, 50, 150)]
im = Image.new('RGB', (64, 48))
for i, c in enumerate(colours):
    im.paste(c, (16 * (i % 4), 16 * (i // 4), 16 * (i % 4) + 16, 16 * (i // 4) + 16))
im = im.resize((64 * k, 48 * k), Image.NEAREST)
srgb = ImageCms.createProfile('sRGB')
icc = None
if fmt == 'jpeg-cmyk':
    inks = [(0, 0, 0, 0), (255, 0, 0, 0), (0, 255, 0, 0), (0, 0, 255, 0),
            (0, 0, 0, 255), (255, 255, 0, 0), (0, 255, 255, 0), (255, 0, 255, 0),
            (40, 80, 120, 30), (120, 30, 10, 60), (10, 120, 200, 20), (200, 200, 200, 200)]
    im = Image.new('CMYK', (64, 48))
    for i, c in enumerate(inks):
        im.paste(c, (16 * (i % 4), 16 * (i // 4), 16 * (i % 4) + 16, 16 * (i // 4) + 16))
    im.resize((64 * k, 48 * k), Image.NEAREST).save(out, 'JPEG', quality=95, icc_profile=open(profile, 'rb').read())
    sys.exit(0)
if profile == 'srgb':
    icc = ImageCms.ImageCmsProfile(srgb).tobytes()
elif profile != 'none':
    im = ImageCms.profileToProfile(im, srgb, profile, renderingIntent=ImageCms.INTENT_RELATIVE_COLORIMETRIC)
    icc = open(profile, 'rb').read()
extra = {'icc_profile': icc} if icc else {}
if fmt == 'raw':
    open(out, 'wb').write(im.tobytes())
elif fmt == 'jpeg':
    im.save(out, 'JPEG', quality=95, **extra)
elif fmt == 'webp':
    im.save(out, 'WEBP', quality=95, **extra)
else:
    im = im.convert('RGBA')
    alpha = im.getchannel('A')
    alpha.paste(160, (48 * k, 32 * k, 64 * k, 48 * k))
    im.putalpha(alpha)
    im.save(out, 'PNG', **extra)
)";

// Pillow's side of the reference: a picture Pillow reads, converted to sRGB with `profile` (or
// not, for "none"; a CMYK one through its perceptual table), written as straight RGBA bytes.
constexpr const char kTaggedReferenceScript[] = R"(
import sys
from PIL import Image, ImageCms
picture, profile, out = sys.argv[1], sys.argv[2], sys.argv[3]
im = Image.open(picture)
srgb = ImageCms.createProfile('sRGB')
if im.mode == 'CMYK':
    im = ImageCms.profileToProfile(im, profile, srgb, outputMode='RGB', renderingIntent=ImageCms.INTENT_PERCEPTUAL)
else:
    im = im.convert('RGBA')
    if profile != 'none':
        im = ImageCms.profileToProfile(im, profile, srgb, renderingIntent=ImageCms.INTENT_RELATIVE_COLORIMETRIC)
open(out, 'wb').write(im.convert('RGBA').tobytes())
)";

// Pillow's side of a translucent picture: 64 x 48 straight RGBA values in Adobe RGB, saturated
// colours (many beyond sRGB's gamut) over every alpha from 4 to 239 (a row each), saved with the
// profile as PNG or lossless WebP (its colours kept under any alpha).
constexpr const char kTranslucentValuesScript[] = R"(
import sys
from PIL import Image
profile, fmt, out = sys.argv[1], sys.argv[2], sys.argv[3]
levels = [0, 12, 40, 90, 150, 200, 235, 255]
values = bytearray()
for y in range(48):
    for x in range(64):
        n = x * 7 + y * 13
        values += bytes([levels[n % 8], levels[(n // 8 + 3 * x) % 8], levels[(n // 64 + 5 * x + y) % 8], 4 + 5 * y])
im = Image.frombytes('RGBA', (64, 48), bytes(values))
icc = open(profile, 'rb').read()
if fmt == 'webp':
    im.save(out, 'WEBP', lossless=True, exact=True, icc_profile=icc)
else:
    im.save(out, 'PNG', icc_profile=icc)
)";

// A file that cannot be opened gives an empty vector rather than an error, so the readers of pixel
// data compare the size with what they expect.
std::vector<uint8_t> readTaggedBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the Display P3 or Adobe RGB (1998) profile to `to`.
void writeTaggedProfile(TaggedColours colours, const fs::path& to) {
    // The white point of both colour spaces. LittleCMS adapts the primaries from it to the D50
    // white that profiles connect through.
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries;
    cmsToneCurve* curve = nullptr;
    if (colours == TaggedColours::kAdobeRgb) {
        primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        // 563 / 256 is 2.19921875, the exact gamma of Adobe RGB (1998).
        curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
    } else {
        primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
        // The order is the one LittleCMS wants for its type 4 curve: g, a, b, c, d, meaning (a * x
        // + b)^g from d upwards and c * x below it. At x = 0.04045 both parts give about 0.0031,
        // so the curve has no visible step.
        const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    }
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    // The profile holds its own copy of the curve, so the one curve shared by the three channels
    // is freed once, here.
    cmsFreeToneCurve(curve);
    const bool saved = profile && cmsSaveProfileToFile(profile, to.c_str());
    if (profile) cmsCloseProfile(profile);
    // Thrown only after the profile is closed, so a failure leaks nothing.
    if (!saved) throw std::runtime_error("taggedColourProfile: LittleCMS made no profile");
}

// A press's inks as the CMYK profile below shows them: inks that take some of each other's light
// and a black and a paper that are neither black nor white (so that the profile's colours are
// far from the plain subtraction a decoder makes without it); written as CIE Lab (v4 encoding).
cmsInt32Number sampleInks(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    // Inks run from 0 (none) to 65535 (full). With no ink each channel is 0.95 * 0.94 = 0.893, a
    // greyish paper; with full black alone it is 0.95 * 0.04 = 0.038, a dark grey.
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    const double paper = 0.95, black = std::pow(1 - k, 1.3) * 0.9 + 0.04;
    double rgb[3] = {paper * (1 - c) * (1 - 0.15 * m) * (1 - 0.05 * y) * black,
                     paper * (1 - m) * (1 - 0.25 * c) * (1 - 0.1 * y) * black,
                     paper * (1 - y) * (1 - 0.3 * m) * (1 - 0.2 * c) * black};
    cmsCIELab lab;
    // `cargo` is the sRGB to Lab transform that writeInkProfile hands to the sampler; it takes
    // doubles from 0 to 1, which is why the inks are mixed as fractions.
    cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    // A true result lets the sampling go on to the next grid point; a false one would stop it and
    // fail the whole table.
    return TRUE;
}

// Writes a CMYK profile (output class, Lab connection, one table from inks to Lab) to `to`.
void writeInkProfile(const fs::path& to) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 4, 3);
    // Nine points for each of four inks make 9^4 = 6561 nodes of three Lab values. The null table
    // leaves them for sampleInks to fill.
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    // Once inserted, the grid belongs to the pipeline and is freed with it. The insertion is
    // therefore last in the chain: if anything before it or the insertion itself fails, the grid
    // is still ours to free.
    bool saved = toLab && profile && table && grid && cmsStageSampleCLut16bit(grid, sampleInks, toLab, 0) &&
                 cmsPipelineInsertStage(table, cmsAT_BEGIN, grid);
    if (!saved && grid) cmsStageFree(grid);
    // The table between curves that change nothing: the layout a v4 table from inks is written in.
    saved = saved && cmsPipelineInsertStage(table, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr)) &&
            cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    if (saved) {
        // The version has to be set before the tags are written, since LittleCMS chooses the
        // stored form of the table by it; version 4 also matches the Lab encoding that sampleInks
        // writes.
        cmsSetProfileVersion(profile, 4.3);
        cmsSetDeviceClass(profile, cmsSigOutputClass);
        cmsSetColorSpace(profile, cmsSigCmykData);
        cmsSetPCS(profile, cmsSigLabData);
        cmsMLU* name = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(name, "en", "US", "Test press");
        // AToB0 is the perceptual table from inks to Lab, the one the reference script asks for
        // with its perceptual intent. No table leads back to inks, so the profile can be a source
        // of a conversion but not its destination.
        saved = cmsWriteTag(profile, cmsSigProfileDescriptionTag, name) && cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ()) &&
                cmsWriteTag(profile, cmsSigAToB0Tag, table) && cmsSaveProfileToFile(profile, to.c_str());
        cmsMLUfree(name);
    }
    // Releases everything whether or not the profile was saved; writing the tags copied the table
    // and the name, so the saved profile does not depend on them.
    if (table) cmsPipelineFree(table);
    if (profile) cmsCloseProfile(profile);
    if (toLab) cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    if (!saved) throw std::runtime_error("taggedColourProfile: LittleCMS made no CMYK profile");
}

// libheif's HEIF of the 64 x 48 RGB `values`, with `icc` in its colour box, or the Display P3
// code points when `coded`.
void writeTaggedHeif(const std::vector<uint8_t>& values, const std::vector<uint8_t>& icc, bool coded, const fs::path& to) {
    constexpr int kTaggedWidth = 64, kTaggedHeight = 48;
    // The values must be exactly 64 * 48 * 3 = 9216 bytes, because the row copy below does not
    // check its bounds. The test comes before any libheif object exists, so throwing here needs no
    // clean-up.
    if (values.size() != size_t(kTaggedWidth) * kTaggedHeight * 3) throw std::runtime_error("writeTaggedHeif: short values");
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_color_profile_nclx* nclx = nullptr;
    // From here each step runs only while `e` is still Ok. The first failure skips the rest and
    // falls through to the single clean-up at the end, where the pointers that were never set are
    // still null.
    heif_error e = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder);
    if (e.code == heif_error_Ok) {
        heif_encoder_set_lossy_quality(encoder, 95);
        e = heif_image_create(kTaggedWidth, kTaggedHeight, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    }
    if (e.code == heif_error_Ok) e = heif_image_add_plane(image, heif_channel_interleaved, kTaggedWidth, kTaggedHeight, 8);
    // "prof" is the colour box type for an unrestricted ICC profile. An empty `icc` leaves the
    // picture without one, as the untagged and code-point pictures need.
    if (e.code == heif_error_Ok && !icc.empty()) e = heif_image_set_raw_color_profile(image, "prof", icc.data(), icc.size());
    if (e.code == heif_error_Ok && coded) {
        nclx = heif_nclx_color_profile_alloc();
        // Primaries 12 with transfer 13 name Display P3. The matrix only says how RGB is turned
        // into the coded luma and chroma, so it does not change which colours are meant.
        heif_nclx_color_profile_set_color_primaries(nclx, 12);
        heif_nclx_color_profile_set_transfer_characteristics(nclx, 13);
        heif_nclx_color_profile_set_matrix_coefficients(nclx, 6);
        nclx->full_range_flag = 1;
        e = heif_image_set_nclx_color_profile(image, nclx);
    }
    if (e.code == heif_error_Ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        // Copied row by row because libheif chooses the stride, which may be wider than the 64 * 3
        // = 192 bytes of a row.
        for (int y = 0; y < kTaggedHeight; ++y)
            std::copy_n(&values[size_t(y) * kTaggedWidth * 3], size_t(kTaggedWidth) * 3, plane + size_t(y) * size_t(stride));
        heif_encoding_options* options = heif_encoding_options_alloc();
        // libheif leaves the code points out by default (for one platform's viewer); a phone writes them.
        options->macOS_compatibility_workaround_no_nclx_profile = coded ? 0 : 1;
        // The options only point at `nclx`, so it must stay alive until the encoding is done; it
        // is freed in the clean-up below.
        options->output_nclx_profile = coded ? nclx : nullptr;
        e = heif_context_encode_image(ctx, image, encoder, options, nullptr);
        heif_encoding_options_free(options);
    }
    if (e.code == heif_error_Ok) e = heif_context_write_to_file(ctx, to.c_str());
    // Copied into a string before the context is freed, since libheif may keep the text of an
    // error inside the context.
    const std::string message = e.code == heif_error_Ok ? "" : e.message;
    if (nclx) heif_nclx_color_profile_free(nclx);
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(ctx);
    if (!message.empty()) throw std::runtime_error("makeTaggedPicture: libheif: " + message);
}

// The result also feeds describe(), which drops the first character, so each extension must begin
// with a dot.
const char* taggedExtension(TaggedFormat format) {
    switch (format) {
        case TaggedFormat::kJpeg: return ".jpg";
        case TaggedFormat::kPng: return ".png";
        case TaggedFormat::kWebp: return ".webp";
        default: return ".heic";
    }
}

// The profile argument of the scripts.
std::string taggedProfileArgument(TaggedColours colours) {
    // A picture tagged by code points uses the Display P3 profile file too: its pixel values are
    // the same and only the label differs. Asking for the path also makes the profile if it is not
    // there yet, so a script can open it at once.
    switch (colours) {
        case TaggedColours::kUntagged: return "none";
        case TaggedColours::kSrgb: return "srgb";
        case TaggedColours::kDisplayP3Coded: return taggedColourProfile(TaggedColours::kDisplayP3).string();
        default: return taggedColourProfile(colours).string();
    }
}

// These words go into the fixture names, so two colours with the same slug would share one cached
// file.
std::string taggedSlug(TaggedColours colours) {
    switch (colours) {
        case TaggedColours::kUntagged: return "untagged";
        case TaggedColours::kSrgb: return "srgb";
        case TaggedColours::kDisplayP3: return "p3";
        case TaggedColours::kAdobeRgb: return "adobe";
        case TaggedColours::kCmyk: return "cmyk";
        default: return "p3-coded";
    }
}

}  // namespace

std::string describe(TaggedColours colours) {
    switch (colours) {
        case TaggedColours::kUntagged: return "sRGB without a profile";
        case TaggedColours::kSrgb: return "sRGB with its profile";
        case TaggedColours::kDisplayP3: return "Display P3 with its profile";
        case TaggedColours::kAdobeRgb: return "Adobe RGB with its profile";
        case TaggedColours::kCmyk: return "CMYK with its profile";
        default: return "Display P3 by code points";
    }
}

// The extension without its dot, such as "webp" or "heic". The picture makers pass it to the
// scripts as the format, so it is more than a label for messages.
std::string describe(TaggedFormat format) { return std::string(taggedExtension(format) + 1); }

// Throws std::invalid_argument for the untagged, sRGB and code-point choices, which have no
// profile file here. The others are written once and then found again by name.
fs::path taggedColourProfile(TaggedColours colours) {
    if (colours != TaggedColours::kDisplayP3 && colours != TaggedColours::kAdobeRgb && colours != TaggedColours::kCmyk)
        throw std::invalid_argument("taggedColourProfile: no profile file for " + describe(colours));
    return cachedFixture(std::string("colour-") + taggedSlug(colours) + ".icc", [&](const fs::path& tmp) {
        if (colours == TaggedColours::kCmyk)
            writeInkProfile(tmp);
        else
            writeTaggedProfile(colours, tmp);
    });
}

namespace {

// The reference of `file` (Pillow's colour-managed reading with `profile`, "none" for none): its
// straight RGBA premultiplied as the kit's words are, and its alpha.
void readTaggedReference(const fs::path& file, const std::string& name, const std::string& profile, int width,
                         int height, TaggedPicture& out) {
    // The fixture name does not include the profile, so `name` alone must imply which one was
    // used; otherwise a reference made with another profile would be taken from the cache.
    const fs::path rgba = cachedFixture(name + ".reference", [&](const fs::path& tmp) {
        runChecked({"/usr/bin/python3", "-c", kTaggedReferenceScript, file.string(), profile, tmp.string()});
    });
    const auto bytes = readTaggedBytes(rgba);
    const size_t n = size_t(width) * size_t(height);
    // Catches a picture that was decoded at another size as well as a cut-off file; the loop below
    // reads four bytes for each pixel without checking.
    if (bytes.size() != n * 4) throw std::runtime_error("makeTaggedPicture: the reference of " + name + " is short");
    out.shown.width = width;
    out.shown.height = height;
    out.shown.rgb.resize(n * 3);
    out.alpha.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t a = bytes[4 * i + 3];
        out.alpha[i] = uint8_t(a);
        // Premultiplies after the conversion to sRGB, rounding to the nearest: 200 at alpha 160
        // gives (32000 + 127) / 255 = 125, and at alpha 255 a value stays as it is.
        for (size_t c = 0; c < 3; ++c) out.shown.rgb[3 * i + c] = uint8_t((bytes[4 * i + c] * a + 127) / 255);
    }
}

}  // namespace

// The same Adobe RGB profile is embedded in the file and used for its reference. The 64 x 48
// passed on must match the size fixed in the script.
TaggedPicture makeTranslucentTaggedPicture(TaggedFormat format) {
    if (format != TaggedFormat::kPng && format != TaggedFormat::kWebp)
        throw std::invalid_argument("makeTranslucentTaggedPicture: PNG and WebP only");
    const std::string profile = taggedColourProfile(TaggedColours::kAdobeRgb).string();
    const std::string name = std::string("colour-adobe-translucent") + taggedExtension(format);
    TaggedPicture out;
    out.file = cachedFixture(name, [&](const fs::path& tmp) {
        runChecked({"/usr/bin/python3", "-c", kTranslucentValuesScript, profile, describe(format), tmp.string()});
    });
    readTaggedReference(out.file, name, profile, 64, 48, out);
    return out;
}

// Throws std::invalid_argument for combinations that cannot be made: code points outside HEIF,
// inks outside JPEG, a scale below 1, or a scaled HEIF, whose writer takes 64 x 48 only. The
// checks come first, so a refused request makes no fixture.
TaggedPicture makeTaggedPicture(TaggedFormat format, TaggedColours colours, int scale) {
    const bool heif = format == TaggedFormat::kHeif;
    if (colours == TaggedColours::kDisplayP3Coded && !heif)
        throw std::invalid_argument("makeTaggedPicture: code points are a HEIF's alone");
    const bool inks = colours == TaggedColours::kCmyk;
    if (inks && format != TaggedFormat::kJpeg) throw std::invalid_argument("makeTaggedPicture: inks are a JPEG's alone");
    if (scale < 1 || (heif && scale != 1)) throw std::invalid_argument("makeTaggedPicture: no such scale");
    const std::string profile = taggedProfileArgument(colours);
    const std::string k = std::to_string(scale);
    // For example, Display P3 as JPEG is "colour-p3-patches.jpg" at scale 1 and
    // "colour-p3-patches-x2.jpg" at scale 2, so sizes never share a file.
    const std::string name =
        "colour-" + taggedSlug(colours) + "-patches" + (scale == 1 ? std::string() : "-x" + k) + taggedExtension(format);
    TaggedPicture out;
    out.file = cachedFixture(name, [&](const fs::path& tmp) {
        if (!heif) {
            // The script knows "jpeg" but not "jpg", and saves any format it does not know as PNG,
            // so the extension has to be translated. Its PNG branch also gives the bottom right
            // patch an alpha of 160.
            const std::string kind = inks ? "jpeg-cmyk" : describe(format) == "jpg" ? "jpeg" : describe(format);
            runChecked({"/usr/bin/python3", "-c", kTaggedValuesScript, profile, kind, tmp.string(), k});
            return;
        }
        // Placed beside the temporary file and removed once read, so it does not stay behind as a
        // fixture of its own.
        const fs::path raw = tmp.string() + ".rgb";
        // The values alone (by code points: Display P3's, the profile left out).
        runChecked({"/usr/bin/python3", "-c", kTaggedValuesScript, profile, "raw", raw.string(), "1"});
        std::vector<uint8_t> icc;
        if (colours == TaggedColours::kSrgb) {
            cmsHPROFILE srgb = cmsCreate_sRGBProfile();
            cmsUInt32Number size = 0;
            // The first call, without a buffer, only reports the size; the second fills the
            // buffer. The profile comes from LittleCMS because "srgb" is a word for the script and
            // not a path that could be read.
            cmsSaveProfileToMem(srgb, nullptr, &size);
            icc.resize(size);
            cmsSaveProfileToMem(srgb, icc.data(), &size);
            cmsCloseProfile(srgb);
        } else if (colours == TaggedColours::kDisplayP3 || colours == TaggedColours::kAdobeRgb) {
            // Here `profile` is the path of the file the script converted with, so the embedded
            // profile matches the pixel values. For the untagged and code-point pictures `icc`
            // stays empty.
            icc = readTaggedBytes(profile);
        }
        const auto values = readTaggedBytes(raw);
        fs::remove(raw);
        writeTaggedHeif(values, icc, colours == TaggedColours::kDisplayP3Coded, tmp);
    });
    // A HEIF is first decoded to PNG so that the reference script can open it with Pillow. Its
    // reference is thus taken from the decoded pixels, with the encoder's losses already in them.
    const fs::path readable =
        heif ? cachedFixture(name + ".png", [&](const fs::path& tmp) { runChecked({"heif-convert", out.file.string(), tmp.string()}); })
             : out.file;
    // Values already in sRGB need no conversion, with or without an embedded profile. For the rest
    // the profile is passed by path, so the reference does not depend on heif-convert carrying the
    // tag over to the PNG.
    const bool srgbValues = colours == TaggedColours::kUntagged || colours == TaggedColours::kSrgb;
    readTaggedReference(readable, name, srgbValues ? "none" : profile, 64 * scale, 48 * scale, out);
    return out;
}

}  // namespace mivora::test
