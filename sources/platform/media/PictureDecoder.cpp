#include "platform/media/PictureDecoder.h"

#include <libheif/heif.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <webp/decode.h>
#include <webp/demux.h>

// libjpeg needs FILE and size_t before it.
#include <cstddef>
#include <cstdio>
extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <tuple>

#include "platform/av/AvHandles.h"
#include "platform/av/MediaInput.h"
#include "platform/av/Scale.h"
#include "platform/file/UserFile.h"
#include "platform/media/HeifItems.h"
#include "platform/media/PictureColour.h"
#include "platform/media/PictureLimit.h"

namespace platform::media {

namespace {

// ---- the meter of decode memory ----

std::atomic<size_t> largestBytes{0};

void noteBytes(size_t bytes) {
    size_t seen = largestBytes.load(std::memory_order_relaxed);
    while (bytes > seen && !largestBytes.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
    }
}

// ---- errors ----

PictureError fail(std::string* why, PictureError error, std::string text) {
    if (why) *why = std::move(text);
    return error;
}

std::string sizeText(int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// A source beyond what the kit handles (or of no size at all, which is damage).
PictureError tooLarge(std::string* why, int64_t w, int64_t h) {
    if (w < 1 || h < 1)
        return fail(why, PictureError::kCorrupt, "the picture's header gives it a size of " + sizeText(w, h));
    return fail(why, PictureError::kTooLarge,
                "the picture is " + sizeText(w, h) + ", too large (the kit takes at most " +
                    std::to_string(kMaxPictureSide) + " pixels a side and " + std::to_string(kMaxSourcePixels) +
                    " pixels in all)");
}

// A source that can only be decoded whole, and is larger whole than the kit decodes.
PictureError tooLargeWhole(std::string* why, int64_t w, int64_t h) {
    return fail(why, PictureError::kTooLarge,
                "the picture is " + sizeText(w, h) + ", too large to decode whole (at most " +
                    std::to_string(kMaxPictureBytes >> 20) + " MiB)");
}

PictureError corrupt(std::string* why, const char* kind) {
    return fail(why, PictureError::kCorrupt, std::string("the ") + kind + " picture does not decode");
}

// ---- files ----

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The rest of the file, or false when it is longer than `limit` or cannot be read. Its length
// is taken first where the file tells it, so the bytes are read into place at once.
bool readAll(std::FILE* file, size_t limit, std::vector<uint8_t>& out) {
    out.clear();
    struct stat st{};
    const long at = std::ftell(file);
    if (at >= 0 && ::fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > at) {
        const size_t expected = size_t(st.st_size - at);
        if (expected > limit) return false;
        out.resize(expected);
        const size_t n = std::fread(out.data(), 1, expected, file);
        out.resize(n);
        if (n < expected) return std::ferror(file) == 0;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        if (out.size() + n > limit) return false;
        out.insert(out.end(), chunk, chunk + n);
    }
    return std::ferror(file) == 0;
}

// Makes `pixels` `count` words for a decoder to write. A whole picture is tens of megabytes, and
// what costs most in taking it is the first touch of each page: the buffer is advised into huge
// pages before it is touched, so that it takes one fault every 2 MiB, not every 4 KiB.
void allocatePixels(std::vector<uint32_t>& pixels, size_t count) {
    constexpr size_t kHugePage = size_t(2) << 20;
    pixels.clear();
    pixels.reserve(count);
    const auto begin = reinterpret_cast<uintptr_t>(pixels.data());
    const uintptr_t first = (begin + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    const uintptr_t last = (begin + count * sizeof(uint32_t)) & ~uintptr_t(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    pixels.resize(count);
}

// ---- sizes ----

struct Size {
    int w = 0, h = 0;
    int64_t pixels() const { return int64_t(w) * h; }
};

// The stored size to cover for a request of minW x minH displayed pixels (sides swapped for a
// picture turned a quarter); {0, 0} for the whole picture.
Size storedRequest(int minW, int minH, PictureOrientation o) {
    if (minW < 1 || minH < 1) return {};
    return turnsQuarter(o) ? Size{minH, minW} : Size{minW, minH};
}

// The smallest size of the W x H picture, aspect kept, that covers `ask` (the whole for none).
Size coverSize(int W, int H, Size ask) {
    if (ask.w < 1 || ask.h < 1) return {W, H};
    const double f = std::min(1.0, std::max(double(ask.w) / W, double(ask.h) / H));
    return {std::clamp(int(std::ceil(W * f - 1e-9)), 1, W), std::clamp(int(std::ceil(H * f - 1e-9)), 1, H)};
}

// `s`, or the largest size of the W x H picture within the decoded limit when `s` is beyond it.
Size withinLimit(Size s, int W, int H) {
    if (s.pixels() <= kMaxPicturePixels) return s;
    const double f = std::sqrt(double(kMaxPicturePixels) / (double(W) * double(H)));
    return {std::max(1, int(W * f)), std::max(1, int(H * f))};
}

// Premultiplies one straight sample of red, green, blue and alpha into an ARGB32 word, rounding
// c * a / 255.
inline uint32_t premultiplied(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (pm(r) << 16) | (pm(g) << 8) | pm(b);
}

// Premultiplied ARGB32 words (BGRA in memory on a little-endian host) scaled down to `to` with
// swscale's area filter; false when it fails.
bool scaleWords(const uint32_t* from, int W, int H, int strideBytes, Size to, std::vector<uint32_t>& out) {
    const AVPixelFormat format = std::endian::native == std::endian::little ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
    av::SwsContextPtr sws(sws_getContext(W, H, format, to.w, to.h, format, SWS_AREA, nullptr, nullptr, nullptr));
    if (!sws) return false;
    out.assign(size_t(to.w) * size_t(to.h), 0);
    const uint8_t* src[4] = {reinterpret_cast<const uint8_t*>(from), nullptr, nullptr, nullptr};
    const int srcStride[4] = {strideBytes, 0, 0, 0};
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(out.data()), nullptr, nullptr, nullptr};
    const int dstStride[4] = {to.w * 4, 0, 0, 0};
    return av::ScalePicture(sws.get(), src, srcStride, H, format, to.w, to.h, dst, dstStride);
}

// ---- EXIF orientation ----

PictureOrientation fromExifOrientation(unsigned v) {
    switch (v) {
        case 2: return PictureOrientation::kUpMirrored;
        case 3: return PictureOrientation::kDown;
        case 4: return PictureOrientation::kDownMirrored;
        case 5: return PictureOrientation::kLeftMirrored;
        case 6: return PictureOrientation::kRight;
        case 7: return PictureOrientation::kRightMirrored;
        case 8: return PictureOrientation::kLeft;
        default: return PictureOrientation::kUp;  // 1, missing or out of range
    }
}

// The Orientation tag (0x0112) of IFD0 in a TIFF structure of `size` bytes; 1 when absent or
// unreadable. Every read is checked against the block.
unsigned tiffOrientation(const uint8_t* tiff, size_t size) {
    if (size < 8) return 1;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? uint32_t(tiff[at] | (tiff[at + 1] << 8)) : uint32_t((tiff[at] << 8) | tiff[at + 1]);
    };
    auto u32 = [&](size_t at) -> uint32_t { return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2); };
    if (u16(2) != 42) return 1;
    // Sums, never differences of the size: a block of 8 to 11 bytes must not wrap a bound around.
    const size_t ifd = u32(4);
    if (ifd + 2 > size) return 1;
    const size_t entries = u16(ifd);
    for (size_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (e + 12 > size) return 1;
        if (u16(e) != 0x0112) continue;
        // SHORT, one value, held in the entry itself.
        if (u16(e + 2) != 3 || u32(e + 4) != 1) return 1;
        return u16(e + 8);
    }
    return 1;
}

// ---- JPEG ----

// What a walk over a JPEG's segments finds: the orientation of the first EXIF block before the
// scan data, and where each scan's entropy-coded data ends (at the marker that ends it, or at the
// end of the file when that comes first). The walk judges nothing: where the segments are damaged
// it stops, and libjpeg says what is wrong.
struct JpegLayout {
    PictureOrientation orientation = PictureOrientation::kUp;
    std::vector<size_t> scanEnds;
    std::vector<std::span<const uint8_t>> iccChunks;  // the APP2 "ICC_PROFILE" bodies, as met
};

// Walks the segments of the JPEG in `data` (SOI first). Markers may be preceded by fill bytes
// (0xFF), restart markers included. Every read is checked against the data.
JpegLayout walkJpeg(const uint8_t* data, size_t size) {
    JpegLayout out;
    bool sawExif = false;
    size_t pos = 2;  // after SOI
    while (pos < size && data[pos] == 0xFF) {
        while (pos < size && data[pos] == 0xFF) ++pos;  // fill bytes before the marker
        if (pos >= size) break;
        const uint8_t marker = data[pos++];
        if (marker == 0xD9) break;                                           // EOI
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // segments without length
        if (pos + 2 > size) break;
        const size_t length = size_t(data[pos] << 8) | data[pos + 1];
        if (length < 2 || length > size - pos) break;
        const uint8_t* body = data + pos + 2;
        const size_t bodySize = length - 2;
        pos += length;
        if (marker == 0xE1 && !sawExif && out.scanEnds.empty() && bodySize >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0) {
            sawExif = true;
            out.orientation = fromExifOrientation(tiffOrientation(body + 6, bodySize - 6));
            continue;
        }
        if (marker == 0xE2 && out.scanEnds.empty() && bodySize > 14 && std::memcmp(body, "ICC_PROFILE", 12) == 0) {
            out.iccChunks.emplace_back(body + 12, bodySize - 12);
            continue;
        }
        if (marker != 0xDA) continue;
        // A scan: its coded data runs up to the first 0xFF (of a run of them) followed by neither
        // a stuffed zero nor a restart marker.
        size_t end = size;
        for (;;) {
            const void* ff = pos < size ? std::memchr(data + pos, 0xFF, size - pos) : nullptr;
            if (!ff) {
                pos = size;
                break;
            }
            const size_t at = size_t(static_cast<const uint8_t*>(ff) - data);
            size_t next = at;
            while (next < size && data[next] == 0xFF) ++next;
            if (next < size && (data[next] == 0x00 || (data[next] >= 0xD0 && data[next] <= 0xD7))) {
                pos = next + 1;
                continue;
            }
            end = next < size ? at : size;
            pos = end;
            break;
        }
        out.scanEnds.push_back(end);
    }
    return out;
}

// The ICC profile a JPEG's APP2 chunks hold (split over as many as it needs, each numbered from 1
// with their count); empty when there is none, or when its chunks do not make one whole.
std::vector<uint8_t> jpegIccProfile(const JpegLayout& layout) {
    std::vector<uint8_t> profile;
    const auto& chunks = layout.iccChunks;
    if (chunks.empty()) return profile;
    const size_t count = chunks[0][1];
    if (count != chunks.size()) return profile;
    for (size_t n = 1; n <= count; ++n) {
        const auto chunk = std::find_if(chunks.begin(), chunks.end(), [&](const auto& c) { return c[0] == n && c[1] == count; });
        if (chunk == chunks.end()) return {};
        profile.insert(profile.end(), chunk->begin() + 2, chunk->end());
    }
    return profile;
}

// Arithmetic coding has no end of its own: the encoder leaves out the zero bytes that would end
// a scan's data, and the decoder reads zeros past the marker for as long as the scan has
// decisions left, without a word. A run of likely decisions (a flat part of the picture) costs
// next to nothing, so a whole picture of one colour takes a few bytes, and its data ends long
// before its last rows; a scan cut off decodes just as quietly, its rest as the likeliest
// picture. What tells them apart is how many of those zeros the decoder takes: after a whole
// scan's data, only the last decisions it left open and the cheap runs after them (a flat run
// costs a bit for a few hundred blocks, and cheaper the longer it goes); after a cut, the rest of
// the picture as it was, busy, at about a bit a decision until its statistics settle. So the
// source hands the decoder those zeros itself, one byte at a time, and a scan that takes more of
// them than a fixed slack and a byte for every kArithmeticFreeBlocksPerByte blocks from the MCU
// row it began taking them in is cut off. A DC refinement scan is left out: it spends one bit on
// every block whatever the picture (a fixed probability), so its zeros tell nothing, and what a
// cut there loses is the last bit of the blocks' mean.
constexpr size_t kArithmeticSlackBytes = 16;
constexpr int64_t kArithmeticFreeBlocksPerByte = 64;

// How many bytes of its decoder's memory (beside the decoded pixels) a JPEG file may ask for,
// for each of its own bytes, when that is more than kMaxPictureBytes. A progressive picture's
// coefficients take 128 bytes a block, and a Huffman-coded one spends at least a bit on every
// block's DC: 1024 times its bytes at most (a one-colour picture comes near half that; a smooth
// photo at 4:4:4 takes 100 to 300 times). An arithmetic-coded picture can cost less than a bit a
// block only where it is nearly flat, and a large one that does is refused.
constexpr size_t kJpegBytesPerFileByte = 1024;

// Refined progressive pictures with absurd numbers of scans (each a pass over every block of
// its components, a few tens of nanoseconds a block even where it holds no data) are refused; no
// encoder writes more than a few dozen, and libjpeg's own tools at most 100. On a large picture
// the passes are counted in blocks: the scans together may go over the picture's blocks
// kMaxJpegPasses times (what 100 scans of every component come to), or over
// kJpegFreeBlockPasses blocks when that is more (well under a second), so that a file of a few
// hundred kilobytes cannot keep the decoder a minute on a 100 MP picture.
constexpr int kMaxJpegScans = 500;
constexpr int64_t kMaxJpegPasses = 100;
constexpr int64_t kJpegFreeBlockPasses = int64_t(16) << 20;

// One decode's state that libjpeg's callbacks reach through the structures it is handed (every
// field plain: libjpeg leaves its frames by longjmp).
struct JpegSession {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    PictureError error = PictureError::kNone;
    char text[JMSG_LENGTH_MAX + 96] = {};
    const uint8_t* data = nullptr;
    size_t size = 0;
    const size_t* scanEnds = nullptr;
    size_t scanCount = 0;
    size_t next = 0;        // the end of what the source has handed out
    bool arithmetic = false;
    int zeroScan = 0;       // the scan (from 1) the zeros below are counted for
    JDIMENSION zeroRow = 0;  // its MCU row when the first of them was read
    size_t zeroBytes = 0;
    int passScan = 0;          // the last scan (from 1) whose blocks are counted in passedBlocks
    int64_t passedBlocks = 0;  // the blocks of the scans so far, each counted once a scan
};

JpegSession& sessionOf(j_common_ptr cinfo) { return *static_cast<JpegSession*>(cinfo->client_data); }

[[noreturn]] void jpegStop(j_common_ptr cinfo, PictureError error, const char* text) {
    JpegSession& s = sessionOf(cinfo);
    s.error = error;
    std::snprintf(s.text, sizeof s.text, "%s", text);
    std::longjmp(s.jump, 1);
}

void jpegErrorExit(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, message);
    char text[sizeof message + 64];
    const int code = cinfo->err->msg_code;
    if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY) {
        const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        std::snprintf(text, sizeof text,
                      "the picture is %ux%u, too large to decode (its decoder would hold more than %ld MiB)",
                      d->image_width, d->image_height, cinfo->mem->max_memory_to_use >> 20);
        jpegStop(cinfo, PictureError::kTooLarge, text);
    }
    std::snprintf(text, sizeof text, "the JPEG picture does not decode (%s)", message);
    jpegStop(cinfo, PictureError::kCorrupt, text);
}

// Warnings: the picture is shown as libjpeg decodes it, damage and all, unless the data of a
// Huffman-coded scan ran out before its blocks did (cut off: the rest would be grey).
void jpegMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // traces
    if (cinfo->err->msg_code == JWRN_HIT_MARKER)
        jpegStop(cinfo, PictureError::kCorrupt, "the JPEG picture is cut off inside its scan data");
    ++cinfo->err->num_warnings;
}

// The blocks of the components of the scan `c` is in (or of the whole picture).
int64_t jpegBlocks(const jpeg_decompress_struct& c, bool wholePicture) {
    int64_t blocks = 0;
    const int n = wholePicture ? c.num_components : c.comps_in_scan;
    for (int i = 0; i < n; ++i) {
        const jpeg_component_info* comp = wholePicture ? &c.comp_info[i] : c.cur_comp_info[i];
        blocks += int64_t(comp->width_in_blocks) * comp->height_in_blocks;
    }
    return blocks;
}

// Called before each row of input libjpeg reads: counts each scan's blocks as the scan begins,
// and stops before the scan that would take the decoder past the bounds above.
void jpegProgress(j_common_ptr cinfo) {
    const auto& c = *reinterpret_cast<j_decompress_ptr>(cinfo);
    JpegSession& s = sessionOf(cinfo);
    if (c.input_scan_number == s.passScan || c.comps_in_scan < 1) return;
    s.passScan = c.input_scan_number;
    s.passedBlocks += jpegBlocks(c, false);
    if (c.input_scan_number > kMaxJpegScans ||
        s.passedBlocks > std::max(kJpegFreeBlockPasses, kMaxJpegPasses * jpegBlocks(c, true)))
        jpegStop(cinfo, PictureError::kCorrupt, "the JPEG picture has more scans than any picture needs");
}

void jpegInitSource(j_decompress_ptr) {}
void jpegTermSource(j_decompress_ptr) {}

// Hands the data out up to the end of the next scan's coded data, so that the arithmetic
// decoder's reads past it are seen: while the scan has blocks left they get a zero byte each,
// counted (see kArithmeticSlackBytes). At the end of the data comes an EOI, as libjpeg's own
// sources insert one: the file may lack its own, and a scan cut off is told by its decoder.
boolean jpegFillInput(j_decompress_ptr cinfo) {
    static const JOCTET kZero[1] = {0};
    static const JOCTET kEoi[2] = {0xFF, JPEG_EOI};
    JpegSession& s = sessionOf(reinterpret_cast<j_common_ptr>(cinfo));
    const size_t at = s.next;
    const int scan = cinfo->input_scan_number;
    const bool dcRefinement = cinfo->Ss == 0 && cinfo->Ah != 0;
    if (s.arithmetic && !dcRefinement && scan >= 1 && size_t(scan) <= s.scanCount && s.scanEnds[scan - 1] == at &&
        cinfo->input_iMCU_row < cinfo->total_iMCU_rows) {
        if (s.zeroScan != scan) {
            s.zeroScan = scan;
            s.zeroRow = cinfo->input_iMCU_row;
            s.zeroBytes = 0;
        }
        ++s.zeroBytes;
        const int64_t rowsLeft = int64_t(cinfo->total_iMCU_rows) - s.zeroRow;
        int64_t blocksPerRow = 0;  // of the scan's components, in one row of MCUs
        for (int i = 0; i < cinfo->comps_in_scan; ++i)
            blocksPerRow += int64_t(cinfo->cur_comp_info[i]->width_in_blocks) * cinfo->cur_comp_info[i]->v_samp_factor;
        if (s.zeroBytes > kArithmeticSlackBytes + size_t(rowsLeft * blocksPerRow / kArithmeticFreeBlocksPerByte))
            jpegStop(reinterpret_cast<j_common_ptr>(cinfo), PictureError::kCorrupt,
                     "the JPEG picture is cut off inside its scan data");
        cinfo->src->next_input_byte = kZero;
        cinfo->src->bytes_in_buffer = 1;
        return TRUE;
    }
    if (at >= s.size) {
        cinfo->src->next_input_byte = kEoi;
        cinfo->src->bytes_in_buffer = 2;
        return TRUE;
    }
    size_t end = s.size;
    for (size_t i = 0; i < s.scanCount; ++i)
        if (s.scanEnds[i] > at) end = std::min(end, s.scanEnds[i]);
    cinfo->src->next_input_byte = s.data + at;
    cinfo->src->bytes_in_buffer = end - at;
    s.next = end;
    return TRUE;
}

void jpegSkipInput(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* src = cinfo->src;
    while (count > 0) {
        if (src->bytes_in_buffer == 0) jpegFillInput(cinfo);
        const size_t n = std::min(size_t(count), src->bytes_in_buffer);
        src->next_input_byte += n;
        src->bytes_in_buffer -= n;
        count -= long(n);
    }
}

// The session over `data`: libjpeg's errors and warnings to it, its source our own. The
// decompressor itself is made by jpegHeader (where its errors can be caught).
void jpegBegin(JpegSession& s, const std::vector<uint8_t>& data, const JpegLayout& layout) {
    s.data = data.data();
    s.size = data.size();
    s.scanEnds = layout.scanEnds.data();
    s.scanCount = layout.scanEnds.size();
    s.cinfo.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = jpegErrorExit;
    s.errors.emit_message = jpegMessage;
    s.cinfo.client_data = &s;
    s.source.init_source = jpegInitSource;
    s.source.fill_input_buffer = jpegFillInput;
    s.source.skip_input_data = jpegSkipInput;
    s.source.resync_to_restart = jpeg_resync_to_restart;
    s.source.term_source = jpegTermSource;
    s.source.next_input_byte = nullptr;
    s.source.bytes_in_buffer = 0;
    s.progress.progress_monitor = jpegProgress;
}

// Ends the session (with or without a decompressor made).
struct JpegSessionEnd {
    JpegSession& s;
    ~JpegSessionEnd() { jpeg_destroy_decompress(&s.cinfo); }
};

PictureError jpegFailed(const JpegSession& s, std::string* why) { return fail(why, s.error, s.text); }

// Makes the decompressor and reads the header of the JPEG (`s` begun on it) into `info`. False
// when libjpeg stopped (the session says why).
bool jpegHeader(JpegSession& s, const JpegLayout& layout, PictureInfo* info) {
    if (setjmp(s.jump)) return false;
    jpeg_create_decompress(&s.cinfo);
    s.cinfo.src = &s.source;
    s.cinfo.progress = &s.progress;
    // What libjpeg holds beside the decoded pixels (a progressive picture's coefficients, whole,
    // whatever the scale) keeps to the kit's limit, or to what a file of this length can hold
    // (kJpegBytesPerFileByte): beyond it the decode stops before it allocates. A few hundred
    // bytes cannot ask for gigabytes.
    s.cinfo.mem->max_memory_to_use = long(std::max(kMaxPictureBytes, s.size * kJpegBytesPerFileByte));
    jpeg_read_header(&s.cinfo, TRUE);
    info->format = PictureFormat::kJpeg;
    info->width = int(s.cinfo.image_width);  // at most 65535
    info->height = int(s.cinfo.image_height);
    info->orientation = layout.orientation;
    return true;
}

PictureError jpegInfo(const std::vector<uint8_t>& data, PictureInfo* info, std::string* why) {
    const JpegLayout layout = walkJpeg(data.data(), data.size());
    auto s = std::make_unique<JpegSession>();
    jpegBegin(*s, data, layout);
    JpegSessionEnd end{*s};
    if (!jpegHeader(*s, layout, info)) return jpegFailed(*s, why);
    if (!sourceSizeAccepted(info->width, info->height)) return tooLarge(why, info->width, info->height);
    return PictureError::kNone;
}

// The smallest of libjpeg's scaled sizes (eighths) of a w x h picture that covers `ask` (the
// whole for none), or the largest within the decoded limit when that one is beyond it; the
// eighths in `*eighths`.
Size jpegScaledSize(int w, int h, Size ask, int* eighths) {
    const auto scaled = [&](int n) { return Size{int((int64_t(w) * n + 7) / 8), int((int64_t(h) * n + 7) / 8)}; };
    int best = 8, largestWithin = 0;
    for (int n = 1; n <= 8; ++n) {
        const Size s = scaled(n);
        if (s.pixels() <= kMaxPicturePixels) largestWithin = n;
        if (ask.w >= 1 && ask.h >= 1 && s.w >= ask.w && s.h >= ask.h && n < best) best = n;
    }
    if (scaled(best).pixels() > kMaxPicturePixels && ask.w >= 1 && largestWithin >= 1) best = largestWithin;
    *eighths = best;
    return scaled(best);
}

// Four-colour samples to an opaque ARGB32 word. Adobe's files (nearly all CMYK JPEGs) store the
// inks inverted (255: no ink), others as they are.
inline uint32_t fromInks(const uint8_t* cmyk, bool inverted) {
    const uint32_t c = inverted ? cmyk[0] : 255u - cmyk[0], m = inverted ? cmyk[1] : 255u - cmyk[1],
                   y = inverted ? cmyk[2] : 255u - cmyk[2], k = inverted ? cmyk[3] : 255u - cmyk[3];
    const auto mix = [k](uint32_t v) { return (v * k + 127) / 255; };
    return 0xFF000000u | mix(c) << 16 | mix(m) << 8 | mix(y);
}

// Decodes the rows at `eighths` of the picture's size straight into `pixels` (made here, once;
// four-colour pictures through `inks`, a row at a time, turned into colours by `inkColours`, their
// profile's, when given), the header read already. libjpeg writes each row in its place, as many
// rows a call as it has ready (`rows` points at each of them). False when libjpeg stopped (the
// session says why). Nothing with a destructor lives in this frame.
bool jpegRows(JpegSession& s, int eighths, Size size, std::vector<uint32_t>& pixels, std::vector<uint8_t>& inks,
              std::vector<JSAMPROW>& rows, const ColourConversion* inkColours) {
    if (setjmp(s.jump)) return false;
    jpeg_decompress_struct& c = s.cinfo;
    c.scale_num = unsigned(eighths);
    c.scale_denom = 8;
    c.dct_method = JDCT_ISLOW;
    const bool fourColour = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    // Words in memory order: B, G, R, A on a little-endian host is one ARGB32 word (alpha 255),
    // which libjpeg's colour conversion writes itself: no pass of our own over the pixels.
    c.out_color_space = fourColour ? JCS_CMYK : std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;
    s.arithmetic = c.arith_code;
    jpeg_start_decompress(&c);
    if (int(c.output_width) != size.w || int(c.output_height) != size.h)
        jpegStop(reinterpret_cast<j_common_ptr>(&c), PictureError::kCorrupt, "the JPEG picture decodes at another size");
    noteBytes(size_t(size.pixels()) * 4);
    allocatePixels(pixels, size_t(size.pixels()));
    if (fourColour) {
        inks.assign(size_t(size.w) * 4, 0);
        const bool inverted = c.saw_Adobe_marker;
        JSAMPROW target = inks.data();
        while (c.output_scanline < c.output_height) {
            uint32_t* row = pixels.data() + size_t(c.output_scanline) * size_t(size.w);
            if (jpeg_read_scanlines(&c, &target, 1) != 1)  // only a source that can wait gets none
                jpegStop(reinterpret_cast<j_common_ptr>(&c), PictureError::kCorrupt, "the JPEG picture does not decode");
            if (inkColours)
                convertInks(*inkColours, inks.data(), row, size_t(size.w));
            else
                for (int x = 0; x < size.w; ++x) row[x] = fromInks(inks.data() + 4 * size_t(x), inverted);
        }
        return true;
    }
    rows.resize(size_t(size.h));
    for (int y = 0; y < size.h; ++y) rows[size_t(y)] = reinterpret_cast<JSAMPROW>(pixels.data() + size_t(y) * size_t(size.w));
    while (c.output_scanline < c.output_height) {
        const JDIMENSION at = c.output_scanline;
        if (jpeg_read_scanlines(&c, rows.data() + at, c.output_height - at) < 1)  // only a source that can wait gets none
            jpegStop(reinterpret_cast<j_common_ptr>(&c), PictureError::kCorrupt, "the JPEG picture does not decode");
    }
    return true;
}

PictureError decodeJpeg(const std::vector<uint8_t>& data, int minW, int minH, DecodedPicture* out, std::string* why) {
    const JpegLayout layout = walkJpeg(data.data(), data.size());
    auto s = std::make_unique<JpegSession>();
    jpegBegin(*s, data, layout);
    JpegSessionEnd end{*s};
    if (!jpegHeader(*s, layout, &out->info)) return jpegFailed(*s, why);
    const PictureInfo& info = out->info;
    if (!sourceSizeAccepted(info.width, info.height)) return tooLarge(why, info.width, info.height);
    // The DCT scales by eighths as it decodes: a picture wanted smaller is never decoded whole.
    int eighths = 8;
    const Size size = jpegScaledSize(info.width, info.height, storedRequest(minW, minH, info.orientation), &eighths);
    if (size.pixels() > kMaxPicturePixels) return tooLargeWhole(why, info.width, info.height);
    std::vector<uint8_t> inks;
    // A YCbCr or RGB picture's RGB profile converts its pixels once decoded; a CMYK or YCCK one's
    // CMYK profile its inks as they are decoded.
    const std::vector<uint8_t> icc = jpegIccProfile(layout);
    const bool fourColour = s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK;
    const auto inkColours = fourColour && !icc.empty() ? colourFromInkIcc(icc, s->cinfo.saw_Adobe_marker) : nullptr;
    std::vector<JSAMPROW> rows;
    if (!jpegRows(*s, eighths, size, out->pixels, inks, rows, inkColours.get())) {
        out->pixels = {};
        return jpegFailed(*s, why);
    }
    if (s->cinfo.num_components == 3) convertToSrgb(icc, out->pixels);
    out->width = size.w;
    out->height = size.h;
    out->orientation = info.orientation;
    out->opaque = true;
    return PictureError::kNone;
}


// ---- PNG ----

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// What a streamed read makes: the rows of the picture averaged in blocks of k x k.
struct PngRows {
    int width = 0, height = 0;  // the file's
    bool interlaced = false;
    int block = 1;
    Size out;
    std::vector<uint8_t> row;        // one row as read, RGBA
    std::vector<uint64_t> sums;      // per output pixel of the row under way: B, G, R, A sums
    std::vector<uint32_t> whole;     // an interlaced picture, whole (its passes fill it in)
    std::vector<png_bytep> wholeRows;
    std::vector<uint32_t>* pixels = nullptr;
};

// Reads the header and sets the transformations to 8-bit RGBA. False on a libpng error.
bool pngReadHeader(PngReader& r, std::FILE* file, PngRows& rows) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_init_io(r.png, file);
    png_read_info(r.png, r.info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(r.png, r.info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    rows.width = int(std::min<png_uint_32>(w, 1u << 30));
    rows.height = int(std::min<png_uint_32>(h, 1u << 30));
    rows.interlaced = interlace != PNG_INTERLACE_NONE;
    png_set_expand(r.png);
    png_set_strip_16(r.png);
    png_set_gray_to_rgb(r.png);
    if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(r.png, r.info, PNG_INFO_tRNS))
        png_set_filler(r.png, 0xFF, PNG_FILLER_AFTER);
    return true;
}

// Adds one read row (RGBA) to the block sums; writes out a row of blocks when it is complete.
void pngTakeRow(PngRows& rows, const uint8_t* rgba, int y) {
    const int k = rows.block;
    uint64_t* sums = rows.sums.data();
    for (int x = 0; x < rows.width; ++x) {
        const uint8_t* p = rgba + 4 * size_t(x);
        const uint32_t word = premultiplied(p[0], p[1], p[2], p[3]);
        uint64_t* s = sums + 4 * size_t(x / k);
        s[0] += word & 0xFF;
        s[1] += word >> 8 & 0xFF;
        s[2] += word >> 16 & 0xFF;
        s[3] += word >> 24;
    }
    if ((y + 1) % k != 0 && y + 1 != rows.height) return;
    const int oy = y / k;
    const int blockRows = y - oy * k + 1;
    uint32_t* out = rows.pixels->data() + size_t(oy) * size_t(rows.out.w);
    for (int ox = 0; ox < rows.out.w; ++ox) {
        const uint64_t n = uint64_t(std::min(k, rows.width - ox * k)) * uint64_t(blockRows);
        const uint64_t* s = sums + 4 * size_t(ox);
        auto avg = [n](uint64_t v) { return uint32_t((v + n / 2) / n); };
        out[ox] = avg(s[3]) << 24 | avg(s[2]) << 16 | avg(s[1]) << 8 | avg(s[0]);
    }
    std::fill(rows.sums.begin(), rows.sums.end(), uint64_t(0));
}

// Reads the rows (one pass, or every pass of an interlaced picture into `whole`). False on a
// libpng error (a cut-off or damaged file). Nothing with a destructor lives in this frame: libpng
// leaves it by longjmp.
bool pngReadRows(PngReader& r, PngRows& rows) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    const int passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    if (png_get_rowbytes(r.png, r.info) != size_t(rows.width) * 4) png_error(r.png, "unexpected row size");
    if (rows.interlaced) {
        // The passes fill in a picture whole: rows of RGBA bytes, made premultiplied words after.
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < rows.height; ++y) png_read_row(r.png, rows.wholeRows[size_t(y)], nullptr);
    } else {
        for (int y = 0; y < rows.height; ++y) {
            png_read_row(r.png, rows.row.data(), nullptr);
            pngTakeRow(rows, rows.row.data(), y);
        }
    }
    png_read_end(r.png, nullptr);
    return true;
}

PictureError pngInfoFrom(PngReader& r, std::FILE* file, PngRows& rows, PictureInfo* info, std::string* why) {
    // The size first, from the IHDR chunk that every PNG begins with: libpng reads on to the
    // picture data before it tells it.
    uint8_t head[24];
    if (std::fread(head, 1, sizeof head, file) != sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0 ||
        std::fseek(file, 0, SEEK_SET) != 0)
        return corrupt(why, "PNG");
    const auto be32 = [](const uint8_t* p) {
        return int64_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
    };
    info->format = PictureFormat::kPng;
    info->width = int(std::min<int64_t>(be32(head + 16), INT32_MAX));
    info->height = int(std::min<int64_t>(be32(head + 20), INT32_MAX));
    if (!sourceSizeAccepted(be32(head + 16), be32(head + 20))) return tooLarge(why, be32(head + 16), be32(head + 20));
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!r.png) return fail(why, PictureError::kCorrupt, "the PNG decoder cannot be made");
    r.info = png_create_info_struct(r.png);
    if (!r.info) return fail(why, PictureError::kCorrupt, "the PNG decoder cannot be made");
    // The chunks before the picture data (profiles, texts) are held within a bound.
    png_set_chunk_malloc_max(r.png, 8u << 20);
    if (!pngReadHeader(r, file, rows)) return corrupt(why, "PNG");
    info->width = rows.width;
    info->height = rows.height;
    info->orientation = PictureOrientation::kUp;
    if (!sourceSizeAccepted(rows.width, rows.height)) return tooLarge(why, rows.width, rows.height);
    return PictureError::kNone;
}

// The ICC profile of an RGB picture's iCCP chunk (libpng has checked it against the picture's
// colours); empty when there is none, or when an sRGB chunk says the picture is sRGB.
std::span<const uint8_t> pngIccProfile(PngReader& r) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (!(png_get_color_type(r.png, r.info) & PNG_COLOR_MASK_COLOR) || png_get_valid(r.png, r.info, PNG_INFO_sRGB) ||
        png_get_iCCP(r.png, r.info, &name, &compression, &profile, &length) != PNG_INFO_iCCP || !profile)
        return {};
    return {profile, length};
}

PictureError decodePng(std::FILE* file, int minW, int minH, DecodedPicture* out, std::string* why) {
    PngReader r;
    PngRows rows;
    if (const PictureError e = pngInfoFrom(r, file, rows, &out->info, why); e != PictureError::kNone) return e;
    const int W = rows.width, H = rows.height;
    const Size ask = storedRequest(minW, minH, PictureOrientation::kUp);
    if (rows.interlaced) {
        // The passes need the whole picture: it is decoded whole, then scaled down at once.
        if (int64_t(W) * H > kMaxPicturePixels) return tooLargeWhole(why, W, H);
        rows.whole.assign(size_t(W) * size_t(H), 0);
        rows.wholeRows.resize(size_t(H));
        for (int y = 0; y < H; ++y)
            rows.wholeRows[size_t(y)] = reinterpret_cast<png_bytep>(rows.whole.data() + size_t(y) * size_t(W));
        noteBytes(rows.whole.size() * 4);
    } else {
        // Whole blocks of k x k rows and columns, the largest that still cover the size asked.
        int k = ask.w >= 1 ? std::max(1, std::min(W / ask.w, H / ask.h)) : 1;
        auto blocks = [&](int kk) { return Size{(W + kk - 1) / kk, (H + kk - 1) / kk}; };
        if (ask.w < 1 && blocks(1).pixels() > kMaxPicturePixels) return tooLargeWhole(why, W, H);
        while (blocks(k).pixels() > kMaxPicturePixels) ++k;
        rows.block = k;
        rows.out = blocks(k);
        rows.row.assign(size_t(W) * 4, 0);
        rows.sums.assign(size_t(rows.out.w) * 4, 0);
        out->pixels.assign(size_t(rows.out.pixels()), 0);
        rows.pixels = &out->pixels;
        noteBytes(out->pixels.size() * 4 + rows.row.size() + rows.sums.size() * 8);
    }
    if (!pngReadRows(r, rows)) {
        out->pixels.clear();
        return corrupt(why, "PNG");
    }
    if (rows.interlaced) {
        for (uint32_t& p : rows.whole) {
            const auto* b = reinterpret_cast<const uint8_t*>(&p);
            p = premultiplied(b[0], b[1], b[2], b[3]);
        }
        const Size to = withinLimit(coverSize(W, H, ask), W, H);
        if (to.w == W && to.h == H) {
            out->pixels = std::move(rows.whole);
        } else if (!scaleWords(rows.whole.data(), W, H, W * 4, to, out->pixels)) {
            return corrupt(why, "PNG");
        }
        rows.out = to;
    }
    convertToSrgb(pngIccProfile(r), out->pixels);
    out->width = rows.out.w;
    out->height = rows.out.h;
    out->orientation = PictureOrientation::kUp;
    return PictureError::kNone;
}

// ---- WebP ----

// The orientation of a WebP's EXIF chunk (its TIFF structure, which some writers begin with
// JPEG's "Exif\0\0" as well); up when it has none or it cannot be read.
PictureOrientation webpOrientation(const std::vector<uint8_t>& data) {
    const WebPData whole{data.data(), data.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&whole), WebPDemuxDelete);
    WebPChunkIterator chunk;
    if (!demux || !WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) return PictureOrientation::kUp;
    const uint8_t* tiff = chunk.chunk.bytes;
    size_t size = chunk.chunk.size;
    if (size >= 6 && std::memcmp(tiff, "Exif\0\0", 6) == 0) {
        tiff += 6;
        size -= 6;
    }
    const unsigned value = tiffOrientation(tiff, size);
    WebPDemuxReleaseChunkIterator(&chunk);
    return fromExifOrientation(value);
}

// The size of a still WebP, or the canvas of an animated one, and its EXIF orientation.
PictureError webpInfo(const std::vector<uint8_t>& data, WebPBitstreamFeatures& features, PictureInfo* info,
                      std::string* why) {
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) return corrupt(why, "WebP");
    info->format = PictureFormat::kWebp;
    info->width = features.width;
    info->height = features.height;
    info->orientation = webpOrientation(data);
    if (!sourceSizeAccepted(features.width, features.height)) return tooLarge(why, features.width, features.height);
    return PictureError::kNone;
}

// Decodes the W x H picture coded in `bytes` (a still file, or one frame's chunks) scaled as it is
// read to cover `ask`: only the size asked is ever held.
PictureError decodeWebpScaled(const uint8_t* bytes, size_t size, int W, int H, Size ask, DecodedPicture* out,
                              std::string* why) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return corrupt(why, "WebP");
    if (ask.w < 1 && int64_t(W) * H > kMaxPicturePixels) return tooLargeWhole(why, W, H);
    const Size to = withinLimit(coverSize(W, H, ask), W, H);
    config.options.use_scaling = to.w != W || to.h != H;
    config.options.scaled_width = to.w;
    config.options.scaled_height = to.h;
    allocatePixels(out->pixels, size_t(to.pixels()));
    noteBytes(out->pixels.size() * 4);
    config.output.colorspace = std::endian::native == std::endian::little ? MODE_bgrA : MODE_Argb;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<uint8_t*>(out->pixels.data());
    config.output.u.RGBA.stride = to.w * 4;
    config.output.u.RGBA.size = out->pixels.size() * 4;
    const VP8StatusCode status = WebPDecode(bytes, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        out->pixels.clear();
        return corrupt(why, "WebP");
    }
    out->width = to.w;
    out->height = to.h;
    out->orientation = out->info.orientation;
    return PictureError::kNone;
}

// An animated WebP shows its first frame, as an animated GIF does. A first frame that fills the
// canvas (as encoders write it) is decoded scaled like a still picture; one that covers part of it
// is composed on the transparent canvas by libwebp's animation decoder, whole, and scaled down.
PictureError decodeWebpFirstFrame(const std::vector<uint8_t>& data, Size ask, DecodedPicture* out, std::string* why) {
    const int W = out->info.width, H = out->info.height;
    const WebPData whole{data.data(), data.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&whole), WebPDemuxDelete);
    WebPIterator frame;
    if (!demux || !WebPDemuxGetFrame(demux.get(), 1, &frame)) return corrupt(why, "WebP");
    const bool fills = frame.x_offset == 0 && frame.y_offset == 0 && frame.width == W && frame.height == H;
    const WebPData chunks = frame.fragment;
    WebPDemuxReleaseIterator(&frame);
    if (fills) return decodeWebpScaled(chunks.bytes, chunks.size, W, H, ask, out, why);
    // The decoder keeps the canvas and the one before it.
    if (int64_t(W) * H * 2 > kMaxPicturePixels) return tooLargeWhole(why, W, H);
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return corrupt(why, "WebP");
    options.color_mode = MODE_bgrA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> anim(WebPAnimDecoderNew(&whole, &options),
                                                                      WebPAnimDecoderDelete);
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!anim || !WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp) || !canvas) return corrupt(why, "WebP");
    const Size to = withinLimit(coverSize(W, H, ask), W, H);
    noteBytes(size_t(W) * size_t(H) * 8 + size_t(to.pixels()) * 4);
    const auto* words = reinterpret_cast<const uint32_t*>(canvas);
    if (to.w == W && to.h == H)
        out->pixels.assign(words, words + size_t(W) * size_t(H));
    else if (!scaleWords(words, W, H, W * 4, to, out->pixels))
        return corrupt(why, "WebP");
    if constexpr (std::endian::native == std::endian::big)  // B, G, R, A in memory: to ARGB words
        for (auto& p : out->pixels) p = (p >> 24) | (p >> 8 & 0xFF00) | (p << 8 & 0xFF0000) | (p << 24);
    out->width = to.w;
    out->height = to.h;
    out->orientation = out->info.orientation;
    return PictureError::kNone;
}

// The ICC profile of a WebP's ICCP chunk (which its extended header's flags announce); empty when
// there is none.
std::span<const uint8_t> webpIccProfile(const std::vector<uint8_t>& data) {
    if (data.size() < 21 || std::memcmp(data.data() + 12, "VP8X", 4) != 0 || !(data[20] & ICCP_FLAG)) return {};
    const WebPData whole{data.data(), data.size()};
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&whole), WebPDemuxDelete);
    WebPChunkIterator chunk;
    if (!demux || !WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) return {};
    const std::span<const uint8_t> profile(chunk.chunk.bytes, chunk.chunk.size);  // within `data`
    WebPDemuxReleaseChunkIterator(&chunk);
    return profile;
}

PictureError decodeWebp(const std::vector<uint8_t>& data, int minW, int minH, DecodedPicture* out, std::string* why) {
    WebPBitstreamFeatures features;
    if (const PictureError e = webpInfo(data, features, &out->info, why); e != PictureError::kNone) return e;
    const Size ask = storedRequest(minW, minH, out->info.orientation);
    const PictureError e = features.has_animation
                               ? decodeWebpFirstFrame(data, ask, out, why)
                               : decodeWebpScaled(data.data(), data.size(), out->info.width, out->info.height, ask, out, why);
    if (e == PictureError::kNone) convertToSrgb(webpIccProfile(data), out->pixels);
    return e;
}

// ---- HEIF ----

struct HeifFile {
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* primary = nullptr;
    ~HeifFile() {
        if (primary) heif_image_handle_release(primary);
        if (ctx) heif_context_free(ctx);
    }
};

PictureError heifInfo(HeifFile& file, const std::vector<uint8_t>& data, PictureInfo* info, std::string* why) {
    if (!file.ctx) return fail(why, PictureError::kCorrupt, "the HEIF decoder cannot be made");
    heif_context_set_maximum_image_size_limit(file.ctx, int(kMaxPictureSide));
    if (heif_context_read_from_memory_without_copy(file.ctx, data.data(), data.size(), nullptr).code != heif_error_Ok ||
        heif_context_get_primary_image_handle(file.ctx, &file.primary).code != heif_error_Ok)
        return corrupt(why, "HEIF");
    // The size as displayed: the file's rotation is part of the picture.
    const int w = heif_image_handle_get_width(file.primary), h = heif_image_handle_get_height(file.primary);
    info->format = PictureFormat::kHeif;
    info->width = w;
    info->height = h;
    info->orientation = PictureOrientation::kUp;
    if (!sourceSizeAccepted(w, h)) return tooLarge(why, w, h);
    return PictureError::kNone;
}

// Decodes `handle` (the primary picture or a thumbnail) whole and scales it down to cover `ask`.
// The picture is as large as its coded data makes it, whatever its header says: a primary picture
// decoded at another size than its header's gives the picture its decoded size.
PictureError decodeHeifHandle(const heif_image_handle* handle, bool primary, Size ask, DecodedPicture* out,
                              std::string* why) {
    const int hw = heif_image_handle_get_width(handle), hh = heif_image_handle_get_height(handle);
    if (!sourceSizeAccepted(hw, hh)) return tooLarge(why, hw, hh);
    if (int64_t(hw) * hh > kMaxPicturePixels) return tooLargeWhole(why, hw, hh);
    struct Image {
        heif_image* image = nullptr;
        ~Image() {
            if (image) heif_image_release(image);
        }
    } decoded;
    noteBytes(size_t(hw) * size_t(hh) * 4);
    if (heif_decode_image(handle, &decoded.image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return corrupt(why, "HEIF");
    const int W = heif_image_get_width(decoded.image, heif_channel_interleaved);
    const int H = heif_image_get_height(decoded.image, heif_channel_interleaved);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(decoded.image, heif_channel_interleaved, &stride);
    if (!plane || W < 1 || H < 1 || int64_t(W) * H > kMaxPicturePixels || stride < W * 4) return corrupt(why, "HEIF");
    if (primary) {
        out->info.width = W;
        out->info.height = H;
    }
    // In place, each RGBA sample becomes its premultiplied ARGB32 word.
    for (int y = 0; y < H; ++y) {
        uint8_t* row = plane + size_t(y) * size_t(stride);
        for (int x = 0; x < W; ++x) {
            uint8_t* p = row + 4 * size_t(x);
            const uint32_t word = premultiplied(p[0], p[1], p[2], p[3]);
            std::memcpy(p, &word, 4);
        }
    }
    const Size to = withinLimit(coverSize(W, H, ask), W, H);
    if (to.w == W && to.h == H) {
        out->pixels.resize(size_t(W) * size_t(H));
        for (int y = 0; y < H; ++y)
            std::memcpy(out->pixels.data() + size_t(y) * size_t(W), plane + size_t(y) * size_t(stride), size_t(W) * 4);
    } else if (!scaleWords(reinterpret_cast<const uint32_t*>(plane), W, H, stride, to, out->pixels)) {
        return corrupt(why, "HEIF");
    }
    noteBytes(size_t(W) * size_t(H) * 4 + out->pixels.size() * 4);
    out->width = to.w;
    out->height = to.h;
    out->orientation = PictureOrientation::kUp;
    return PictureError::kNone;
}

// libavcodec's HEVC decoder for the pictures a HEIF item is coded as (one, or a grid's tiles). It
// is opened on a picture's configuration alone, whose parameter sets give the size it will decode
// at before any picture data is read: that is what a decode is checked against.
struct HevcDecoder {
    av::AvCodecContextPtr ctx;
    av::AvPacketPtr packet{av_packet_alloc()};
    av::AvFramePtr frame{av_frame_alloc()};
    std::span<const uint8_t> config;
    // What the configuration opened it at: every picture must decode at it (parameter sets in the
    // picture data may say another size or layout, which the decoder would follow).
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;

    // `threads`: the decoder's own threads over one picture's rows (a grid decodes its tiles side
    // by side instead, one thread each).
    bool open(std::span<const uint8_t> hvcC, int threads) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
        if (!codec || !packet || !frame || hvcC.size() > INT32_MAX) return false;
        ctx.reset(avcodec_alloc_context3(codec));
        if (!ctx || !av::SetExtradata(ctx.get(), hvcC.data(), uint32_t(hvcC.size()))) return false;
        av::LimitPictureSize(ctx.get());
        ctx->thread_type = FF_THREAD_SLICE;
        ctx->thread_count = threads;
        if (avcodec_open2(ctx.get(), codec, nullptr) < 0 || ctx->width < 1 || ctx->height < 1 ||
            ctx->pix_fmt == AV_PIX_FMT_NONE)
            return false;
        // Whatever the picture data carries, nothing larger than its configuration says is made.
        // libavcodec checks the pictures it makes with their rows padded (to up to 64 pixels):
        // the limit has that room, or a picture of a width that is no multiple of it is refused.
        const int64_t w = std::max(ctx->coded_width, ctx->width), h = std::max(ctx->coded_height, ctx->height);
        ctx->max_pixels = (w + 63) / 64 * 64 * h;
        config = hvcC;
        width = ctx->width;
        height = ctx->height;
        format = ctx->pix_fmt;
        return true;
    }

    // Decodes one picture whose NAL units lie in `ranges` of `data`; `frame` holds it after.
    bool decode(const std::vector<uint8_t>& data, const std::vector<std::pair<size_t, size_t>>& ranges) {
        size_t size = 0;
        for (const auto& r : ranges) size += r.second;
        if (size > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return false;
        av_packet_unref(packet.get());
        if (av_new_packet(packet.get(), int(size)) < 0) return false;
        uint8_t* at = packet->data;
        for (const auto& r : ranges) at = std::copy_n(data.data() + r.first, r.second, at);
        av_frame_unref(frame.get());
        avcodec_flush_buffers(ctx.get());
        const bool sent = avcodec_send_packet(ctx.get(), packet.get()) >= 0 && avcodec_send_packet(ctx.get(), nullptr) >= 0;
        av_packet_unref(packet.get());
        return sent && avcodec_receive_frame(ctx.get(), frame.get()) >= 0 && frame->width == width &&
               frame->height == height && frame->format == format;
    }
};

// Whether two configurations hold the same bytes (a grid's tiles mostly name one and the same).
bool sameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return a.size() == b.size() && (a.data() == b.data() || std::equal(a.begin(), a.end(), b.begin()));
}

// The threads decoding one HEIF picture: a grid's tiles side by side, else the decoder's own.
constexpr int kTileThreads = 4;

// A coded picture with its decoders open and its sizes checked: what decoding it will make.
struct HevcPlan {
    HeifCodedPicture coded;
    std::unique_ptr<HevcDecoder> first;  // opened on the first tile's configuration
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int codedW = 0, codedH = 0;  // a picture as its decoder makes it
    int tileW = 0, tileH = 0;    // the part of it shown (a grid's tiles are placed by this size)
    Size stored;                 // the decoded picture, as stored (before its rotation)
    size_t workBytes = 0;        // the decoders' pictures and a row of tiles, held while decoding
};

PictureError hevcDamaged(std::string* why, const std::string& what) {
    return fail(why, PictureError::kCorrupt, "the HEIF picture " + what);
}

// HEVC codes whole blocks of up to 64 x 64: a picture is coded up to 63 pixels a side beyond the
// size its header gives, and cropped to it, as libheif does.
constexpr int kCodedMargin = 63;

// Whether a coded w x h fits the header's size (as stored, or (as some writers give it) as
// shown turned when `turned`); the header's sides in the coded picture's orientation.
bool fitsHeader(int w, int h, int hw, int hh, bool turned, Size* header) {
    const auto fits = [&](int a, int b) { return w <= int64_t(a) + kCodedMargin && h <= int64_t(b) + kCodedMargin; };
    if (fits(hw, hh)) {
        *header = {hw, hh};
        return true;
    }
    if (turned && fits(hh, hw)) {
        *header = {hh, hw};
        return true;
    }
    return false;
}

// Opens the decoders of `plan.coded` and checks, before any picture data is decoded, what the
// decode will make: a picture codes no more than its header gives (beyond the coding's blocks)
// and is cropped to it (one coded smaller is taken at its decoded size); a grid is as large as it
// declares, within its header's size, and its tiles are all of one size and cover it; what is
// held keeps to the kit's limit.
PictureError planHevc(HevcPlan& plan, std::string* why) {
    const HeifCodedPicture& c = plan.coded;
    if (c.tiles.empty()) return hevcDamaged(why, "has no pictures");
    const bool grid = c.grid, turned = c.quarterTurns % 2 != 0;
    // Each distinct configuration is opened once (a phone's tiles share one).
    const auto before = [](std::span<const uint8_t> a, std::span<const uint8_t> b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    };
    std::set<std::span<const uint8_t>, decltype(before)> checked(before);
    for (const auto& tile : c.tiles) {
        if (tile.width != c.tiles[0].width || tile.height != c.tiles[0].height)
            return hevcDamaged(why, "has tiles of different sizes or kinds");
        if (&tile != &c.tiles[0] && tile.config.data() == (&tile - 1)->config.data() &&
            tile.config.size() == (&tile - 1)->config.size())
            continue;  // the one before's (one property named by every tile): no need to compare
        if (!checked.insert(tile.config).second) continue;
        auto d = std::make_unique<HevcDecoder>();
        if (!d->open(tile.config, grid ? 1 : kTileThreads)) return hevcDamaged(why, "has no configuration that decodes");
        const int w = d->ctx->width, h = d->ctx->height;
        Size header;
        if (!fitsHeader(w, h, tile.width, tile.height, turned && !grid, &header))
            return hevcDamaged(why, "codes " + sizeText(w, h) + " pixels, more than the " +
                                        sizeText(tile.width, tile.height) + " its header gives");
        if (grid && (w < tile.width || h < tile.height))
            return hevcDamaged(why, "has tiles of " + sizeText(w, h) + " pixels, fewer than the " +
                                        sizeText(tile.width, tile.height) + " its header gives");
        if (!plan.first) {
            plan.format = d->ctx->pix_fmt;
            plan.codedW = w;
            plan.codedH = h;
            plan.tileW = grid ? tile.width : std::min(w, header.w);
            plan.tileH = grid ? tile.height : std::min(h, header.h);
            plan.first = std::move(d);
        } else if (w != plan.codedW || h != plan.codedH || d->ctx->pix_fmt != plan.format) {
            return hevcDamaged(why, "has tiles of different sizes or kinds");
        }
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(plan.format);
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
        (grid && ((plan.tileW % (1 << desc->log2_chroma_w)) || (plan.tileH % (1 << desc->log2_chroma_h)))))
        return hevcDamaged(why, "decodes to no picture layout the kit reads");
    if (int64_t(plan.codedW) * plan.codedH > kMaxPicturePixels) return tooLargeWhole(why, plan.codedW, plan.codedH);
    if (!grid) {
        plan.stored = {plan.tileW, plan.tileH};
    } else {
        Size header;
        if (!fitsHeader(c.outputWidth, c.outputHeight, c.width, c.height, turned, &header))
            return hevcDamaged(why, "is a grid of " + sizeText(c.outputWidth, c.outputHeight) + " pixels, more than the " +
                                        sizeText(c.width, c.height) + " its header gives");
        if (int64_t(c.columns) * plan.tileW < c.outputWidth || int64_t(c.rows) * plan.tileH < c.outputHeight ||
            int64_t(c.columns - 1) * plan.tileW >= c.outputWidth || int64_t(c.rows - 1) * plan.tileH >= c.outputHeight)
            return hevcDamaged(why, "has tiles that do not cover its grid");
        plan.stored = {c.outputWidth, c.outputHeight};
        if (!sourceSizeAccepted(plan.stored.w, plan.stored.h)) return tooLarge(why, plan.stored.w, plan.stored.h);
    }
    const int stripBytes = av_image_get_buffer_size(plan.format, plan.tileW * (grid ? c.columns : 1), plan.tileH, 1);
    const int tileBytes = av_image_get_buffer_size(plan.format, plan.codedW, plan.codedH, 1);
    if (stripBytes < 0 || tileBytes < 0) return tooLargeWhole(why, plan.stored.w, plan.stored.h);
    plan.workBytes = size_t(tileBytes) + (grid ? size_t(stripBytes) : 0);
    if (plan.workBytes > kMaxPictureBytes) return tooLargeWhole(why, plan.stored.w, plan.stored.h);
    return PictureError::kNone;
}

// The YCbCr matrix and range of a HEIF picture: its colour box's, else its coded data's, else
// BT.601 at full range (what HEIF takes when neither says).
void heifColour(const heif_image_handle* handle, AVColorSpace coded, AVColorRange codedRange, int* matrix,
                int* fullRange) {
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
        *matrix = int(nclx->matrix_coefficients);
        *fullRange = nclx->full_range_flag ? 1 : 0;
        heif_nclx_color_profile_free(nclx);
    } else {
        *matrix = coded == AVCOL_SPC_UNSPECIFIED ? int(AVCOL_SPC_BT470BG) : int(coded);
        *fullRange = codedRange == AVCOL_RANGE_MPEG ? 0 : 1;
    }
}

// The layout of a decoder's full-range formats, whose range swscale is told apart.
AVPixelFormat withoutRange(AVPixelFormat f) {
    switch (f) {
        case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
        default: return f;
    }
}

int swsColourSpace(int matrix) {
    switch (matrix) {
        case 1: return SWS_CS_ITU709;
        case 4: return SWS_CS_FCC;
        case 7: return SWS_CS_SMPTE240M;
        case 9:
        case 10: return SWS_CS_BT2020;
        default: return SWS_CS_ITU601;
    }
}

// `pixels` (w x h) turned `quarterTurns` quarter turns anticlockwise.
std::vector<uint32_t> turnedAnticlockwise(const std::vector<uint32_t>& pixels, int w, int h, int quarterTurns) {
    std::vector<uint32_t> out(pixels.size());
    const int tw = quarterTurns % 2 ? h : w;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int nx = x, ny = y;
            switch (quarterTurns) {
                case 1: nx = y, ny = w - 1 - x; break;
                case 2: nx = w - 1 - x, ny = h - 1 - y; break;
                case 3: nx = h - 1 - y, ny = x; break;
                default: break;
            }
            out[size_t(ny) * size_t(tw) + size_t(nx)] = pixels[size_t(y) * size_t(w) + size_t(x)];
        }
    return out;
}

// Decodes a planned HEVC picture or grid at `to` (as stored): row of tiles by row of tiles, each
// row converted and scaled into the picture asked as it comes, so that no more than one row of
// tiles is ever held beside the result; then turned as the file shows it.
PictureError decodeHevc(const std::vector<uint8_t>& data, HevcPlan& plan, const heif_image_handle* handle, Size to,
                        DecodedPicture* out, std::string* why) {
    const HeifCodedPicture& c = plan.coded;
    const Size S = plan.stored;
    const bool grid = c.grid;
    const int columns = grid ? c.columns : 1, rows = grid ? c.rows : 1;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(plan.format);
    const int planes = av_pix_fmt_count_planes(plan.format);
    av::AvFramePtr strip(av_frame_alloc());
    av::AvFramePtr scaled(av_frame_alloc());
    if (!strip || !scaled) return corrupt(why, "HEIF");
    if (grid) {
        strip->format = plan.format;
        strip->width = plan.tileW * columns;
        strip->height = plan.tileH;
        if (av_frame_get_buffer(strip.get(), av::kScaleAlign) < 0) return tooLargeWhole(why, S.w, S.h);
    }
    const AVPixelFormat bgra = std::endian::native == std::endian::little ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
    scaled->format = bgra;
    scaled->width = to.w;
    scaled->height = to.h;
    if (av_frame_get_buffer(scaled.get(), av::kScaleAlign) < 0) return corrupt(why, "HEIF");
    // The picture asked, the rows converted into it, and one more tile decoder per thread beyond one.
    const int threads = grid ? std::clamp(int(std::thread::hardware_concurrency()), 1, std::min(kTileThreads, columns)) : 1;
    const size_t tileBytes = size_t(std::max(av_image_get_buffer_size(plan.format, plan.codedW, plan.codedH, 1), 0));
    noteBytes(plan.workBytes + tileBytes * size_t(threads - 1) + size_t(scaled->linesize[0]) * size_t(to.h) +
              size_t(to.pixels()) * 4);
    const int flags = to.w < S.w || to.h < S.h ? SWS_AREA : SWS_BILINEAR;
    av::SwsContextPtr sws(
        sws_getContext(S.w, S.h, withoutRange(plan.format), to.w, to.h, bgra, flags, nullptr, nullptr, nullptr));
    if (!sws) return corrupt(why, "HEIF");
    // Each thread decodes whole tiles of the row with decoders of its own (the first thread with
    // the plan's), into its columns of the strip.
    std::vector<std::unique_ptr<HevcDecoder>> decoders(static_cast<size_t>(threads));
    decoders[0] = std::move(plan.first);
    // The thread's decoder, opened anew when the tile's configuration is another.
    const auto decoderFor = [&](int thread, size_t tile) -> HevcDecoder* {
        auto& d = decoders[size_t(thread)];
        if (!d || !sameBytes(d->config, c.tiles[tile].config)) {
            d = std::make_unique<HevcDecoder>();
            if (!d->open(c.tiles[tile].config, grid ? 1 : kTileThreads)) return nullptr;
        }
        return d.get();
    };
    AVColorSpace codedSpace = AVCOL_SPC_UNSPECIFIED;  // the first tile's (all share one configuration)
    AVColorRange codedRange = AVCOL_RANGE_UNSPECIFIED;
    bool coloured = false;
    int written = 0;
    for (int r = 0; r < rows; ++r) {
        std::atomic<int> next{0};
        std::atomic<bool> failed{false};
        const auto work = [&](int thread) {
            for (int col; !failed && (col = next.fetch_add(1)) < columns;) {
                const size_t t = size_t(r) * size_t(columns) + size_t(col);
                HevcDecoder* d = decoderFor(thread, t);
                if (!d || !d->decode(data, c.tiles[t].ranges)) {
                    failed = true;
                    return;
                }
                if (t == 0) {
                    codedSpace = d->frame->colorspace;
                    codedRange = d->frame->color_range;
                }
                if (!grid) return;
                for (int p = 0; p < planes; ++p) {
                    const int sy = p == 1 || p == 2 ? desc->log2_chroma_h : 0;
                    const int bytes = av_image_get_linesize(plan.format, plan.tileW, p);
                    const int x = av_image_get_linesize(plan.format, plan.tileW * col, p);
                    av_image_copy_plane(strip->data[p] + x, strip->linesize[p], d->frame->data[p], d->frame->linesize[p],
                                        bytes, plan.tileH >> sy);
                }
            }
        };
        std::vector<std::thread> helpers;
        for (int i = 1; i < threads; ++i) {
            try {
                helpers.emplace_back(work, i);
            } catch (const std::system_error&) {
                break;  // fewer threads share the row
            }
        }
        work(0);
        for (auto& h : helpers) h.join();
        if (failed) return corrupt(why, "HEIF");
        if (!coloured) {  // every tile shares the picture's colour description
            int matrix = 0, fullRange = 0;
            heifColour(handle, codedSpace, codedRange, &matrix, &fullRange);
            int* table = nullptr;
            int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
            if (sws_getColorspaceDetails(sws.get(), &table, &srcRange, &table, &dstRange, &brightness, &contrast,
                                         &saturation) >= 0)
                sws_setColorspaceDetails(sws.get(), sws_getCoefficients(swsColourSpace(matrix)), fullRange,
                                         sws_getCoefficients(SWS_CS_DEFAULT), 1, brightness, contrast, saturation);
            coloured = true;
        }
        const AVFrame* source = grid ? strip.get() : decoders[0]->frame.get();
        const int y0 = r * plan.tileH;
        const int h = std::min(plan.tileH, S.h - y0);
        if (h <= 0) break;
        written += sws_scale(sws.get(), source->data, source->linesize, y0, h, scaled->data, scaled->linesize);
    }
    if (written != to.h) return corrupt(why, "HEIF");
    std::vector<uint32_t> pixels(size_t(to.pixels()));
    for (int y = 0; y < to.h; ++y)
        std::memcpy(pixels.data() + size_t(y) * size_t(to.w), scaled->data[0] + size_t(y) * size_t(scaled->linesize[0]),
                    size_t(to.w) * 4);
    const bool sideways = c.quarterTurns % 2 != 0;
    out->pixels = c.quarterTurns ? turnedAnticlockwise(pixels, to.w, to.h, c.quarterTurns) : std::move(pixels);
    out->width = sideways ? to.h : to.w;
    out->height = sideways ? to.w : to.h;
    out->orientation = PictureOrientation::kUp;
    return PictureError::kNone;
}

// Decodes item `id` (the primary picture or a thumbnail, `handle` its libheif handle) to cover
// `ask` (as displayed), up to `upTo` times smaller than asked (a thumbnail) or at the most the
// whole picture. An HEVC picture or grid (and its alpha picture) is checked from its coded data's
// configuration before it is decoded, and decoded here unless it has alpha or a mirror or crop,
// which libheif does.
PictureError decodeHeifItem(const std::vector<uint8_t>& data, heif_item_id id, const heif_image_handle* handle,
                            bool primary, Size ask, double upTo, DecodedPicture* out, std::string* why) {
    HevcPlan plan;
    std::string notHevc;
    if (!readHeifCodedPicture(data.data(), data.size(), id, &plan.coded, &notHevc))
        return decodeHeifHandle(handle, primary, ask, out, why);
    if (const PictureError e = planHevc(plan, why); e != PictureError::kNone) return e;
    if (heif_image_handle_has_alpha_channel(handle) || plan.coded.otherTransforms) {
        // libheif decodes it whole, its alpha picture too: that is checked first as well. The
        // file's boxes are read once for all of them, however many refer to it, and pictures
        // alike (one configuration and size in every tile, one layout) are checked once.
        PictureError refused = PictureError::kNone;
        std::set<std::tuple<const uint8_t*, size_t, int, int, bool, int, int, int, int, int, int, int>> checked;
        forEachHeifCodedPicture(data.data(), data.size(), plan.coded.auxiliaries, [&](uint32_t, HeifCodedPicture& aux) {
            const auto& t = aux.tiles;
            const bool uniform = !t.empty() && std::all_of(t.begin(), t.end(), [&](const auto& x) {
                return x.config.data() == t[0].config.data() && x.config.size() == t[0].config.size() &&
                       x.width == t[0].width && x.height == t[0].height;
            });
            if (uniform && !checked
                                .emplace(t[0].config.data(), t[0].config.size(), t[0].width, t[0].height, aux.grid,
                                         aux.rows, aux.columns, aux.width, aux.height, aux.outputWidth,
                                         aux.outputHeight, aux.quarterTurns)
                                .second)
                return true;
            HevcPlan auxPlan;
            auxPlan.coded = std::move(aux);
            refused = planHevc(auxPlan, why);
            return refused == PictureError::kNone;
        });
        if (refused != PictureError::kNone) return refused;
        return decodeHeifHandle(handle, primary, ask, out, why);
    }
    const bool sideways = plan.coded.quarterTurns % 2 != 0;
    const Size S = plan.stored;
    if (primary) {
        out->info.width = sideways ? S.h : S.w;
        out->info.height = sideways ? S.w : S.h;
    }
    const Size storedAsk = sideways ? Size{ask.h, ask.w} : ask;
    Size to = withinLimit(coverSize(S.w, S.h, storedAsk), S.w, S.h);
    if (upTo > 1 && storedAsk.w >= 1 && (to.w < storedAsk.w || to.h < storedAsk.h)) {
        // A thumbnail smaller than asked (within `upTo`) is brought to cover the size asked.
        const double f = std::min(upTo, std::max(double(storedAsk.w) / S.w, double(storedAsk.h) / S.h));
        to = {int(std::ceil(S.w * f - 1e-9)), int(std::ceil(S.h * f - 1e-9))};
    }
    return decodeHevc(data, plan, handle, to, out, why);
}

// The conversion to sRGB of a HEIF picture's colours: its colour box's ICC profile, else its coded
// colour description (primaries and transfer); null when it has neither, or when they are sRGB's.
std::shared_ptr<const ColourConversion> heifColourConversion(const heif_image_handle* handle) {
    if (const size_t size = heif_image_handle_get_raw_color_profile_size(handle); size > 0) {
        if (size > kMaxColourProfileBytes) return nullptr;
        std::vector<uint8_t> icc(size);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) return nullptr;
        return colourFromIcc(icc);
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx) return nullptr;
    CodedColour coded;
    coded.primaries = int(nclx->color_primaries);
    coded.transfer = int(nclx->transfer_characteristics);
    coded.redX = nclx->color_primary_red_x, coded.redY = nclx->color_primary_red_y;
    coded.greenX = nclx->color_primary_green_x, coded.greenY = nclx->color_primary_green_y;
    coded.blueX = nclx->color_primary_blue_x, coded.blueY = nclx->color_primary_blue_y;
    coded.whiteX = nclx->color_primary_white_x, coded.whiteY = nclx->color_primary_white_y;
    heif_nclx_color_profile_free(nclx);
    return colourFromCoded(coded);
}

// Converts what decoding `handle` made (`e` what it returned) to sRGB: a thumbnail without a
// colour box of its own is in its primary picture's colours.
PictureError heifToSrgb(PictureError e, const heif_image_handle* handle, const heif_image_handle* primary,
                        DecodedPicture* out) {
    if (e != PictureError::kNone) return e;
    const bool own = heif_image_handle_get_color_profile_type(handle) != heif_color_profile_type_not_present;
    convertToSrgb(heifColourConversion(own ? handle : primary), out->pixels);
    return e;
}

PictureError decodeHeif(const std::vector<uint8_t>& data, int minW, int minH, double reach, DecodedPicture* out,
                        std::string* why) {
    HeifFile file;
    if (const PictureError e = heifInfo(file, data, &out->info, why); e != PictureError::kNone) return e;
    const Size ask = storedRequest(minW, minH, PictureOrientation::kUp);
    // The smallest thumbnail that covers the size asked within `reach` (a grid cell or a preview
    // is not worth a whole phone picture's decode); else the largest, for a primary picture too
    // large to decode whole.
    const int count = heif_image_handle_get_number_of_thumbnails(file.primary);
    std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
    if (count > 0) heif_image_handle_get_list_of_thumbnail_IDs(file.primary, ids.data(), count);
    struct Thumb {
        heif_image_handle* h = nullptr;
        heif_item_id id = 0;
        ~Thumb() {
            if (h) heif_image_handle_release(h);
        }
        Size size() const { return h ? Size{heif_image_handle_get_width(h), heif_image_handle_get_height(h)} : Size{}; }
    } covering, largest;
    for (const heif_item_id id : ids) {
        Thumb t;
        t.id = id;
        if (heif_image_handle_get_thumbnail(file.primary, id, &t.h).code != heif_error_Ok) continue;
        const Size s = t.size();
        const bool reaches = s.w * reach >= ask.w && s.h * reach >= ask.h;
        if (ask.w >= 1 && reaches && s.w < out->info.width && (!covering.h || s.pixels() < covering.size().pixels())) {
            std::swap(covering.h, t.h);
            std::swap(covering.id, t.id);
        } else if (t.h && s.pixels() > largest.size().pixels()) {
            std::swap(largest.h, t.h);
            std::swap(largest.id, t.id);
        }
    }
    if (covering.h)
        return heifToSrgb(decodeHeifItem(data, covering.id, covering.h, false, ask, reach, out, why), covering.h,
                          file.primary, out);
    heif_item_id primaryId = 0;
    if (heif_context_get_primary_image_ID(file.ctx, &primaryId).code != heif_error_Ok) return corrupt(why, "HEIF");
    const PictureError e = decodeHeifItem(data, primaryId, file.primary, true, ask, 1.0, out, why);
    if (e == PictureError::kTooLarge && ask.w >= 1 && largest.h)
        return heifToSrgb(decodeHeifItem(data, largest.id, largest.h, false, ask, 1.0, out, why), largest.h,
                          file.primary, out);
    return heifToSrgb(e, file.primary, file.primary, out);
}

// ---- what libavcodec reads (GIF, BMP, TIFF) ----

// The demuxers of single pictures: only the pipes, which read the one file named.
constexpr const char kPictureFormats[] = "gif,png_pipe,jpeg_pipe,bmp_pipe,webp_pipe,tiff_pipe";

PictureError otherInfo(av::MediaInputPtr& in, int* stream, PictureInfo* info, std::string* why, const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (av::OpenMediaInput(path.c_str(), &raw, kPictureFormats) < 0)
        return fail(why, PictureError::kNotAPicture, "it does not read as a picture");
    in.reset(raw);
    if (av::FindStreamInfo(raw) < 0) return corrupt(why, raw->iformat ? raw->iformat->name : "other");
    *stream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (*stream < 0) return fail(why, PictureError::kNotAPicture, "no picture in it");
    const AVCodecParameters* par = raw->streams[*stream]->codecpar;
    info->format = PictureFormat::kOther;
    info->width = par->width;
    info->height = par->height;
    info->orientation = PictureOrientation::kUp;
    if (!sourceSizeAccepted(par->width, par->height)) return tooLarge(why, par->width, par->height);
    return PictureError::kNone;
}

PictureError decodeOther(const std::string& path, int minW, int minH, DecodedPicture* out, std::string* why) {
    av::MediaInputPtr in;
    int si = -1;
    if (const PictureError e = otherInfo(in, &si, &out->info, why, path); e != PictureError::kNone) return e;
    const int W = out->info.width, H = out->info.height;
    const char* kind = in->iformat->name;
    // These decoders make the whole picture: one larger whole than the kit decodes is refused.
    if (int64_t(W) * H > kMaxPicturePixels) return tooLargeWhole(why, W, H);
    const AVStream* st = in->streams[si];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) return corrupt(why, kind);
    av::AvCodecContextPtr codec(avcodec_alloc_context3(decoder));
    av::AvPacketPtr packet(av_packet_alloc());
    av::AvFramePtr frame(av_frame_alloc());
    if (!codec || !packet || !frame || avcodec_parameters_to_context(codec.get(), st->codecpar) < 0)
        return corrupt(why, kind);
    av::LimitPictureSize(codec.get());
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return corrupt(why, kind);
    bool got = false, flushed = false;
    while (!got) {
        const int rv = avcodec_receive_frame(codec.get(), frame.get());
        if (rv == 0) {
            got = true;
            break;
        }
        if (rv != AVERROR(EAGAIN) || flushed) break;
        if (av_read_frame(in.get(), packet.get()) < 0) {
            avcodec_send_packet(codec.get(), nullptr);
            flushed = true;
            continue;
        }
        if (packet->stream_index == si) avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
    }
    if (!got) return corrupt(why, kind);
    const int w = frame->width, h = frame->height;
    if (!pictureSizeAccepted(w, h)) return tooLargeWhole(why, w, h);
    const Size to = withinLimit(coverSize(w, h, storedRequest(minW, minH, PictureOrientation::kUp)), w, h);
    const int frameBytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(frame->format), w, h, 1);
    noteBytes(size_t(std::max(frameBytes, 0)) + size_t(to.pixels()) * 4);
    // Converted and scaled down at once, straight from the decoder's picture.
    const AVPixelFormat bgra = std::endian::native == std::endian::little ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
    av::SwsContextPtr sws(sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), to.w, to.h, bgra,
                                         to.w == w && to.h == h ? SWS_POINT : SWS_AREA, nullptr, nullptr, nullptr));
    if (!sws) return corrupt(why, kind);
    out->pixels.assign(size_t(to.pixels()), 0);
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(out->pixels.data()), nullptr, nullptr, nullptr};
    const int dstStride[4] = {to.w * 4, 0, 0, 0};
    if (!av::ScalePicture(sws.get(), frame->data, frame->linesize, h, bgra, to.w, to.h, dst, dstStride)) {
        out->pixels.clear();
        return corrupt(why, kind);
    }
    for (auto& p : out->pixels) {  // straight alpha to premultiplied
        const uint32_t a = p >> 24;
        if (a == 0xFF) continue;
        p = premultiplied(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF, a);
    }
    out->width = to.w;
    out->height = to.h;
    out->orientation = PictureOrientation::kUp;
    return PictureError::kNone;
}

// ---- the file ----

// Opens `path` (regular files only: a FIFO named by the caller would block for ever) and tells
// its kind from its first bytes.
PictureError openPicture(const std::string& path, File& file, PictureFormat* format, std::string* why) {
    file.reset(platform::file::OpenRegularFile(path.c_str(), "rb"));
    if (!file) return fail(why, PictureError::kUnreadable, "it cannot be opened");
    uint8_t head[16];
    const size_t n = std::fread(head, 1, sizeof head, file.get());
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) return fail(why, PictureError::kUnreadable, "it cannot be read");
    *format = sniffPictureFormat(head, n);
    return PictureError::kNone;
}

// The whole of a compressed file (never larger than the decoded size allowed).
// How much of a JPEG's start is read for its header before the whole file is.
constexpr size_t kJpegHeadBytes = size_t(256) << 10;

PictureError readWhole(std::FILE* file, std::vector<uint8_t>& data, std::string* why) {
    if (!readAll(file, kMaxPictureBytes, data))
        return fail(why, PictureError::kTooLarge, "the file is too large or cannot be read");
    return PictureError::kNone;
}

}  // namespace

PictureFormat sniffPictureFormat(const uint8_t* head, size_t n) {
    if (n >= 8 && png_sig_cmp(head, 0, 8) == 0) return PictureFormat::kPng;
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return PictureFormat::kJpeg;
    if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) return PictureFormat::kWebp;
    if (n >= 12 && heif_check_filetype(head, int(n)) == heif_filetype_yes_supported) return PictureFormat::kHeif;
    return PictureFormat::kNone;
}

PictureError readPictureInfo(const std::string& path, PictureInfo* info, std::string* why, bool otherKinds) {
    PictureInfo scratch;
    if (!info) info = &scratch;
    *info = {};
    File file;
    PictureFormat format = PictureFormat::kNone;
    if (const PictureError e = openPicture(path, file, &format, why); e != PictureError::kNone) return e;
    std::vector<uint8_t> data;
    switch (format) {
        case PictureFormat::kPng: {
            PngReader r;
            PngRows rows;
            return pngInfoFrom(r, file.get(), rows, info, why);
        }
        case PictureFormat::kJpeg: {
            // The header lies before the first scan: the file's first bytes nearly always hold it
            // (a camera's EXIF, thumbnail and profile included), so a listing reads no picture
            // data. A header longer than that is read from the whole file.
            data.resize(kJpegHeadBytes);
            data.resize(std::fread(data.data(), 1, data.size(), file.get()));
            if (std::ferror(file.get())) return fail(why, PictureError::kUnreadable, "the file cannot be read");
            if (data.size() < kJpegHeadBytes) return jpegInfo(data, info, why);  // the whole file
            if (jpegInfo(data, info, nullptr) == PictureError::kNone) return PictureError::kNone;
            *info = {};
            std::rewind(file.get());
            if (const PictureError e = readWhole(file.get(), data, why); e != PictureError::kNone) return e;
            return jpegInfo(data, info, why);
        }
        case PictureFormat::kWebp: {
            if (const PictureError e = readWhole(file.get(), data, why); e != PictureError::kNone) return e;
            WebPBitstreamFeatures features;
            return webpInfo(data, features, info, why);
        }
        case PictureFormat::kHeif: {
            if (const PictureError e = readWhole(file.get(), data, why); e != PictureError::kNone) return e;
            HeifFile heif;
            return heifInfo(heif, data, info, why);
        }
        default: break;
    }
    if (!otherKinds) return fail(why, PictureError::kNotAPicture, "it is no picture the kit reads");
    file.reset();
    av::MediaInputPtr in;
    int stream = -1;
    return otherInfo(in, &stream, info, why, path);
}

PictureError decodePicture(const std::string& path, int minWidth, int minHeight, DecodedPicture* out,
                           std::string* why, bool otherKinds, double thumbnailReach) {
    DecodedPicture scratch;
    if (!out) out = &scratch;
    *out = {};
    File file;
    PictureFormat format = PictureFormat::kNone;
    if (const PictureError e = openPicture(path, file, &format, why); e != PictureError::kNone) return e;
    if (format == PictureFormat::kPng) return decodePng(file.get(), minWidth, minHeight, out, why);
    if (format == PictureFormat::kNone) {
        if (!otherKinds) return fail(why, PictureError::kNotAPicture, "it is no picture the kit reads");
        file.reset();
        return decodeOther(path, minWidth, minHeight, out, why);
    }
    std::vector<uint8_t> data;
    if (const PictureError e = readWhole(file.get(), data, why); e != PictureError::kNone) return e;
    file.reset();
    switch (format) {
        case PictureFormat::kJpeg: return decodeJpeg(data, minWidth, minHeight, out, why);
        case PictureFormat::kWebp: return decodeWebp(data, minWidth, minHeight, out, why);
        default: return decodeHeif(data, minWidth, minHeight, std::max(1.0, thumbnailReach), out, why);
    }
}

size_t largestDecodeBytes() { return largestBytes.load(std::memory_order_relaxed); }
void resetLargestDecodeBytes() { largestBytes.store(0, std::memory_order_relaxed); }

}  // namespace platform::media
