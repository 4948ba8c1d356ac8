/*
 * Opens a picture file, picks its format from its first bytes and loads it into memory under a
 * byte limit; the helpers at the top word the errors. Loading starts at the file's current
 * position, so a caller that has read part of it must rewind first. Failures are returned as a
 * PictureError, and the message is dropped when the caller passes no string for it.
 */
#include "platform/media/PictureCodec.h"

#include <sys/stat.h>

#include "platform/file/UserFile.h"

namespace platform::media::picture {

// ---- errors ----

PictureError fail(std::string* why, PictureError error, std::string text) {
    if (why) *why = std::move(text);
    return error;
}

std::string sizeText(int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

PictureError tooLarge(std::string* why, int64_t w, int64_t h) {
    // A side below 1 is a damaged header, not a large picture, so 0x600 is reported as corrupt.
    if (w < 1 || h < 1)
        return fail(why, PictureError::kCorrupt, "the picture's header gives it a size of " + sizeText(w, h));
    return fail(why, PictureError::kTooLarge,
                "the picture is " + sizeText(w, h) + ", too large (the kit takes at most " +
                    std::to_string(kMaxPictureSide) + " pixels a side and " + std::to_string(kMaxSourcePixels) +
                    " pixels in all)");
}

PictureError tooLargeWhole(std::string* why, int64_t w, int64_t h) {
    return fail(why, PictureError::kTooLarge,
                "the picture is " + sizeText(w, h) + ", too large to decode whole (at most " +
                    std::to_string(kMaxPictureBytes >> 20) + " MiB)");
}

PictureError corrupt(std::string* why, const char* kind) {
    return fail(why, PictureError::kCorrupt, std::string("the ") + kind + " picture does not decode");
}

// ---- the file ----

namespace {
namespace picture_file {

// The rest of the file, or false when it is longer than `limit` or cannot be read. Its length
// is taken first where the file tells it, so the bytes are read into place at once.
bool readAll(std::FILE* file, size_t limit, std::vector<uint8_t>& out) {
    out.clear();
    struct stat st{};
    const long at = std::ftell(file);
    // Without a known length, or with nothing left by that length, the chunked loop below does the
    // reading.
    if (at >= 0 && ::fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > at) {
        const size_t expected = size_t(st.st_size - at);
        if (expected > limit) return false;
        out.resize(expected);
        const size_t n = std::fread(out.data(), 1, expected, file);
        out.resize(n);
        // A short read without a stream error succeeds with the bytes there were. A full one goes
        // on to the loop, which picks up anything appended since the length was taken.
        if (n < expected) return std::ferror(file) == 0;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        // Tested before the insert, so `out` never grows past `limit`.
        if (out.size() + n > limit) return false;
        out.insert(out.end(), chunk, chunk + n);
    }
    return std::ferror(file) == 0;
}

}  // namespace picture_file
}  // namespace

PictureError PictureInput::readWhole(std::string* why) {
    // No open file, too many bytes and a read error all give the same result.
    if (!file || !picture_file::readAll(file.get(), kMaxPictureBytes, data))
        return fail(why, PictureError::kTooLarge, "the file is too large or cannot be read");
    return PictureError::kNone;
}

PictureError PictureInput::readWholeAndClose(std::string* why) {
    const PictureError e = readWhole(why);
    // Closed even when the read failed, so another read through this input fails.
    file.reset();
    return e;
}

PictureError openPicture(const std::string& path, PictureInput& in, PictureFormat* format, std::string* why) {
    in.path = path;
    in.file.reset(platform::file::OpenRegularFile(path.c_str(), "rb"));
    if (!in.file) return fail(why, PictureError::kUnreadable, "it cannot be opened");
    uint8_t head[16];
    // A file shorter than 16 bytes is no error here: `n` says how much of `head` is filled.
    const size_t n = std::fread(head, 1, sizeof head, in.file.get());
    if (std::fseek(in.file.get(), 0, SEEK_SET) != 0) return fail(why, PictureError::kUnreadable, "it cannot be read");
    *format = sniffPictureFormat(head, n);
    return PictureError::kNone;
}

}  // namespace platform::media::picture
