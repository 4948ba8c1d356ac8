// The MV package reader: parseEffectPackage turns the "config.json" of an MV package directory
// into an MvPackage (music, sound, keyframe animations, filters, filter effects, effects in
// resolved order, times). All times in the result are microseconds.
//
// What the reader accepts:
// - "music", "sound": strings (empty when absent).
// - "filter_effects": objects with "name" (string), "start" and "duration" (frames at 30 per
//   second: us = truncate(frames x 1 000 000 / 30) in single precision).
// - "animations": objects with "frames" (an array, else reading of animations stops there and the
//   animations read so far stay), "duration" (integer seconds, 15 when absent), "name" (string,
//   required); each frame: "track" (string, required), "a", "fw", "fh", "x", "y", "w", "h",
//   "cx", "cy" (numbers, 0 when absent), "t" (frames at 30 per second) and "alpha" (a string read
//   as a decimal number, or a number written with a fraction or exponent, divided by 100; absent,
//   an integer, or a string that is no number: 1.0).
// - "filters": objects with "images" (array of strings, required), "fragment" (string, required),
//   "name" (string, required) and "vertex" (string, empty when absent).
// - "effects": objects with "src", "filterName", "video" (strings, empty when absent), "eid"
//   (integer, 0 when absent) and optionally "info" (object) with "animation" and "freeze".
// - "time": an array of numbers, kept as f32.
// Sections that are absent or not arrays are skipped. A package is refused (no result, logged)
// when the directory is null, the file cannot be opened or is not a JSON object, a required
// string is missing, or a value has the wrong type (an element of a list that is not an object, a
// string where a number belongs, an integer outside int32, a number beyond the float range).
//
// Effects are resolved as a queue: an effect without "src" is resolved at once; one whose "src"
// (comma-separated effect ids) names only resolved effects is resolved with the "video" of each
// named effect that contains "mp4" as its input videos; any other waits at the back of the
// queue. Resolution stops when a full pass over the waiting effects makes no progress (missing
// ids, cycles); the effects still waiting are dropped (logged).
//
// Threading: parseEffectPackage may be called from any thread; it touches no shared state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct MvKeyframe {
    std::string track;
    float alpha = 1.0f;
    float a = 0;  ///< angle
    float fw = 0, fh = 0;
    float x = 0, y = 0;
    float w = 0, h = 0;
    float cx = 0, cy = 0;
    int64_t t = 0;  ///< us from the start of the animation
};

struct MvAnimation {
    std::vector<MvKeyframe> keyframes;
    int32_t duration = 15;  ///< seconds: the animation's repeat period
    std::string name;
    /// The keyframes grouped by track (filled by the MV stream control when it takes the
    /// animation).
    std::map<std::string, std::vector<MvKeyframe>> tracks;
};

struct MvFilter {
    std::vector<std::string> images;
    std::string fragment;
    std::string vertex;
    std::string name;
};

struct MvFilterEffect {
    std::string name;
    int64_t start = 0;     ///< us
    int64_t duration = 0;  ///< us
};

struct MvEffectInfo {
    std::string animation;
    std::string freeze;
};

struct MvEffect {
    std::string src;
    std::vector<std::string> inputVideos;
    std::string filterName;
    std::string video;
    int32_t eid = 0;
    std::unique_ptr<MvEffectInfo> info;
};

struct MvPackage {
    std::string music;
    std::string sound;
    std::vector<MvAnimation> animations;
    std::vector<std::unique_ptr<MvEffect>> effects;
    std::vector<std::unique_ptr<MvFilter>> filters;
    std::vector<std::unique_ptr<MvFilterEffect>> filterEffects;
    std::vector<float> times;
};

/// Reads `dir` + "/config.json" (opened "rb", read through a 65 536-byte buffer). Null on any
/// failure, with the log lines "config dir nullptr", "%s open failed" or "%s is not Object" and
/// "array %d  null %d string %d error %d offset %d", or a line naming the bad value.
std::unique_ptr<MvPackage> parseEffectPackage(const char* dir);
