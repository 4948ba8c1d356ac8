// The paster/GIF package reader: readPasterPackageConfig turns the "config.json" of a paster or
// GIF sticker directory into a Dongtu: placement, timing, the frame sequence and its time
// sections. All times are microseconds (seconds in the file: truncate(s x 1 000 000) in single
// precision).
//
// What the reader accepts: "pid", "fid", "type", "pExtend", "extendSection" (integers within
// int32), "du" (seconds), "x", "y", "w", "h", "a", "fx", "fy", "fw", "fh", "c" (numbers), all 0
// when absent; "n" (string, required); "frameArry" (array, required) of objects with "time"
// (seconds) and "pic" (integer); "timeArry" (array, required) of objects with "beginTime",
// "endTime", "minTime", "maxTime" (seconds) and "shrink" (integer, non-zero = true).
// The frame paths are one per distinct picture number, ascending: dir + "/" + n + number + ".png".
// A total duration below 1 us is taken from the end of the last time section when there is one.
// A package is refused (no result, logged) when the directory is null, the file cannot be opened
// or is not a JSON object, "n", "frameArry" or "timeArry" is missing or not of its type, an element
// of either list is not an object, or a value has the wrong type (an integer outside int32, a
// string where a number belongs, a number beyond the float range).
//
// Threading: readPasterPackageConfig may be called from any thread; it touches no shared state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct PasterTimeSection {
    int64_t beginTime = 0;
    int64_t endTime = 0;
    bool shrink = false;
    int64_t minTime = 0;
    int64_t maxTime = 0;
};

struct Dongtu {
    int32_t pid = 0;
    int32_t fid = 0;
    int64_t du = 0;  ///< total duration, us
    int32_t type = 0;
    float x = 0, y = 0, w = 0, h = 0, a = 0;
    float fx = 0, fy = 0, fw = 0, fh = 0;  ///< placement relative to the face
    std::string n;                          ///< frame file name prefix
    float c = 0;
    int32_t pExtend = 0;
    int32_t extendSection = 0;
    std::vector<int32_t> pics;             ///< picture number of each frame, in file order
    std::vector<int64_t> frameTimes;       ///< time of each frame, in file order
    std::vector<std::string> framePaths;   ///< one per distinct picture number, ascending
    std::vector<PasterTimeSection> timeSections;
};

/// Reads `dir` + "/config.json" (opened "rb", read through a 65 536-byte buffer). Null on any
/// failure (logged).
std::unique_ptr<Dongtu> readPasterPackageConfig(const char* dir);
