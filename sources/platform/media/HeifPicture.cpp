// HEIF pictures: the header by libheif; the smallest stored thumbnail that serves the size asked;
// an HEVC picture or grid checked from its coded configuration and decoded by libavcodec a row of
// tiles at a time into the size asked, turned as the file shows it; what libheif decodes itself
// (alpha, a mirror or a crop, other codings) whole and scaled down; the colour box converting the
// colours (PictureDecoder.h says what is decoded).
#include <libheif/heif.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <semaphore>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <tuple>

#include "platform/av/AvHandles.h"
#include "platform/av/Scale.h"
#include "platform/media/HeifItems.h"
#include "platform/media/PictureBuffer.h"
#include "platform/media/PictureCodec.h"
#include "platform/media/PictureColour.h"
#include "platform/media/PictureOrientation.h"

namespace platform::media::picture {

namespace {
namespace heif_picture {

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

// The decoder's own threads for one picture of `tile`: one for a grid's tiles (decoded side by
// side instead) and for a small picture (a thumbnail), whose decode the start of libavcodec's
// slice threads and their contexts would cost ten times over; kTileThreads for a large one.
constexpr int64_t kThreadedPixels = int64_t(1) << 20;
int decoderThreads(bool grid, const HeifCodedPicture::Tile& tile) {
    return grid || int64_t(tile.width) * tile.height < kThreadedPixels ? 1 : kTileThreads;
}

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
        if (!d->open(tile.config, decoderThreads(grid, tile))) return hevcDamaged(why, "has no configuration that decodes");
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

// HEVC grids decoded at once in the process. A grid holds a row of tiles, a decoder on each of
// its threads and the picture asked, and keeps four threads busy alone: callers that decode
// pictures side by side (a picker's cells) take turns at grids, so that what is held at once is
// one grid's, and the cores are not shared by three grids' twelve threads. A turn lasts one
// grid's decode, which is bounded.
constexpr std::ptrdiff_t kGridsAtOnce = 1;
// The largest strip kept from one grid to the next: a row of 512-pixel tiles of 4:2:0 up to about
// 20,000 pixels wide.
constexpr size_t kKeptStripBytes = size_t(16) << 20;

struct GridTurn {
    explicit GridTurn(bool grid) : held_(grid) {
        if (held_) turns().acquire();
    }
    ~GridTurn() {
        if (held_) turns().release();
    }
    GridTurn(const GridTurn&) = delete;
    GridTurn& operator=(const GridTurn&) = delete;

    // The strip (row of tiles) of the last grid decoded, kept for the next grid while it is no
    // larger than kKeptStripBytes. A phone grid's is 4 MB, which takes a thousand page faults
    // to touch anew for every grid (11 ms of processor time on a virtual machine whose faults
    // cost 12 us each); left to the allocator, it stays in the heap of every thread that ever
    // decoded a grid (a picker's three). Only the holder of a turn uses it.
    static av::AvFramePtr& keptStrips() {
        static auto* kept = new av::AvFramePtr();  // never freed: any thread, any time
        return *kept;
    }

private:
    static std::counting_semaphore<kGridsAtOnce>& turns() {
        static auto* turns = new std::counting_semaphore<kGridsAtOnce>(kGridsAtOnce);  // never freed: any thread, any time
        return *turns;
    }
    bool held_;
};

// Rows of tiles assembled at once while a grid decodes. The tiles of the row after them are decoded
// meanwhile, each into its decoder's own picture, and wait there for a strip: one strip keeps the
// threads busy as two would, with one row less held.
constexpr int kStrips = 1;

// Decodes a planned HEVC picture or grid at `to` (as stored), then turns it as the file shows it.
// A grid's tiles are decoded side by side by threads started once for the grid, each taking the
// next tile in reading order and copying it into its columns of its row's strip; a completed row
// is converted and scaled into the picture asked (in order, from the top) by the thread that
// completed it, while the others decode the next row's tiles: no thread waits for the others at
// the end of a row. What is held beside the picture asked is kStrips rows and a tile per thread.
PictureError decodeHevc(const std::vector<uint8_t>& data, HevcPlan& plan, const heif_image_handle* handle, Size to,
                        DecodedPicture* out, std::string* why) {
    const HeifCodedPicture& c = plan.coded;
    const Size S = plan.stored;
    const bool grid = c.grid;
    const int columns = grid ? c.columns : 1, rows = grid ? c.rows : 1;
    // Rows that show nothing are not decoded (planHevc lets none through).
    const int shownRows = std::min(rows, (S.h + plan.tileH - 1) / plan.tileH);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(plan.format);
    const int planes = av_pix_fmt_count_planes(plan.format);
    const int strips = grid ? std::min(kStrips, shownRows) : 0;
    // The strips, one above the other in one buffer: the last grid's when of this size and kind.
    AVFrame* stripBuffer = nullptr;
    const struct Release {
        bool grid;
        ~Release() {
            av::AvFramePtr& kept = GridTurn::keptStrips();
            if (!grid || !kept) return;
            size_t bytes = 0;
            for (const AVBufferRef* b : kept->buf) bytes += b ? b->size : 0;
            if (bytes > kKeptStripBytes) kept.reset();
        }
    } release{grid};
    if (grid) {
        av::AvFramePtr& kept = GridTurn::keptStrips();
        if (!kept || kept->format != plan.format || kept->width != plan.tileW * columns ||
            kept->height != plan.tileH * strips) {
            kept.reset(av_frame_alloc());
            if (!kept) return corrupt(why, "HEIF");
            kept->format = plan.format;
            kept->width = plan.tileW * columns;
            kept->height = plan.tileH * strips;
            if (av_frame_get_buffer(kept.get(), av::kScaleAlign) < 0) {
                kept.reset();
                return tooLargeWhole(why, S.w, S.h);
            }
        }
        stripBuffer = kept.get();
    }
    // Plane `p` of strip `i`.
    const auto stripPlane = [&](int i, int p) -> uint8_t* {
        if (p >= planes) return nullptr;
        const int sy = p == 1 || p == 2 ? desc->log2_chroma_h : 0;
        return stripBuffer->data[p] + size_t(stripBuffer->linesize[p]) * size_t((i * plan.tileH) >> sy);
    };
    av::AvFramePtr scaled(av_frame_alloc());
    if (!scaled) return corrupt(why, "HEIF");
    const AVPixelFormat bgra = std::endian::native == std::endian::little ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
    scaled->format = bgra;
    scaled->width = to.w;
    scaled->height = to.h;
    if (av_frame_get_buffer(scaled.get(), av::kScaleAlign) < 0) return corrupt(why, "HEIF");
    // The picture asked, the rows converted into it, and one more tile decoder per thread beyond one.
    const int tiles = shownRows * columns;
    const int threads = grid ? std::clamp(int(std::thread::hardware_concurrency()), 1, std::min(kTileThreads, tiles)) : 1;
    const size_t tileBytes = size_t(std::max(av_image_get_buffer_size(plan.format, plan.codedW, plan.codedH, 1), 0));
    const size_t stripBytes = grid ? plan.workBytes - tileBytes : 0;
    noteBytes(plan.workBytes + stripBytes * size_t(std::max(strips - 1, 0)) + tileBytes * size_t(threads - 1) +
              size_t(scaled->linesize[0]) * size_t(to.h) + size_t(to.pixels()) * 4);
    const int flags = to.w < S.w || to.h < S.h ? SWS_AREA : SWS_BILINEAR;
    av::SwsContextPtr sws(
        sws_getContext(S.w, S.h, withoutRange(plan.format), to.w, to.h, bgra, flags, nullptr, nullptr, nullptr));
    if (!sws) return corrupt(why, "HEIF");
    // A picture shown four times smaller or more is averaged over blocks of sixteen pixels and
    // more: the deblocking and sample offset filters' changes along the coded blocks' edges do not
    // survive that, and skipping them saves a fifth to a third of the decode.
    const bool smoothed = int64_t(to.w) * 4 <= S.w && int64_t(to.h) * 4 <= S.h;
    std::vector<std::unique_ptr<HevcDecoder>> decoders(static_cast<size_t>(threads));
    decoders[0] = std::move(plan.first);
    // The thread's decoder, opened anew when the tile's configuration is another.
    const auto decoderFor = [&](int thread, size_t tile) -> HevcDecoder* {
        auto& d = decoders[size_t(thread)];
        if (!d || !sameBytes(d->config, c.tiles[tile].config)) {
            d = std::make_unique<HevcDecoder>();
            if (!d->open(c.tiles[tile].config, decoderThreads(grid, c.tiles[tile]))) return nullptr;
        }
        if (smoothed) d->ctx->skip_loop_filter = AVDISCARD_ALL;
        return d.get();
    };
    // Every tile shares the picture's colour description: the first tile's coded one is taken
    // before the first row is scaled.
    const auto setColour = [&](AVColorSpace codedSpace, AVColorRange codedRange) {
        int matrix = 0, fullRange = 0;
        heifColour(handle, codedSpace, codedRange, &matrix, &fullRange);
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(sws.get(), &table, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation) >= 0)
            sws_setColorspaceDetails(sws.get(), sws_getCoefficients(swsColourSpace(matrix)), fullRange,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, brightness, contrast, saturation);
    };
    // Scales row `r` of the picture (its strip, or a single picture's frame) into `scaled`.
    int written = 0;
    const auto scaleRow = [&](int r, const uint8_t* const source[4], const int stride[4]) {
        const int y0 = r * plan.tileH;
        const int h = std::min(plan.tileH, S.h - y0);
        written += sws_scale(sws.get(), source, stride, y0, h, scaled->data, scaled->linesize);
    };
    if (!grid) {
        HevcDecoder* d = decoderFor(0, 0);
        if (!d || !d->decode(data, c.tiles[0].ranges)) return corrupt(why, "HEIF");
        setColour(d->frame->colorspace, d->frame->color_range);
        scaleRow(0, d->frame->data, d->frame->linesize);
    } else {
        // What the threads share, under `lock`.
        std::mutex lock;
        std::condition_variable freed;               // a strip was freed, or the decode failed
        int next = 0;                                // the next tile to decode, in reading order
        int scaledRows = 0;                          // rows scaled into the picture asked, from the top
        bool scaling = false;                        // a thread is scaling the next row
        bool failed = false;                         // a tile did not decode: every thread stops
        std::vector<int> copied(size_t(strips), 0);  // the tiles copied into each strip's row
        const auto work = [&](int thread) {
            std::unique_lock<std::mutex> held(lock);
            for (;;) {
                // A tile is taken up to a row beyond the strips: it is decoded into its decoder's
                // own picture, which waits there for its row's strip.
                freed.wait(held, [&] { return failed || next >= tiles || next / columns <= scaledRows + strips; });
                if (failed || next >= tiles) return;
                const int t = next++;
                const int r = t / columns, col = t % columns;
                held.unlock();
                HevcDecoder* d = decoderFor(thread, size_t(t));
                const bool ok = d && d->decode(data, c.tiles[size_t(t)].ranges);
                if (ok && t == 0) setColour(d->frame->colorspace, d->frame->color_range);
                held.lock();
                if (!ok) {
                    failed = true;
                    freed.notify_all();
                    return;
                }
                freed.wait(held, [&] { return failed || r < scaledRows + strips; });
                if (failed) return;
                held.unlock();
                for (int p = 0; p < planes; ++p) {
                    const int sy = p == 1 || p == 2 ? desc->log2_chroma_h : 0;
                    const int bytes = av_image_get_linesize(plan.format, plan.tileW, p);
                    const int x = av_image_get_linesize(plan.format, plan.tileW * col, p);
                    av_image_copy_plane(stripPlane(r % strips, p) + x, stripBuffer->linesize[p], d->frame->data[p],
                                        d->frame->linesize[p], bytes, plan.tileH >> sy);
                }
                held.lock();
                ++copied[size_t(r % strips)];
                // Completed rows are scaled in order, one thread at a time, outside the lock.
                while (!scaling && !failed && scaledRows < shownRows &&
                       copied[size_t(scaledRows % strips)] == columns) {
                    scaling = true;
                    const int s = scaledRows;
                    held.unlock();
                    const uint8_t* const rows[4] = {stripPlane(s % strips, 0), stripPlane(s % strips, 1),
                                                    stripPlane(s % strips, 2), stripPlane(s % strips, 3)};
                    scaleRow(s, rows, stripBuffer->linesize);
                    held.lock();
                    copied[size_t(s % strips)] = 0;
                    ++scaledRows;
                    scaling = false;
                    freed.notify_all();
                }
            }
        };
        std::vector<std::thread> helpers;
        for (int i = 1; i < threads; ++i) {
            try {
                helpers.emplace_back(work, i);
            } catch (const std::system_error&) {
                break;  // fewer threads share the tiles
            }
        }
        work(0);
        for (auto& h : helpers) h.join();
        if (failed || scaledRows != shownRows) return corrupt(why, "HEIF");
    }
    if (written != to.h) return corrupt(why, "HEIF");
    std::vector<uint32_t> pixels;
    allocatePixels(pixels, size_t(to.pixels()));  // every row copied below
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
    const GridTurn turn(plan.coded.grid);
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

PictureError readHeifInfo(PictureInput& in, PictureInfo* info, std::string* why) {
    if (const PictureError e = in.readWhole(why); e != PictureError::kNone) return e;
    HeifFile heif;
    return heifInfo(heif, in.data, info, why);
}

PictureError decodeHeifPicture(PictureInput& in, const PictureRequest& request, DecodedPicture* out, std::string* why) {
    if (const PictureError e = in.readWholeAndClose(why); e != PictureError::kNone) return e;
    return decodeHeif(in.data, request.minWidth, request.minHeight, request.thumbnailReach, out, why);
}

}  // namespace heif_picture
}  // namespace

const PictureCodec kHeifCodec{PictureFormat::kHeif, heif_picture::readHeifInfo, heif_picture::decodeHeifPicture};

}  // namespace platform::media::picture
