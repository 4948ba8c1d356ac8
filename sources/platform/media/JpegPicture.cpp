// JPEG pictures, by libjpeg-turbo: the header and the EXIF orientation and ICC profile before the
// scan, the bounds a hostile file is held to, and the scaled decoding straight into the buffer
// handed out (PictureDecoder.h says what is decoded).
#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <span>

// libjpeg needs FILE and size_t before it.
#include <cstddef>
#include <cstdio>
extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

#include "platform/media/PictureBuffer.h"
#include "platform/media/PictureCodec.h"
#include "platform/media/PictureColour.h"
#include "platform/media/PictureOrientation.h"

namespace platform::media::picture {

namespace {
namespace jpeg_picture {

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
    size_t bytes = 0;
    for (const auto& c : chunks) bytes += c.size() - 2;
    profile.reserve(bytes);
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

// The rows of the buffer made ready for libjpeg at a time (see jpegRows): well within a core's
// cache, and a few rows of the widest picture.
constexpr size_t kJpegBandBytes = size_t(256) << 10;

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
    // The buffer's room is made at once and its rows a band at a time, each just before libjpeg
    // writes it: the whole picture is gone over once, by libjpeg, not filled first.
    reservePixels(pixels, size_t(size.pixels()));
    if (fourColour) {
        inks.assign(size_t(size.w) * 4, 0);
        const bool inverted = c.saw_Adobe_marker;
        JSAMPROW target = inks.data();
        while (c.output_scanline < c.output_height) {
            extendPixels(pixels, (size_t(c.output_scanline) + 1) * size_t(size.w));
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
    const auto band = JDIMENSION(std::max<size_t>(1, kJpegBandBytes / (size_t(size.w) * 4)));
    while (c.output_scanline < c.output_height) {
        const JDIMENSION at = c.output_scanline, count = std::min(band, c.output_height - at);
        extendPixels(pixels, size_t(at + count) * size_t(size.w));
        if (jpeg_read_scanlines(&c, rows.data() + at, count) < 1)  // only a source that can wait gets none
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


// How much of a JPEG's start is read for its header before the whole file is.
constexpr size_t kJpegHeadBytes = size_t(256) << 10;

PictureError readJpegInfo(PictureInput& in, PictureInfo* info, std::string* why) {
    // The header lies before the first scan: the file's first bytes nearly always hold it (a
    // camera's EXIF, thumbnail and profile included), so a listing reads no picture data. A
    // header longer than that is read from the whole file.
    std::vector<uint8_t>& data = in.data;
    data.resize(kJpegHeadBytes);
    data.resize(std::fread(data.data(), 1, data.size(), in.file.get()));
    if (std::ferror(in.file.get())) return fail(why, PictureError::kUnreadable, "the file cannot be read");
    if (data.size() < kJpegHeadBytes) return jpegInfo(data, info, why);  // the whole file
    if (jpegInfo(data, info, nullptr) == PictureError::kNone) return PictureError::kNone;
    *info = {};
    std::rewind(in.file.get());
    if (const PictureError e = in.readWhole(why); e != PictureError::kNone) return e;
    return jpegInfo(data, info, why);
}

PictureError decodeJpegPicture(PictureInput& in, const PictureRequest& request, DecodedPicture* out, std::string* why) {
    if (const PictureError e = in.readWholeAndClose(why); e != PictureError::kNone) return e;
    return decodeJpeg(in.data, request.minWidth, request.minHeight, out, why);
}

}  // namespace jpeg_picture
}  // namespace

const PictureCodec kJpegCodec{PictureFormat::kJpeg, jpeg_picture::readJpegInfo, jpeg_picture::decodeJpegPicture};

}  // namespace platform::media::picture
