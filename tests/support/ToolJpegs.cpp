/*
 * Runs ffmpeg, cjpeg, Pillow and djpeg as child processes to make test JPEGs and to decode them
 * into reference samples. The makers give cachedFixture() a file name and a callback that writes
 * to the temporary path it receives. The kept source pictures go through the same cache, while the
 * one-colour source exists just as long as its JPEG is being made. djpegOf() parses the PNM that
 * djpeg prints, and largestDifference() holds decoded words against that result.
 */
#include "support/ToolJpegs.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "support/MediaFixtures.h"
#include "support/Process.h"

namespace fs = std::filesystem;

namespace mivora::test {

namespace {

// Writes the source picture `kind` to `ppm`.
void writeSource(const std::string& kind, const fs::path& ppm) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i"};
    if (kind == "one-colour") {
        argv.push_back("color=c=0x3C6E9B:s=4000x3000");
    } else if (kind == "grey-rows" || kind == "letterbox") {
        // The fractal is 232 rows high: padding to 256 leaves 24 rows below it, and padding to 328
        // from row 48 leaves 48 above and 328 - 48 - 232 = 48 below.
        argv.insert(argv.end(), {"mandelbrot=s=320x232:end_pts=1", "-vf",
                                 kind == "grey-rows" ? "pad=320:256:0:0:color=0x808080" : "pad=320:328:0:48:color=black"});
    } else {
        throw std::invalid_argument("no source picture " + kind);
    }
    argv.insert(argv.end(), {"-frames:v", "1", "-c:v", "ppm", "-f", "image2", ppm.string()});
    runChecked(argv);
}

}  // namespace

fs::path sourcePpm(const std::string& kind) {
    if (kind == "one-colour") throw std::invalid_argument("sourcePpm: the one-colour source is not kept");
    return cachedFixture("jpeg-source-" + kind + ".ppm", [&](const fs::path& tmp) { writeSource(kind, tmp); });
}

fs::path makeCjpeg(const std::string& name, const std::string& kind, const std::vector<std::string>& options) {
    return cachedFixture("jpeg-cjpeg-" + name + ".jpg", [&](const fs::path& tmp) {
        // The large one-colour source (36 MB) is made beside the JPEG and not kept.
        const bool passing = kind == "one-colour";
        const fs::path source = passing ? fs::path(tmp.string() + ".ppm") : sourcePpm(kind);
        if (passing) writeSource(kind, source);
        std::vector<std::string> argv{"cjpeg"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-outfile", tmp.string(), source.string()});
        try {
            runChecked(argv);
        } catch (...) {
            // The extra PPM belongs to this callback, so it is removed on failure too before the
            // tool's error is passed on.
            if (passing) fs::remove(source);
            throw;
        }
        if (passing) fs::remove(source);
    });
}

fs::path makePillowCmykJpeg(bool iccProfile) {
    const fs::path source = sourcePpm("grey-rows");
    return cachedFixture(std::string("jpeg-pillow-cmyk") + (iccProfile ? "-icc" : "") + ".jpg", [&](const fs::path& tmp) {
        const std::string script =
            "import sys\n"
            "from PIL import Image, ImageCms\n"
            "im = Image.open(sys.argv[1]).convert('CMYK')\n"
            "extra = {'icc_profile': ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()} "
            "if sys.argv[3] == '1' else {}\n"
            "im.save(sys.argv[2], 'JPEG', quality=95, **extra)\n";
        // The system's interpreter, which the system's Pillow belongs to.
        runChecked({"/usr/bin/python3", "-c", script, source.string(), tmp.string(), iccProfile ? "1" : "0"});
    });
}

// saveArguments is pasted into the script as Python source and must be valid keyword arguments;
// the paths and sizes travel through sys.argv and need no quoting.
fs::path makePillowJpeg(const std::string& name, int width, int height, const std::string& saveArguments) {
    const fs::path source = sourcePpm("grey-rows");
    return cachedFixture("jpeg-pillow-" + name + ".jpg", [&](const fs::path& tmp) {
        const std::string script =
            "import sys\n"
            "from PIL import Image\n"
            "im = Image.open(sys.argv[1]).convert('RGB').resize((int(sys.argv[3]), int(sys.argv[4])), Image.BICUBIC)\n"
            "im.save(sys.argv[2], 'JPEG', " + saveArguments + ")\n";
        runChecked({"/usr/bin/python3", "-c", script, source.string(), tmp.string(), std::to_string(width), std::to_string(height)});
    });
}

ReferencePicture djpegOf(const fs::path& jpeg, int eighths) {
    const auto run = runChecked({"djpeg", "-scale", std::to_string(eighths) + "/8", jpeg.string()});
    std::istringstream in(run.out);
    std::string magic;
    int maxval = 0;
    ReferencePicture out;
    in >> magic >> out.width >> out.height >> maxval;
    // Takes exactly the one whitespace byte that ends the header. Skipping whitespace freely could
    // swallow first samples with values such as 0x0A or 0x20.
    in.get();
    if ((magic != "P6" && magic != "P5") || maxval != 255 || out.width < 1 || out.height < 1)
        throw std::runtime_error("djpegOf: djpeg wrote no 8-bit PNM for " + jpeg.string());
    const size_t channels = magic == "P6" ? 3 : 1, n = size_t(out.width) * size_t(out.height);
    std::vector<uint8_t> raw(n * channels);
    in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
    if (size_t(in.gcount()) != raw.size()) throw std::runtime_error("djpegOf: djpeg's picture is short for " + jpeg.string());
    out.rgb.resize(n * 3);
    // A grey sample serves three output bytes: rgb[3], rgb[4] and rgb[5] all come from raw[1].
    for (size_t i = 0; i < n * 3; ++i) out.rgb[i] = raw[channels == 3 ? i : i / 3];
    return out;
}

int largestDifference(const std::vector<uint32_t>& words, int width, int height, const ReferencePicture& reference) {
    // 256 is one more than two 8-bit samples can differ by, so a mismatch fails any tolerance up
    // to 255.
    if (width != reference.width || height != reference.height || words.size() != reference.rgb.size() / 3) return 256;
    int largest = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] >> 24 != 0xFF) return 256;
        for (int c = 0; c < 3; ++c) {
            // The shifts 16, 8 and 0 take red, green and blue in the order of reference.rgb:
            // 0xFF3C6E9B gives 0x3C, 0x6E, 0x9B. With alpha at 0xFF, premultiplied samples equal
            // the plain ones.
            const int sample = int(words[i] >> (16 - 8 * c) & 0xFF);
            largest = std::max(largest, std::abs(sample - int(reference.rgb[3 * i + size_t(c)])));
        }
    }
    return largest;
}

}  // namespace mivora::test
