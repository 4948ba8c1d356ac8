/*
 * Makes test media whose picture and sound carry their own timing, and measures that timing again
 * in a media file. A recipe becomes an ffmpeg command that draws flashes and frame codes and adds
 * beeps or a stepped tone; the result is kept as a fixture under a name built from the recipe, and
 * can be rewrapped as a transport stream. Reading decodes a file once into picture times, codes
 * and samples on the file's own time line. The measuring functions at the end work only on that
 * reading, so it has to be taken first.
 */
#include "support/AvSync.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/MediaProbe.h"
#include "support/Process.h"

namespace fs = std::filesystem;

namespace mivora::test {
namespace {

// Sound is resampled to this rate when read, whatever rate the recipe asked for, so sample index /
// kRate is a time in seconds.
constexpr int kRate = 44100;
constexpr int kGrid = 8;  // pictures are read as 8 x 8 cells of mean luma

// Prints without trailing zeros, which std::to_string would add: 2.0 gives "2" and 0.25 gives
// "0.25", in file names and ffmpeg arguments alike.
std::string num(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Argument order matters to ffmpeg: an option applies to the input or output that follows it, so
// the inputs come first, then the codecs, then the output path.
std::vector<std::string> encodeArgs(const SyncRecipe& r, const fs::path& out) {
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    // The middle of the picture tells the frame number; everything around it flashes.
    const std::string video = "color=c=black:s=" + size + ":r=" + std::to_string(r.fps) + ":d=" + num(r.seconds) +
                              ",format=yuv420p,geq=lum='if(between(X,W/4,3*W/4-1)*between(Y,H/4,3*H/4-1)," +
                              "40+4*mod(N," + std::to_string(kSyncCodeModulus) +
                              "),if(lt(mod(T,1),0.1),235,16))':cb=128:cr=128";
    // Steps give each second its own pitch, for example 600 Hz from 2 s to 3 s. Otherwise a 1000
    // Hz beep fills the first 0.1 s of each second, exactly while the border flashes.
    const std::string wave = r.steps ? "0.5*sin(2*PI*(400+100*floor(t))*t)"
                                     : "if(lt(mod(t,1),0.1),0.5*sin(2*PI*1000*t),0)";
    std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", video};
    // Must stand between the two inputs: there it shifts the sound only, and the pictures keep
    // their times.
    if (r.audio != AudioCodec::None && r.soundDelay > 0) a.insert(a.end(), {"-itsoffset", num(r.soundDelay)});
    if (r.audio != AudioCodec::None)
        a.insert(a.end(), {"-f", "lavfi", "-i",
                           "aevalsrc=exprs='" + wave + "':s=" + std::to_string(r.sampleRate) + ":d=" + num(r.seconds)});
    // A key frame interval of fps frames puts key frames at most one second apart.
    a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-g", std::to_string(r.fps),
                       "-pix_fmt", "yuv420p"});
    switch (r.audio) {
    case AudioCodec::AAC: a.insert(a.end(), {"-c:a", "aac", "-b:a", "128k"}); break;
    case AudioCodec::MP3: a.insert(a.end(), {"-c:a", "libmp3lame", "-b:a", "128k"}); break;
    case AudioCodec::PCM: a.insert(a.end(), {"-c:a", "pcm_s16le"}); break;
    case AudioCodec::None: break;
    }
    if (r.audio != AudioCodec::None) a.insert(a.end(), {"-ac", std::to_string(r.channels)});
    a.insert(a.end(), {"-f", r.container == Container::MOV ? "mov" : "mp4", out.string()});
    return a;
}

}  // namespace

fs::path makeSyncSource(const SyncRecipe& r) {
    // PCM sound is accepted in MOV only, and the rotation must be a whole number of quarter turns.
    // A bad recipe throws before any file is made.
    if (r.seconds <= 0 || r.fps <= 0 || r.soundDelay < 0 || r.width < 16 || r.height < 16 || r.rotation % 90 != 0 ||
        (r.container != Container::MP4 && r.container != Container::MOV) ||
        (r.audio == AudioCodec::PCM && r.container != Container::MOV))
        throw std::invalid_argument("SyncRecipe: unusable recipe");
    const char* codec = r.audio == AudioCodec::AAC   ? "aac"
                        : r.audio == AudioCodec::MP3 ? "mp3"
                        : r.audio == AudioCodec::PCM ? "pcm"
                                                     : "none";
    // The name identifies the fixture, so whatever changes the output has to show in it. A 3 s
    // beeping recipe at 320x240 and 30 fps with stereo AAC at 44100 Hz becomes
    // sync_beeps_3s_320x240_30fps_r0_aac_44100_2ch.mp4.
    const std::string name = std::string("sync_") + (r.steps ? "steps_" : "beeps_") + num(r.seconds) + "s_" +
                             std::to_string(r.width) + "x" + std::to_string(r.height) + "_" +
                             std::to_string(r.fps) + "fps_r" + std::to_string(r.rotation) + "_" + codec + "_" +
                             std::to_string(r.sampleRate) + "_" + std::to_string(r.channels) + "ch" +
                             (r.soundDelay != 0 ? "_delay" + num(r.soundDelay) : std::string()) +
                             (r.container == Container::MOV ? ".mov" : ".mp4");
    return cachedFixture(name, [&](const fs::path& tmp) {
        if (r.rotation == 0) {
            runChecked(encodeArgs(r, tmp));
            return;
        }
        // The display matrix is written by a copying pass (an encoding pass drops the tag); the
        // tag turns counter-clockwise, so a clockwise turn r is asked for as 360 - r.
        const fs::path plain = tmp.string() + ".plain" + tmp.extension().string();
        runChecked(encodeArgs(r, plain));
        // Not runChecked, which would throw before the plain file is removed; the result is looked
        // at after the removal. A clockwise 90 is passed as rotate=270.
        const auto copied = runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", plain.string(), "-map", "0",
                                        "-c", "copy", "-metadata:s:v:0",
                                        "rotate=" + std::to_string((360 - r.rotation) % 360), "-f",
                                        r.container == Container::MOV ? "mov" : "mp4", tmp.string()});
        std::error_code ec;
        fs::remove(plain, ec);
        if (!copied.ok()) throw std::runtime_error("rotating the sync source failed: " + copied.err);
    });
}

fs::path makeSyncTransportStream(const SyncRecipe& r, TransportStream kind) {
    const fs::path source = makeSyncSource(r);
    // Indexed by the value of the enumerator, so the order here must follow the enum.
    static const char* const kNames[] = {"copy", "offset10", "hevc", "ac3", "wraps", "two"};
    const std::string name = source.stem().string() + "_ts_" + kNames[static_cast<int>(kind)] + ".ts";
    return cachedFixture(name, [&](const fs::path& tmp) {
        // Appends the plain copy to itself byte by byte, so the timestamps start over half-way
        // through. The inner call asks for kCopy, which does not come back to this branch.
        if (kind == TransportStream::kTwoRecordings) {
            const fs::path one = makeSyncTransportStream(r, TransportStream::kCopy);
            fs::copy_file(one, tmp, fs::copy_options::overwrite_existing);
            std::ifstream in(one, std::ios::binary);
            std::ofstream out(tmp, std::ios::binary | std::ios::app);
            out << in.rdbuf();
            // Flushing first brings out a failed write now, before the file is taken as a finished
            // fixture.
            if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
            return;
        }
        std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.string(), "-map", "0"};
        switch (kind) {
        case TransportStream::kHevc:
            a.insert(a.end(), {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-g",
                               std::to_string(r.fps), "-c:a", "copy"});
            break;
        case TransportStream::kAc3: a.insert(a.end(), {"-c:v", "copy", "-c:a", "ac3"}); break;
        default: a.insert(a.end(), {"-c", "copy"}); break;
        }
        // The muxer's clock starts 1.4 s after the offset; 2^33 ticks of 90 kHz are 95443.72 s.
        if (kind == TransportStream::kOffset10) a.insert(a.end(), {"-output_ts_offset", "10"});
        // The stream starts at 95441.02 + 1.4 = 95442.42 s, so its clock wraps about 1.3 s into
        // the recording.
        if (kind == TransportStream::kWraps) a.insert(a.end(), {"-output_ts_offset", "95441.02"});
        a.insert(a.end(), {"-f", "mpegts", tmp.string()});
        runChecked(a);
    });
}

SyncReading readSync(const fs::path& path) {
    SyncReading reading;
    const ProbeResult probed = probe(path);
    const std::string grid = std::to_string(kGrid);
    if (probed.video()) {
        // One run gives both halves: showinfo logs each picture's time to stderr, which needs the
        // info level, and the 8 x 8 pictures arrive on stdout. Passthrough neither repeats nor
        // drops frames, so the n-th time belongs to the n-th picture.
        const ProcessResult r = runChecked({"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-v", "info", "-i",
                                            path.string(), "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
                                            "showinfo,scale=" + grid + ":" + grid + ":flags=area,format=gray", "-f",
                                            "rawvideo", "-"});
        std::vector<double> times;
        for (size_t at = r.err.find("pts_time:"); at != std::string::npos; at = r.err.find("pts_time:", at + 1))
            times.push_back(std::strtod(r.err.c_str() + at + 9, nullptr));
        const size_t cells = size_t(kGrid) * kGrid;
        const size_t count = std::min(times.size(), r.out.size() / cells);
        for (size_t i = 0; i < count; ++i) {
            const auto* c = reinterpret_cast<const uint8_t*>(r.out.data() + i * cells);
            auto at = [&](int row, int col) { return int(c[row * kGrid + col]); };
            // The drawn middle covers cells 2 to 5 both ways, so the two outer rings show only the
            // flash. The code is read from the four innermost cells, a cell away from the edge
            // where flash and code blend.
            int outer = 0;
            for (int row = 0; row < kGrid; ++row)
                for (int col = 0; col < kGrid; ++col)
                    if (row < 2 || row > 5 || col < 2 || col > 5) outer = std::max(outer, at(row, col));
            // ffmpeg's grey is full range: back to the video range the pictures were drawn in.
            const double middle = 16 + (at(3, 3) + at(3, 4) + at(4, 3) + at(4, 4)) / 4.0 * 219 / 255;
            // Code 5 is drawn as luma 60 and arrives as grey 51; that converts back to 59.8, and
            // (59.8 - 40) / 4 = 4.95 rounds to 5.
            SyncPicture p;
            p.time = times[i];
            p.flash = outer > 200;
            p.code = static_cast<int>(std::lround((middle - 40) / 4)) % kSyncCodeModulus;
            // The remainder keeps its sign in C++, so a middle darker than the lowest code would
            // otherwise give a negative number.
            if (p.code < 0) p.code += kSyncCodeModulus;
            reading.pictures.push_back(p);
        }
        // Keeps only the first picture of each flash, which spans several frames. A file that
        // opens on a lit picture has a flash there too.
        for (size_t i = 0; i < reading.pictures.size(); ++i)
            if (reading.pictures[i].flash && (i == 0 || !reading.pictures[i - 1].flash))
                reading.flashes.push_back(reading.pictures[i].time);
    }
    if (const ProbeStream* a = probed.audio()) {
        reading.soundStart = a->startTime.value_or(0);
        // The sound is placed on the file's time line: silence before a late start, as a player
        // plays it.
        const ProcessResult r = runChecked({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-map", "0:a:0",
                                            "-af", "aresample=" + std::to_string(kRate) + ":async=1:first_pts=0",
                                            "-ac", "1", "-f", "s16le", "-c:a", "pcm_s16le", "-"});
        reading.sound.resize(r.out.size() / sizeof(int16_t));
        std::memcpy(reading.sound.data(), r.out.data(), reading.sound.size() * sizeof(int16_t));
        reading.soundSeconds = double(reading.sound.size()) / kRate;
        size_t lastLoud = 0;
        bool any = false;
        for (size_t i = 0; i < reading.sound.size(); ++i) {
            if (std::abs(int(reading.sound[i])) < 3000) continue;
            // The sine dips under the threshold at every zero crossing, so only a pause of more
            // than 0.3 s starts a new beep. Beeps of 0.1 s leave 0.9 s between them; a steady tone
            // counts as one beep.
            if (!any || i - lastLoud > size_t(0.3 * kRate)) reading.beeps.push_back(double(i) / kRate);
            any = true;
            lastLoud = i;
        }
    }
    return reading;
}

// Gives one entry per flash: the nearest beep's time minus the flash's, positive when the beep
// comes later. A flash at 2.0 s with a beep at 2.05 s gives 0.05. With no beep within 0.5 s the
// entry stays 1e9, which fails a tolerance check.
std::vector<double> beepLeads(const SyncReading& reading) {
    std::vector<double> leads;
    for (const double f : reading.flashes) {
        double best = 1e9;
        for (const double b : reading.beeps)
            if (std::fabs(b - f) < std::fabs(best) && std::fabs(b - f) < 0.5) best = b - f;
        leads.push_back(best);
    }
    return leads;
}

// Counts whole periods between the first and last upward zero crossing, each placed between two
// samples: from -10 to 30 it lies a quarter of the way. The range should hold a single pitch, as a
// step inside it would average two. Fewer than two crossings give 0.
double toneHz(const SyncReading& reading, double from, double to) {
    const auto& s = reading.sound;
    const size_t a = size_t(std::max(0.0, from) * kRate), b = std::min(s.size(), size_t(to * kRate));
    std::vector<double> ups;
    for (size_t i = a + 1; i < b; ++i)
        if (s[i - 1] < 0 && s[i] >= 0) ups.push_back(double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]));
    if (ups.size() < 2) return 0;
    return double(ups.size() - 1) * kRate / (ups.back() - ups.front());
}

// Cuts the range into windows of 44 samples, about 1 ms, and finds the longest run of windows
// whose RMS is below a tenth of the loudest one. The limit thus follows the level of the sound. A
// range too short for one window counts as quiet throughout.
double longestQuiet(const SyncReading& reading, double from, double to) {
    const auto& s = reading.sound;
    const size_t window = kRate / 1000;
    std::vector<double> rms;
    for (size_t i = size_t(std::max(0.0, from) * kRate); i + window <= std::min(s.size(), size_t(to * kRate));
         i += window) {
        double sum = 0;
        for (size_t k = i; k < i + window; ++k) sum += double(s[k]) * s[k];
        rms.push_back(std::sqrt(sum / double(window)));
    }
    if (rms.empty()) return to - from;
    const double loud = *std::max_element(rms.begin(), rms.end());
    size_t run = 0, longest = 0;
    for (const double v : rms) {
        run = v < loud / 10 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return double(longest) * double(window) / kRate;
}

}  // namespace mivora::test
