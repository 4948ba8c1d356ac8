// Sound files for the music suite, made with the ffmpeg command line into the test's directory:
// tones that change at known times, so that decoded samples show where a cut or a dub began.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/Process.h"

namespace mivora::test {

/// Mono 44100 Hz AAC of consecutive tones, each {Hz, seconds}, in `path` (its extension picks
/// the container).
inline std::filesystem::path ToneSteps(const std::filesystem::path& path,
                                       const std::vector<std::pair<int, double>>& steps) {
    std::vector<std::string> args{"ffmpeg", "-v", "error", "-y"};
    for (const auto& [hz, seconds] : steps) {
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "sine=f=" + std::to_string(hz) + ":d=" + std::to_string(seconds) + ":r=44100"});
    }
    args.insert(args.end(), {"-filter_complex", "concat=n=" + std::to_string(steps.size()) + ":v=0:a=1", "-ac", "1",
                             "-c:a", "aac", path.string()});
    runChecked(args);
    return path;
}

/// A sine of `hz` for `seconds` at `rate`, encoded with the ffmpeg output options `codec` (for
/// example {"-c:a", "libmp3lame"}) into `path`, whose extension picks the container.
inline std::filesystem::path ToneFile(const std::filesystem::path& path, int hz, double seconds,
                                      const std::vector<std::string>& codec, int rate = 44100, int channels = 1) {
    std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=f=" + std::to_string(hz) + ":d=" + std::to_string(seconds) +
                                      ":r=" + std::to_string(rate),
                                  "-ac", std::to_string(channels)};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(path.string());
    runChecked(args);
    return path;
}

/// The kinds of music file the kit takes: a name (its extension picks the container), the ffmpeg
/// codec options, the sample rate and the channels.
struct MusicKind {
    const char* file;
    std::vector<std::string> codec;
    int rate, channels;
};
inline const std::vector<MusicKind>& MusicKinds() {
    static const std::vector<MusicKind> kinds{
        {"music.wav", {"-c:a", "pcm_s16le"}, 44100, 1},
        {"music.m4a", {"-c:a", "aac"}, 44100, 1},
        {"music.mp3", {"-c:a", "libmp3lame"}, 44100, 2},
        {"music.ogg", {"-c:a", "libvorbis"}, 44100, 2},
        {"music.opus", {"-c:a", "libopus"}, 48000, 2},
        {"music.flac", {"-c:a", "flac"}, 96000, 2},
        {"music24.wav", {"-c:a", "pcm_s24le"}, 48000, 1},
        {"musicfloat.wav", {"-c:a", "pcm_f32le"}, 96000, 2},
    };
    return kinds;
}

}  // namespace mivora::test
