// Pictures against sound, measured on decoded output: sources whose picture flashes white in the
// first 0.1 s of every second while the sound beeps at 1 kHz at the same moments (or plays a tone
// that steps by second), made by the ffmpeg command line; and an independent reading of any file
// (ffmpeg decodes it) into flash onsets, beep onsets, picture times and a frame code.
//
// The picture's left half is a grey whose luma tells the source frame number (modulo 48), the
// right half is the flash; the sound is mono or stereo at the asked rate.
//
// Errors: a failed ffmpeg run throws std::runtime_error (see Process.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/MediaFixtures.h"

namespace mivora::test {

struct SyncRecipe {
    double seconds = 4.0;
    int width = 160;
    int height = 120;
    int fps = 30;
    int rotation = 0;                    ///< clockwise display turn, as MediaRecipe::rotation
    AudioCodec audio = AudioCodec::AAC;  ///< None: a file without sound
    int sampleRate = 44100;
    int channels = 1;
    /// false: 1 kHz beeps in the first 0.1 s of every second; true: a steady tone of
    /// 400 + 100 * floor(t) Hz, so the pitch tells which second of the source plays
    bool steps = false;
    Container container = Container::MP4;  ///< MP4 or MOV
    /// Seconds the sound starts after the pictures (not negative); each beep then sounds that long
    /// after its flash
    double soundDelay = 0;
};

/// Makes (or finds in the fixture cache) the file described by the recipe.
std::filesystem::path makeSyncSource(const SyncRecipe& recipe);

/// A sync source in an MPEG transport stream, as cameras, phones and broadcast recorders write
/// them (ffmpeg's muxer; its clock starts at 1.4 s, the pictures as H.264 with start codes, the
/// sound as AAC in ADTS frames).
enum class TransportStream {
    kCopy,           ///< the source's streams copied
    kOffset10,       ///< copied with -output_ts_offset 10: the clock starts at 11.4 s
    kHevc,           ///< the pictures coded again as HEVC (libx265), the sound copied
    kAc3,            ///< the pictures copied, the sound coded again as AC-3
    kWraps,          ///< copied so that the 33-bit clock (2^33 / 90 kHz) wraps 1.3 s in
    kTwoRecordings,  ///< two kCopy files end to end, as `cat a.ts b.ts` joins them
};

/// Makes (or finds in the fixture cache) the source of `recipe` as a transport stream of `kind`.
std::filesystem::path makeSyncTransportStream(const SyncRecipe& recipe, TransportStream kind);

/// The source frame number a decoded frame code stands for, modulo this.
constexpr int kSyncCodeModulus = 48;

struct SyncPicture {
    double time = 0;   ///< presentation time, seconds (the file's start at 0)
    bool flash = false;
    int code = -1;     ///< source frame number modulo kSyncCodeModulus
};

struct SyncReading {
    std::vector<SyncPicture> pictures;  ///< in presentation order
    std::vector<int16_t> sound;         ///< mono 44.1 kHz, placed so that sample 0 is at time 0
    double soundStart = 0;              ///< where the decoded sound begins, seconds
    double soundSeconds = 0;            ///< how long it runs
    std::vector<double> flashes;        ///< times of pictures that flash after one that did not
    std::vector<double> beeps;          ///< onsets of sound after at least 0.3 s of quiet
};

/// Decodes `path` with ffmpeg (every picture as stored, none added or dropped; the sound with its
/// start kept) and finds the flashes and beeps.
SyncReading readSync(const std::filesystem::path& path);

/// For each flash, the beep nearest to it minus the flash, seconds; a flash without any beep
/// within 0.5 s gives +1e9.
std::vector<double> beepLeads(const SyncReading& reading);

/// Upward zero-crossing rate of reading.sound in [from, to) seconds, as a frequency in Hz.
double toneHz(const SyncReading& reading, double from, double to);

/// The longest run, in seconds, inside [from, to) where 1 ms windows of the sound stay under a
/// tenth of the loudest window of that span: a hole in a steady tone.
double longestQuiet(const SyncReading& reading, double from, double to);

}  // namespace mivora::test
