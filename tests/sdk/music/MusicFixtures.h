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

}  // namespace mivora::test
