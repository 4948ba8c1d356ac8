// Media files for tests, made at test time.
//
// Encoded media comes from the ffmpeg command line (lavfi `testsrc2` moving pattern and `sine`
// tone); AMR-NB, damaged copies and the stream-less MP4 are written by this code. Made files live
// in a cache directory under a name that is a hash of everything that describes them, so a file
// is made once per build tree and then reused. Each is written under a unique temporary name in
// the cache directory and renamed into place, so parallel test processes never see a half-written
// fixture. Cached files are shared: copy one before changing it.
//
// Errors: a description that cannot work throws std::invalid_argument; a failed ffmpeg run throws
// std::runtime_error holding the command line and ffmpeg's standard error; file I/O failures
// throw std::runtime_error naming the path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mivora::test {

enum class VideoCodec { None, H264, HEVC, MPEG4, H263, MJPEG, PNG, VP9 };
enum class AudioCodec { None, AAC, MP3, PCM };
/// M4A, MP3 and WAV are audio-only containers; Matroska and WebM streams carry no durations of
/// their own (the container's length is the only one).
enum class Container { MP4, MOV, ThreeGP, M4A, MP3, WAV, MKV, WebM };

/// One encoded media file. The defaults give a 1 s, 320x240, 30 fps H.264 + 44.1 kHz mono AAC MP4.
struct MediaRecipe {
    double seconds = 1.0;

    VideoCodec video = VideoCodec::H264;  ///< None: no video stream
    int width = 320;
    int height = 240;                    ///< H.263 takes only 128x96, 176x144, 352x288, 704x576
    int fps = 30;
    std::string profile{};               ///< -profile:v for H.264/HEVC; empty: encoder default
    int bFrames = -1;                    ///< max consecutive B-frames; -1: encoder default
    /// keyframe interval in frames; for H.264 also fixed (no scene-cut keyframes)
    int gop = -1;
    std::string pixFmt{};                ///< empty: yuv420p (yuvj420p for MJPEG, rgb24 for PNG)

    AudioCodec audio = AudioCodec::AAC;  ///< None: no audio stream
    int toneHz = 440;
    int sampleRate = 44100;
    int channels = 1;                    ///< the mono tone is copied to every channel

    Container container = Container::MP4;
    /// 0, 90, 180 or 270: degrees to turn the picture clockwise for display, as a phone's
    /// portrait video carries it (ffprobe prints the display matrix's "rotation" as -rotation and
    /// ffmpeg's autorotation applies transpose=clock for 90); MP4/MOV/3GP video
    int rotation = 0;
    /// MP3 only: a 64x64 PNG cover picture as a second stream (an attached picture)
    bool coverPicture = false;
    bool faststart = false;              ///< moov before mdat; MP4/MOV/3GP/M4A
    std::vector<std::string> extraArgs{};  ///< more ffmpeg output options, placed before the name
};

/// A recipe of a 1 s, 10 fps H.264 video without sound of exactly `width` x `height` square
/// pixels, odd sides and a single pixel too (4:4:4 for those, scaled from the pattern).
MediaRecipe videoOfSize(int width, int height);

/// Makes (or finds in the cache) the file described by recipe and returns its path.
std::filesystem::path makeMedia(const MediaRecipe& recipe);

/// A lossless H.264 MP4 without sound whose frame n is a flat grey of luma 16 + 4n (n from 0),
/// key frames every `gop` frames: a frame's picture tells which frame it is.
struct GreyRampRecipe {
    double seconds = 10.0;
    int width = 640;
    int height = 360;
    int fps = 5;
    int gop = 10;
    int rotation = 0;  ///< clockwise display turn, as MediaRecipe::rotation
};
std::filesystem::path makeGreyRamp(const GreyRampRecipe& recipe = {});
/// The luma of frame n of a grey ramp.
inline int greyRampLuma(int n) { return 16 + 4 * n; }

/// A still picture or a short picture sequence of a solid colour or of the moving test pattern.
struct ImageRecipe {
    int width = 320;
    int height = 240;
    std::optional<std::uint32_t> rgb{};  ///< 0xRRGGBB solid colour, stored exactly; empty: pattern
};

/// One RGB24 PNG picture (cached).
std::filesystem::path makeStillPng(const ImageRecipe& recipe = {});

/// An animated GIF (cached) of `frames` frames of the moving pattern at 10 fps.
std::filesystem::path makeAnimatedGif(int width, int height, int frames);

/// One baseline JPEG (cached) made by ffmpeg, 4:4:4, of four solid quadrants: top left red
/// (FF0000), top right green (00FF00), bottom left blue (0000FF), bottom right white. No EXIF.
std::filesystem::path makeQuadrantJpeg(int width, int height);
/// quadrantColour(x, y, width, height): the 0xRRGGBB of that picture at pixel (x, y).
std::uint32_t quadrantColour(int x, int y, int width, int height);

/// `jpeg` with an EXIF block (an APP1 segment right after the start marker) whose first IFD holds
/// one Orientation entry of value `orientation`, in a little- or big-endian TIFF structure.
std::vector<std::uint8_t> withExifOrientation(const std::vector<std::uint8_t>& jpeg, int orientation,
                                              bool bigEndian = false);

/// A directory (cached) holding `count` RGB24 PNG pictures frame_0001.png ... frame_NNNN.png, the
/// pattern advancing at 25 fps. pngSequencePattern(dir) is the printf-style name ffmpeg and
/// ffprobe read the sequence by.
std::filesystem::path makePngSequence(const ImageRecipe& recipe, int count);
std::filesystem::path pngSequencePattern(const std::filesystem::path& dir);

/// AMR-NB (no encoder in this FFmpeg): the "#!AMR\n" magic, then `frames` frames of 20 ms in
/// `mode` 0-7 (4.75 ... 12.2 kbit/s), each a header byte (FT = mode, Q = 1) and pseudo-random
/// payload bytes from `seed`. Reads as amr_nb, 8000 Hz, mono, frames * 20 ms.
constexpr int kAmrNbFrameMs = 20;
int amrNbPayloadBytes(int mode);  ///< 12, 13, 15, 17, 19, 20, 26, 31 for modes 0-7
void writeAmrNb(const std::filesystem::path& dst, int frames, int mode = 7, std::uint32_t seed = 1);
std::filesystem::path makeAmrNb(int frames = 50, int mode = 7);  ///< cached writeAmrNb

/// Damaged and degenerate files, written to dst (not cached).
/// The first floor(size * keepFraction) bytes of src, keepFraction in [0, 1].
void truncatedCopy(const std::filesystem::path& src, const std::filesystem::path& dst,
                   double keepFraction);
/// The first min(keepBytes, size) bytes of src.
void truncatedCopyBytes(const std::filesystem::path& src, const std::filesystem::path& dst,
                        std::uintmax_t keepBytes);
/// An MP4-family file cut short inside its media data, as a copy or download that stopped does:
/// everything before the "mdat" box and the first `keepFraction` of that box's payload. With a
/// fast-start src the index stays whole and still lists the samples that are gone.
void cutInMediaData(const std::filesystem::path& src, const std::filesystem::path& dst, double keepFraction);
/// Same size as src; every byte of the middle third [size/3, 2*size/3) is XORed with a non-zero
/// mask drawn from `seed`, the first and last thirds (file header, trailing index) are kept.
/// The same seed always gives the same bytes.
void corruptCopy(const std::filesystem::path& src, const std::filesystem::path& dst,
                 std::uint32_t seed);
void writeEmptyFile(const std::filesystem::path& dst);
/// `bytes` pseudo-random bytes from `seed`: no container at all, ffprobe rejects it.
void writeRandomFile(const std::filesystem::path& dst, std::size_t bytes, std::uint32_t seed);
/// A well-formed MP4 with no tracks (ftyp + moov holding only mvhd): opens, zero streams.
void writeNoStreamsMp4(const std::filesystem::path& dst);
/// Writes to `dst` a copy of `aacM4a` (AAC-LC 44100 Hz mono in M4A, as makeMedia makes it) whose
/// decoder configuration names audio object type 0: the file opens, but no AAC decoder accepts
/// it. Throws when the configuration is not found.
void writeBrokenAacDecoderConfig(const std::filesystem::path& aacM4a, const std::filesystem::path& dst);

/// The cached file `name` of the fixture cache, made first by `make(tmp)` (writing the temporary
/// path it is given, which is then renamed into place) when it is not there yet.
std::filesystem::path cachedFixture(const std::string& name,
                                    const std::function<void(const std::filesystem::path&)>& make);

/// The cache directory (created if missing): $MIVORA_FIXTURE_CACHE when set and not empty,
/// otherwise the build tree's fixture cache.
std::filesystem::path fixtureCacheDir();

/// True when `ffmpeg -encoders` lists an encoder of this name (e.g. "libx265").
bool haveEncoder(std::string_view name);

}  // namespace mivora::test
