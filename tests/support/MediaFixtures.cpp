/*
 * Turns recipes into ffmpeg command lines, runs them through runChecked and keeps the results in a
 * cache directory; a few small formats are written byte by byte instead. A recipe is checked first
 * and then spelled out as a file name, mostly through a hash, so looking up the name amounts to
 * looking up the description. If the name is absent, a callback fills a temporary path, which is
 * then renamed into place. Functions that take a dst path bypass the cache and write there
 * directly. No state is held in memory between calls: what they share is the cache directory.
 */
#include "support/MediaFixtures.h"

#include "support/Process.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

namespace mivora::test {
namespace {

// Bump when the way fixtures are made changes, so stale cached files are not reused.
constexpr int kFixtureVersion = 1;

using Args = std::vector<std::string>;

// ---- small utilities -----------------------------------------------------------------------

std::uint32_t nextRandom(std::uint32_t& state) {  // xorshift32
    // Xorshift maps zero to zero for good, so a zero state is replaced first. From any other state
    // it never reaches zero, and the caller's variable carries the sequence from call to call.
    if (state == 0) state = 0x9E3779B9u;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Mixes one byte at a time, XOR first and then multiply, with overflow wrapping modulo 2^64. The
// unsigned char loop variable keeps bytes of 0x80 and above from being sign-extended into the
// upper bits. Changing a constant here renames every file whose name holds a hash.
std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex16(std::uint64_t v) {
    // Sixteen digits plus the terminator. Zero padding keeps the width fixed: 255 becomes
    // 00000000000000ff.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string num(double v) {
    std::ostringstream o;
    // The classic locale guarantees a decimal point and no digit grouping whatever the global
    // locale is; 1.5 becomes "1.500000". The text goes into both ffmpeg arguments and cache names,
    // so durations that differ only past the sixth decimal share one file and one command.
    o.imbue(std::locale::classic());
    o << std::setprecision(6) << std::fixed << v;
    return o.str();
}

std::vector<unsigned char> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    // The extra parentheses around the first iterator stop this line from being parsed as a
    // function declaration. An empty file gives an empty vector.
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return data;
}

void writeAll(const fs::path& path, const unsigned char* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path.string());
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing before the check flushes the buffer, so an error that shows up only at that point,
    // such as a full disk, is still reported.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeAll(const fs::path& path, const std::vector<unsigned char>& data) {
    writeAll(path, data.data(), data.size());
}

// ---- cache ---------------------------------------------------------------------------------

// A new empty file in dir whose name ends like `name`; ffmpeg overwrites it.
fs::path uniqueTempFile(const fs::path& dir, const std::string& name) {
    // The extension stays at the very end and mkstemps is told its length, so that it replaces the
    // six X before it: "a.png" becomes something like ".tmp-a-k3Xz9Q.png". The file is created at
    // once, which reserves the name against parallel processes.
    std::string ext = fs::path(name).extension().string();
    const std::string stem = fs::path(name).stem().string();
    std::string templ = (dir / (".tmp-" + stem + "-XXXXXX" + ext)).string();
    int fd = ::mkstemps(templ.data(), static_cast<int>(ext.size()));
    if (fd < 0)
        throw std::runtime_error("cannot create a temporary file in " + dir.string() + ": " +
                                 std::strerror(errno));
    ::close(fd);
    // mkstemps creates the file readable by its owner alone. Overwriting and renaming keep the
    // mode, so it is widened here for the finished fixture to be readable by other users.
    fs::permissions(templ, fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read);
    return templ;
}

void removeQuietly(const fs::path& p) {
    // The error_code overload does not report a failed removal by throwing filesystem_error, so
    // cleanup in a catch block does not replace the exception being handled. It takes files and
    // whole directories, and a missing path is no error.
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Returns dir/name, calling make(tmp) to produce it under a temporary name first when absent.
template <class Make>
fs::path cachedFile(const std::string& name, Make&& make) {
    const fs::path dir = fixtureCacheDir();
    const fs::path target = dir / name;
    // An existing file is returned without looking inside, so the name must reflect everything
    // that shapes the content.
    if (fs::exists(target)) return target;
    // The temporary file is made in the target's own directory because a rename is atomic only
    // within one file system.
    const fs::path tmp = uniqueTempFile(dir, name);
    try {
        make(tmp);
        fs::rename(tmp, target);  // atomic; a racing process wrote the same bytes
    } catch (...) {
        removeQuietly(tmp);
        throw;
    }
    return target;
}

// Same for a directory of files: make(tmpDir) fills a fresh directory.
template <class Make>
fs::path cachedDir(const std::string& name, Make&& make) {
    const fs::path dir = fixtureCacheDir();
    const fs::path target = dir / name;
    if (fs::exists(target)) return target;
    std::string templ = (dir / (".tmp-" + name + "-XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory in " + dir.string());
    const fs::path tmp = templ;
    try {
        // mkdtemp creates the directory for its owner alone; the wider mode lets other users list
        // and read the published sequence.
        fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        make(tmp);
    } catch (...) {
        removeQuietly(tmp);
        throw;
    }
    std::error_code ec;
    // Unlike a file, a non-empty directory cannot be replaced by a rename, so losing a race shows
    // up as an error here. The error_code form lets the code below tell that case from a real
    // failure by checking whether the target now exists.
    fs::rename(tmp, target, ec);
    if (ec) {
        removeQuietly(tmp);  // another process published it first: use that one
        if (!fs::is_directory(target))
            throw std::runtime_error("cannot publish " + target.string() + ": " + ec.message());
    }
    return target;
}

// The -y is needed because the output usually exists already as the empty file from
// uniqueTempFile, and -nostdin keeps ffmpeg from reading the test runner's input.
Args ffmpegBase() { return {"ffmpeg", "-nostdin", "-v", "error", "-y"}; }

// ---- encoded media -------------------------------------------------------------------------

struct ContainerInfo {
    // Passed to ffmpeg's -f, so the format does not depend on the file name. It differs from ext
    // for M4A ("ipod") and MKV ("matroska").
    const char* muxer;
    const char* ext;
    // Decides whether validate() accepts rotation and faststart.
    bool isoBmff;
    bool audioOnly;
};

// The switch has no default, so a compiler can warn when a new enumerator is not handled. The
// throw after it is reached by values outside the enumeration, such as a cast integer.
ContainerInfo containerInfo(Container c) {
    switch (c) {
        case Container::MP4: return {"mp4", "mp4", true, false};
        case Container::MOV: return {"mov", "mov", true, false};
        case Container::ThreeGP: return {"3gp", "3gp", true, false};
        case Container::M4A: return {"ipod", "m4a", true, true};
        case Container::MP3: return {"mp3", "mp3", false, true};
        case Container::WAV: return {"wav", "wav", false, true};
        case Container::MKV: return {"matroska", "mkv", false, false};
        case Container::WebM: return {"webm", "webm", false, false};
    }
    throw std::invalid_argument("unknown container");
}

const char* videoEncoder(VideoCodec v) {
    switch (v) {
        // Callers test for None themselves, so the empty name does not end up on a command line or
        // in a file name.
        case VideoCodec::None: return "";
        case VideoCodec::H264: return "libx264";
        case VideoCodec::HEVC: return "libx265";
        case VideoCodec::MPEG4: return "mpeg4";
        case VideoCodec::H263: return "h263";
        case VideoCodec::MJPEG: return "mjpeg";
        case VideoCodec::PNG: return "png";
        case VideoCodec::VP9: return "libvpx-vp9";
    }
    throw std::invalid_argument("unknown video codec");
}

const char* audioEncoder(AudioCodec a) {
    switch (a) {
        case AudioCodec::None: return "";
        case AudioCodec::AAC: return "aac";
        case AudioCodec::MP3: return "libmp3lame";
        case AudioCodec::PCM: return "pcm_s16le";
    }
    throw std::invalid_argument("unknown audio codec");
}

// An explicit format wins over the codec's default. describe() hashes the field as given rather
// than this result, so an empty pixFmt and an explicit "yuv420p" make two cache entries for H.264,
// and changing a default here calls for a new kFixtureVersion.
std::string defaultPixFmt(const MediaRecipe& s) {
    if (!s.pixFmt.empty()) return s.pixFmt;
    if (s.video == VideoCodec::MJPEG) return "yuvj420p";
    if (s.video == VideoCodec::PNG) return "rgb24";
    return "yuv420p";
}

// Runs before the name is built, so a rejected recipe leaves nothing in the cache directory. Later
// code relies on these rules, for example that a cover picture never meets a main video stream.
void validate(const MediaRecipe& s) {
    auto fail = [](const std::string& why) { throw std::invalid_argument("MediaRecipe: " + why); };
    const ContainerInfo c = containerInfo(s.container);
    const bool hasVideo = s.video != VideoCodec::None;
    const bool hasAudio = s.audio != AudioCodec::None;
    // Written as a negated comparison so that NaN is rejected too.
    if (!(s.seconds > 0)) fail("seconds must be positive");
    if (!hasVideo && !hasAudio) fail("no video and no audio");
    if (hasVideo && (s.width <= 0 || s.height <= 0 || s.fps <= 0)) fail("bad video size or fps");
    if (hasAudio && (s.sampleRate <= 0 || s.channels < 1 || s.channels > 8 || s.toneHz <= 0))
        fail("bad audio rate, channel count or tone");
    if (hasVideo && c.audioOnly) fail(std::string(c.ext) + " holds audio only");
    if (s.container == Container::MP3 && s.audio != AudioCodec::MP3) fail("mp3 needs MP3 audio");
    if (s.container == Container::WAV && s.audio != AudioCodec::PCM) fail("wav needs PCM audio");
    if (s.rotation != 0 && s.rotation != 90 && s.rotation != 180 && s.rotation != 270)
        fail("rotation must be 0, 90, 180 or 270");
    // M4A counts as isoBmff as well, but the audio-only check above has already refused video
    // there, which leaves the three containers named in the message.
    if (s.rotation != 0 && (!hasVideo || !c.isoBmff)) fail("rotation needs video in MP4/MOV/3GP");
    if (s.faststart && !c.isoBmff) fail("faststart needs an MP4-family container");
    if (s.coverPicture && s.container != Container::MP3) fail("a cover picture needs MP3");
    if (s.container == Container::WebM && (s.video != VideoCodec::VP9 || hasAudio))
        fail("webm here holds VP9 video only");
}

// Every recipe field must appear here, since two recipes with equal text share one cached file. A
// new field has to be added, either unconditionally or only when it differs from its default,
// which keeps the names of recipes that do not use it. Enumerators enter as integers, so
// reordering them changes what a key means.
std::string describe(const MediaRecipe& s) {
    std::ostringstream o;
    o.imbue(std::locale::classic());
    o << "media v" << kFixtureVersion << " t=" << num(s.seconds) << " v=" << int(s.video) << ' '
      << s.width << 'x' << s.height << '@' << s.fps << " prof=" << s.profile << " bf=" << s.bFrames
      << " g=" << s.gop << " pix=" << s.pixFmt << " a=" << int(s.audio) << ' ' << s.toneHz << "Hz "
      << s.sampleRate << '/' << s.channels << " c=" << int(s.container) << " rot=" << s.rotation
      << " fs=" << s.faststart;
    // Rotated files are written with the clockwise matrix (older cached ones were not).
    if (s.rotation != 0) o << " cw";
    if (s.coverPicture) o << " cover";
    // The length prefix keeps different lists apart: {"a", "b"} gives " x1:a x1:b", while the
    // single argument "a x1:b" gives " x6:a x1:b".
    for (const std::string& a : s.extraArgs) o << " x" << a.size() << ':' << a;
    return o.str();
}

// The encoder names at the front only help a person reading the directory; the hash identifies the
// recipe. The default recipe gives "libx264-aac-", sixteen hex digits and ".mp4".
std::string fileName(const MediaRecipe& s) {
    std::string tag = s.video == VideoCodec::None ? "novideo" : videoEncoder(s.video);
    tag += '-';
    tag += s.audio == AudioCodec::None ? "noaudio" : audioEncoder(s.audio);
    return tag + "-" + hex16(fnv1a(describe(s))) + "." + containerInfo(s.container).ext;
}

// ffmpeg applies options to the next file on the line, so all inputs come first, then the stream
// maps and codec options, and the output path last. The faststart argument is separate from
// s.faststart because encode() turns it off for the first of its two passes.
Args encodeArgs(const MediaRecipe& s, const fs::path& out, bool faststart) {
    const std::string t = num(s.seconds);
    Args a = ffmpegBase();
    Args maps;
    // Index of the next input, counted as inputs are added: video with audio maps 0:v and 1:a,
    // audio alone maps 0:a.
    int input = 0;
    if (s.video != VideoCodec::None) {
        a.insert(a.end(), {"-f", "lavfi", "-i",
                           "testsrc2=size=" + std::to_string(s.width) + "x" +
                               std::to_string(s.height) + ":rate=" + std::to_string(s.fps) +
                               ":duration=" + t});
        maps.insert(maps.end(), {"-map", std::to_string(input++) + ":v"});
    }
    if (s.audio != AudioCodec::None) {
        a.insert(a.end(), {"-f", "lavfi", "-i",
                           "sine=frequency=" + std::to_string(s.toneHz) +
                               ":sample_rate=" + std::to_string(s.sampleRate) + ":duration=" + t});
        maps.insert(maps.end(), {"-map", std::to_string(input++) + ":a"});
    }
    if (s.coverPicture) {
        a.insert(a.end(), {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=1:duration=1"});
        // "-c:v" and "-disposition:v" carry no stream index, which works because validate() allows
        // a cover only in MP3, where there is no other video stream.
        maps.insert(maps.end(), {"-map", std::to_string(input++) + ":v", "-c:v", "png",
                                 "-disposition:v", "attached_pic", "-id3v2_version", "3"});
    }
    a.insert(a.end(), maps.begin(), maps.end());
    if (s.video != VideoCodec::None) {
        a.insert(a.end(), {"-c:v", videoEncoder(s.video), "-pix_fmt", defaultPixFmt(s)});
        if (!s.profile.empty()) a.insert(a.end(), {"-profile:v", s.profile});
        if (s.bFrames >= 0) a.insert(a.end(), {"-bf", std::to_string(s.bFrames)});
        if (s.gop > 0) {
            a.insert(a.end(), {"-g", std::to_string(s.gop)});
            // x264 also places keyframes at scene cuts. A minimum interval equal to the maximum
            // and a zero threshold leave them exactly gop frames apart.
            if (s.video == VideoCodec::H264)
                a.insert(a.end(), {"-keyint_min", std::to_string(s.gop), "-sc_threshold", "0"});
        }
        // x265 has a log level of its own, which ffmpeg's "-v error" does not lower.
        if (s.video == VideoCodec::HEVC) a.insert(a.end(), {"-x265-params", "log-level=error"});
        if (s.video == VideoCodec::VP9) a.insert(a.end(), {"-deadline", "realtime", "-cpu-used", "8"});
    }
    if (s.audio != AudioCodec::None)
        a.insert(a.end(), {"-c:a", audioEncoder(s.audio), "-ac", std::to_string(s.channels)});
    if (faststart) a.insert(a.end(), {"-movflags", "+faststart"});
    // Added after the generated options, so that a repeated option given by the recipe takes
    // effect over the one set above.
    a.insert(a.end(), s.extraArgs.begin(), s.extraArgs.end());
    a.insert(a.end(), {"-f", containerInfo(s.container).muxer, out.string()});
    return a;
}

void encode(const MediaRecipe& s, const fs::path& out) {
    if (s.rotation == 0) {
        runChecked(encodeArgs(s, out, s.faststart));
        return;
    }
    // This ffmpeg drops a "rotate" tag on encoded streams; a stream-copy pass keeps it and the
    // muxer turns it into the track's display matrix. This ffmpeg's command line writes a tag of
    // N as a turn of N degrees counter-clockwise (autorotation then applies transpose=cclock
    // for 90), so a clockwise turn r is asked for as 360 - r.
    const fs::path plain = uniqueTempFile(out.parent_path(), out.filename().string());
    try {
        // The first pass skips faststart because the second pass writes the container anew and
        // sets its own layout.
        runChecked(encodeArgs(s, plain, false));
        Args a = ffmpegBase();
        // For a clockwise turn of 90 the tag is 270, for 180 it is 180 and for 270 it is 90.
        // Copying the streams means the picture is not encoded a second time.
        a.insert(a.end(), {"-i", plain.string(), "-map", "0", "-c", "copy", "-metadata:s:v:0",
                           "rotate=" + std::to_string((360 - s.rotation) % 360)});
        if (s.faststart) a.insert(a.end(), {"-movflags", "+faststart"});
        a.insert(a.end(), {"-f", containerInfo(s.container).muxer, out.string()});
        runChecked(a);
    } catch (...) {
        removeQuietly(plain);
        throw;
    }
    removeQuietly(plain);
}

// ---- pictures ------------------------------------------------------------------------------

std::string imageSource(const ImageRecipe& s) {
    // The checks live here because the returned text is both the ffmpeg source and part of the
    // cache key, so a bad recipe fails before either is used.
    if (s.width <= 0 || s.height <= 0) throw std::invalid_argument("ImageRecipe: bad size");
    const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
    if (!s.rgb) return "testsrc2=size=" + size + ":rate=25,format=rgb24";
    if (*s.rgb > 0xFFFFFFu) throw std::invalid_argument("ImageRecipe: colour is 0xRRGGBB");
    // Holds six digits and a terminator; the range check above keeps the value from needing more.
    // Leading zeros matter: 0xFF must become 0000FF to mean blue.
    char colour[9];
    std::snprintf(colour, sizeof colour, "%06X", static_cast<unsigned>(*s.rgb));
    return "color=c=0x" + std::string(colour) + ":size=" + size + ":rate=25,format=rgb24";
}

// The kind is part of the key and the prefix, so a still and a one-picture sequence do not
// collide. No extension is added, because a sequence is a directory; makeStillPng() appends its
// own.
std::string imageName(const ImageRecipe& s, const char* kind, int count) {
    std::string key = std::string(kind) + " v" + std::to_string(kFixtureVersion) + " " +
                      imageSource(s) + " n=" + std::to_string(count);
    return std::string(kind) + "-" + hex16(fnv1a(key));
}

}  // namespace

// ---- public --------------------------------------------------------------------------------

fs::path fixtureCacheDir() {
    const char* env = std::getenv("MIVORA_FIXTURE_CACHE");
    fs::path dir;
    if (env && *env) {
        dir = env;
    } else {
#ifdef MIVORA_FIXTURE_CACHE_DEFAULT
        dir = MIVORA_FIXTURE_CACHE_DEFAULT;
#else
        dir = fs::temp_directory_path() / "mivora-fixture-cache";
#endif
    }
    // Does nothing when the directory exists, so cached lookups can call this function each time,
    // and parallel processes may do so at once.
    fs::create_directories(dir);
    return dir;
}

// Starts ffmpeg on each call and keeps no result. The second word of each line is compared whole,
// so "libx26" does not match "libx264"; lines with fewer than two words are skipped.
bool haveEncoder(std::string_view name) {
    const ProcessResult r = runChecked({"ffmpeg", "-hide_banner", "-encoders"});
    std::istringstream lines(r.out);
    std::string flags, encoder;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        if (fields >> flags >> encoder && encoder == name) return true;
    }
    return false;
}

// The name is used as given, without a hash or kFixtureVersion. The caller must change it when
// make would write something else, and must give it the extension that the file needs.
fs::path cachedFixture(const std::string& name, const std::function<void(const fs::path&)>& make) {
    return cachedFile(name, make);
}

MediaRecipe videoOfSize(int width, int height) {
    MediaRecipe recipe;
    recipe.audio = AudioCodec::None;
    recipe.fps = 10;
    // 4:2:0 chroma is halved in both directions and needs even sides, so odd sizes use 4:4:4. The
    // recipe then keeps its default width and height, which set the size of the pattern before
    // scaling; the real size is found only in extraArgs, and enters the cache key through them.
    // The setsar is needed because scale otherwise adjusts the pixel aspect ratio to preserve the
    // pattern's shape.
    if (width % 2 || height % 2) {
        recipe.pixFmt = "yuv444p";
        recipe.extraArgs = {"-vf", "scale=" + std::to_string(width) + ":" + std::to_string(height) + ",setsar=1"};
    } else {
        recipe.width = width;
        recipe.height = height;
    }
    return recipe;
}

fs::path makeMedia(const MediaRecipe& recipe) {
    validate(recipe);
    return cachedFile(fileName(recipe), [&](const fs::path& tmp) { encode(recipe, tmp); });
}

fs::path makeGreyRamp(const GreyRampRecipe& r) {
    // The last test keeps the luma within eight bits. The defaults make 50 frames, giving 16 + 200
    // = 216; 59 frames reach 252 and pass, while 60 reach 256 and are refused.
    if (r.seconds <= 0 || r.fps <= 0 || r.gop <= 0 || r.width < 2 || r.height < 2 || r.rotation % 90 != 0 ||
        16 + 4.0 * (r.seconds * r.fps) > 255)
        throw std::invalid_argument("grey ramp: unusable recipe");
    // The name lists the recipe's fields instead of a hash and leaves out kFixtureVersion, so a
    // change to the commands below needs a change to this name.
    const std::string name = "greyramp_" + num(r.seconds) + "s_" + std::to_string(r.width) + "x" +
                             std::to_string(r.height) + "_" + std::to_string(r.fps) + "fps_g" + std::to_string(r.gop) +
                             "_r" + std::to_string(r.rotation) + ".mp4";
    return cachedFile(name, [&](const fs::path& tmp) {
        // geq computes the luma from the frame number N and holds both chroma planes at the
        // neutral 128, so the picture stays grey.
        const std::string source = "color=c=black:s=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
                                   ":r=" + std::to_string(r.fps) + ":d=" + num(r.seconds) +
                                   ",format=yuv420p,geq=lum='16+4*N':cb=128:cr=128";
        const std::string gop = std::to_string(r.gop);
        Args a = ffmpegBase();
        // A quantiser of 0 makes x264 lossless, so the luma steps survive encoding exactly.
        // Without B-frames, decoding order equals display order.
        a.insert(a.end(), {"-f", "lavfi", "-i", source, "-c:v", "libx264", "-qp", "0", "-bf", "0", "-g", gop,
                           "-keyint_min", gop, "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
        a.insert(a.end(), {"-f", "mp4", tmp.string()});
        if (r.rotation == 0) {
            runChecked(a);
            return;
        }
        // The rotate tag survives only a stream copy (see encode()).
        const fs::path plain = uniqueTempFile(tmp.parent_path(), "plain.mp4");
        // Replaces the output path for the first pass, which works only while that path is the
        // last argument.
        a.back() = plain.string();
        try {
            runChecked(a);
            Args c = ffmpegBase();
            c.insert(c.end(), {"-i", plain.string(), "-map", "0", "-c", "copy", "-metadata:s:v:0",
                               "rotate=" + std::to_string((360 - r.rotation) % 360), "-f", "mp4", tmp.string()});
            runChecked(c);
        } catch (...) {
            removeQuietly(plain);
            throw;
        }
        removeQuietly(plain);
    });
}

fs::path makeStillPng(const ImageRecipe& recipe) {
    const std::string source = imageSource(recipe);
    return cachedFile(imageName(recipe, "still", 1) + ".png", [&](const fs::path& tmp) {
        Args a = ffmpegBase();
        // "-update 1" makes the image2 muxer write a single file under a plain name instead of
        // expecting a numbered pattern.
        a.insert(a.end(), {"-f", "lavfi", "-i", source, "-frames:v", "1", "-c:v", "png",
                           "-pix_fmt", "rgb24", "-f", "image2", "-update", "1", tmp.string()});
        runChecked(a);
    });
}

fs::path makeAnimatedGif(int width, int height, int frames) {
    if (width < 1 || height < 1 || frames < 1) throw std::invalid_argument("makeAnimatedGif: bad size");
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    return cachedFile("anim-" + size + "-" + std::to_string(frames) + ".gif", [&](const fs::path& tmp) {
        Args a = ffmpegBase();
        a.insert(a.end(), {"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=10", "-frames:v", std::to_string(frames),
                           "-f", "gif", tmp.string()});
        runChecked(a);
    });
}

std::uint32_t quadrantColour(int x, int y, int width, int height) {
    // Splits at the same halves as makeQuadrantJpeg(), with the middle column and row belonging to
    // the right and bottom: in a 100x60 picture, (50, 0) is green and (49, 30) is blue. These are
    // the colours as drawn; JPEG is lossy, so decoded pixels may differ slightly.
    const bool right = x >= width / 2, bottom = y >= height / 2;
    return bottom ? (right ? 0xFFFFFF : 0x0000FF) : (right ? 0x00FF00 : 0xFF0000);
}

fs::path makeQuadrantJpeg(int width, int height) {
    if (width < 2 || height < 2 || width % 2 || height % 2) throw std::invalid_argument("makeQuadrantJpeg: bad size");
    const int w = width / 2, h = height / 2;
    // Starts from an all-red picture and paints the other three quadrants over it. For 100x60 the
    // boxes are 50x30 at (50, 0), (0, 30) and (50, 30); even sides make them meet without a gap.
    const std::string source = "color=c=red:s=" + std::to_string(width) + "x" + std::to_string(height) +
                               ",drawbox=x=" + std::to_string(w) + ":y=0:w=" + std::to_string(w) + ":h=" +
                               std::to_string(h) + ":c=lime:t=fill,drawbox=x=0:y=" + std::to_string(h) + ":w=" +
                               std::to_string(w) + ":h=" + std::to_string(h) + ":c=blue:t=fill,drawbox=x=" +
                               std::to_string(w) + ":y=" + std::to_string(h) + ":w=" + std::to_string(w) + ":h=" +
                               std::to_string(h) + ":c=white:t=fill";
    return cachedFile("quadrants-" + std::to_string(width) + "x" + std::to_string(height) + ".jpg", [&](const fs::path& tmp) {
        Args a = ffmpegBase();
        // Full-resolution chroma keeps colours from being averaged across the quadrant borders, as
        // subsampling would do.
        a.insert(a.end(), {"-f", "lavfi", "-i", source, "-frames:v", "1", "-c:v", "mjpeg", "-q:v", "2", "-pix_fmt",
                           "yuvj444p", "-f", "image2", "-update", "1", tmp.string()});
        runChecked(a);
    });
}

// Builds the TIFF structure first, because the segment header needs its length, then places the
// segment between the start marker and the rest of the input. Existing segments are kept behind
// it, and the orientation is written without a range check.
std::vector<std::uint8_t> withExifOrientation(const std::vector<std::uint8_t>& jpeg, int orientation, bool bigEndian) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw std::invalid_argument("withExifOrientation: not a JPEG");
    std::vector<std::uint8_t> tiff;
    auto u16 = [&](unsigned v) {
        if (bigEndian) tiff.insert(tiff.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
        else tiff.insert(tiff.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    };
    // Splits the value into halves and lets u16 order the bytes inside each, so 42 followed by 8
    // reads 2A 00 08 00 00 00 in little-endian form and 00 2A 00 00 00 08 in big-endian form.
    auto u32 = [&](std::uint32_t v) {
        if (bigEndian) u16(v >> 16), u16(v & 0xFFFF);
        else u16(v & 0xFFFF), u16(v >> 16);
    };
    tiff.insert(tiff.end(), {std::uint8_t(bigEndian ? 'M' : 'I'), std::uint8_t(bigEndian ? 'M' : 'I')});
    u16(42);
    u32(8);        // IFD0 right after the header
    u16(1);        // one entry
    u16(0x0112);   // Orientation
    u16(3);        // SHORT
    u32(1);        // one value, in the entry
    // A SHORT occupies the first two bytes of the four-byte value field in either byte order.
    // Writing it as one u32 would put it in the last two bytes for big-endian.
    u16(unsigned(orientation));
    u16(0);        // padding of the value field
    u32(0);        // no next IFD
    std::vector<std::uint8_t> segment = {0xFF, 0xE1};
    // Counts its own two bytes and the Exif prefix but not the FF E1 marker: the TIFF part is 26
    // bytes, so the length is 34, stored as 00 22. JPEG lengths are big-endian whatever bigEndian
    // says about the TIFF part.
    const std::size_t length = 2 + 6 + tiff.size();
    segment.insert(segment.end(), {std::uint8_t(length >> 8), std::uint8_t(length)});
    // The explicit length keeps the two zero bytes; without it the string would end after "Exif".
    for (char c : std::string("Exif\0\0", 6)) segment.push_back(std::uint8_t(c));
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

fs::path pngSequencePattern(const fs::path& dir) { return dir / "frame_%04d.png"; }

fs::path makePngSequence(const ImageRecipe& recipe, int count) {
    // The upper limit is the largest number that fits the four digits of pngSequencePattern().
    if (count < 1 || count > 9999) throw std::invalid_argument("makePngSequence: bad count");
    const std::string source = imageSource(recipe);
    return cachedDir(imageName(recipe, "sequence", count), [&](const fs::path& tmp) {
        Args a = ffmpegBase();
        a.insert(a.end(), {"-f", "lavfi", "-i", source, "-frames:v", std::to_string(count),
                           "-c:v", "png", "-pix_fmt", "rgb24", "-f", "image2",
                           pngSequencePattern(tmp).string()});
        runChecked(a);
    });
}

int amrNbPayloadBytes(int mode) {
    // Payload sizes without the frame header byte, so a mode 7 frame takes 32 bytes in the file.
    static constexpr int kBytes[8] = {12, 13, 15, 17, 19, 20, 26, 31};
    if (mode < 0 || mode > 7) throw std::invalid_argument("AMR-NB mode must be 0-7");
    return kBytes[mode];
}

void writeAmrNb(const fs::path& dst, int frames, int mode, std::uint32_t seed) {
    const int payload = amrNbPayloadBytes(mode);
    if (frames < 0) throw std::invalid_argument("writeAmrNb: negative frame count");
    static constexpr char kMagic[] = "#!AMR\n";
    // Copies six characters and leaves out the literal's terminator. With zero frames the file is
    // just this magic.
    std::vector<unsigned char> data(kMagic, kMagic + 6);
    data.reserve(6 + static_cast<std::size_t>(frames) * (1 + payload));
    std::uint32_t state = seed;
    for (int f = 0; f < frames; ++f) {
        // Mode 7 gives 0x3C and mode 0 gives 0x04. The random state runs on from frame to frame,
        // so payloads do not restart with each header.
        data.push_back(static_cast<unsigned char>((mode << 3) | 0x04));  // 0 FT Q 00, Q = 1
        for (int i = 0; i < payload; ++i)
            data.push_back(static_cast<unsigned char>(nextRandom(state) >> 24));
    }
    writeAll(dst, data);
}

fs::path makeAmrNb(int frames, int mode) {
    const std::string key = "amrnb v" + std::to_string(kFixtureVersion) + " mode=" +
                            std::to_string(mode) + " frames=" + std::to_string(frames);
    amrNbPayloadBytes(mode);  // validates before anything is created
    // The seed is fixed at 1 and is not in the key, so changing it calls for a new
    // kFixtureVersion. A negative frame count is caught inside writeAmrNb(), after which
    // cachedFile() removes the temporary file.
    return cachedFile("amrnb-" + hex16(fnv1a(key)) + ".amr",
                      [&](const fs::path& tmp) { writeAmrNb(tmp, frames, mode, 1); });
}

void truncatedCopy(const fs::path& src, const fs::path& dst, double keepFraction) {
    // The negated range test also refuses NaN. Rounding goes down: half of 1001 bytes keeps 500.
    if (!(keepFraction >= 0.0 && keepFraction <= 1.0))
        throw std::invalid_argument("truncatedCopy: keepFraction must be in [0, 1]");
    const double size = static_cast<double>(fs::file_size(src));
    truncatedCopyBytes(src, dst, static_cast<std::uintmax_t>(std::floor(size * keepFraction)));
}

void truncatedCopyBytes(const fs::path& src, const fs::path& dst, std::uintmax_t keepBytes) {
    // The source is read completely before the destination is opened, so src and dst may be the
    // same path.
    const std::vector<unsigned char> data = readAll(src);
    const std::uintmax_t keep = std::min<std::uintmax_t>(keepBytes, data.size());
    writeAll(dst, data.data(), static_cast<std::size_t>(keep));
}

// Walks the top-level boxes from the start of the file, stepping by each box's size until it meets
// "mdat". Whatever follows the cut is dropped, including an index stored after the media data.
void cutInMediaData(const fs::path& src, const fs::path& dst, double keepFraction) {
    const std::vector<unsigned char> data = readAll(src);
    // Returns 64 bits so that the high half of a long box size can be shifted by 32. The caller
    // must make sure four bytes are available at the offset.
    const auto be32 = [&](std::size_t at) {
        return std::uint64_t{data[at]} << 24 | std::uint64_t{data[at + 1]} << 16 | std::uint64_t{data[at + 2]} << 8 |
               data[at + 3];
    };
    for (std::size_t at = 0; at + 8 <= data.size();) {
        std::uint64_t size = be32(at), header = 8;
        // A size of 1 means that the real size is the 64-bit number after the type, which makes
        // the header 16 bytes long.
        if (size == 1 && at + 16 <= data.size()) size = be32(at + 8) << 32 | be32(at + 12), header = 16;
        // A size of 0 means that the box runs to the end of the file.
        if (size == 0) size = data.size() - at;
        if (std::memcmp(&data[at + 4], "mdat", 4) == 0) {
            // The minimum covers a box that claims more than the file holds. With a box at 40 of
            // size 1008 and a fraction of 0.25, the payload is 1000 and the copy ends at 40 + 8 +
            // 250 = 298 bytes.
            const auto payload = std::min<std::uint64_t>(size, data.size() - at) - header;
            writeAll(dst, data.data(), static_cast<std::size_t>(at + header + payload * keepFraction));
            return;
        }
        // A box smaller than its own header cannot be stepped over, and going on could loop on the
        // same spot.
        if (size < 8) break;
        at += static_cast<std::size_t>(size);
    }
    throw std::invalid_argument("cutInMediaData: no mdat box in " + src.string());
}

void corruptCopy(const fs::path& src, const fs::path& dst, std::uint32_t seed) {
    std::vector<unsigned char> data = readAll(src);
    std::uint32_t state = seed;
    for (std::size_t i = data.size() / 3; i < data.size() * 2 / 3; ++i)
        data[i] ^= static_cast<unsigned char>(1 + nextRandom(state) % 255);
    writeAll(dst, data);
}

void writeEmptyFile(const fs::path& dst) { writeAll(dst, nullptr, 0); }

void writeRandomFile(const fs::path& dst, std::size_t bytes, std::uint32_t seed) {
    std::vector<unsigned char> data(bytes);
    std::uint32_t state = seed;
    for (unsigned char& b : data) b = static_cast<unsigned char>(nextRandom(state) >> 24);
    writeAll(dst, data);
}

// Box sizes are written as constants ahead of their contents, so adding or removing a field means
// changing the mvhd size in both places below. The file comes to 24 + 116 = 140 bytes.
void writeNoStreamsMp4(const fs::path& dst) {
    std::vector<unsigned char> d;
    auto u32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<unsigned char>(v >> s));
    };
    auto u16 = [&](std::uint16_t v) {
        d.push_back(static_cast<unsigned char>(v >> 8));
        d.push_back(static_cast<unsigned char>(v));
    };
    auto fourcc = [&](const char* t) { d.insert(d.end(), t, t + 4); };
    u32(24);  // ftyp: major brand, minor version, compatible brands
    fourcc("ftyp");
    fourcc("isom");
    u32(0x200);
    fourcc("isom");
    fourcc("mp41");
    // The moov box is its own 8-byte header plus the 108-byte mvhd box, whose size counts its
    // header as well.
    u32(8 + 108);
    fourcc("moov");
    u32(108);
    fourcc("mvhd");
    u32(0);                    // version 0, no flags
    for (std::uint32_t v : {0u, 0u, 1000u, 0u}) u32(v);  // created, modified, timescale, duration
    u32(0x00010000);           // rate 1.0
    u16(0x0100);               // volume 1.0
    d.insert(d.end(), 10, 0);  // reserved
    // Identity display matrix. 1.0 is 0x00010000 in the 16.16 entries, but 0x40000000 in the last
    // entry, which has 30 fraction bits.
    for (std::uint32_t m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) u32(m);
    d.insert(d.end(), 24, 0);  // pre_defined
    u32(1);                    // next_track_ID
    writeAll(dst, d);
}

void writeBrokenAacDecoderConfig(const fs::path& aacM4a, const fs::path& dst) {
    // If the file cannot be opened, the string stays empty and the search below ends in the same
    // error as a missing configuration.
    std::ifstream in(aacM4a, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // DecoderSpecificInfo tag 5, four length bytes of 5, then the two AudioSpecificConfig bytes
    // of AAC-LC 44100 Hz mono (0x12 0x08).
    const std::string tag("\x05\x80\x80\x80\x05\x12\x08", 7);
    const size_t at = bytes.find(tag);
    if (at == std::string::npos) throw std::runtime_error("no AudioSpecificConfig found");
    // The top five bits hold the object type: 0x12 is 00010 010, and 0x02 clears the type while
    // keeping the low three bits, which begin the sample rate index. Changing one byte in place
    // leaves every box size and offset valid.
    bytes[at + 5] = 0x02;  // object type 0, same rate and channel bits
    std::ofstream(dst, std::ios::binary) << bytes;
}

}  // namespace mivora::test
