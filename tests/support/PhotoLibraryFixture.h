// A photo library folder for the picker's tests, made from cached ffmpeg fixtures:
//   root:               v1.mp4 (1 s), v3.mp4 (3 s), v12.mp4 (12 s), p1.png, anim.GIF, notes.txt
//   trips/:             v5.mp4 (5 s), p2.png
//   Recently Deleted/:  v4.mp4 (4 s)
//   empty/:             nothing
// p1.png is 64x48 of 0xCC3366, p2.png 48x64 of 0x3366CC. Videos are 160x120 H.264 with AAC sound; every file's modification time is set (kPickerTimes),
// so that, newest first, the order is v12, v1, v3, v4, v5, p2, p1, anim.GIF.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace mivora::test {

/// A 160x120 10 fps H.264 MP4 (cached) of `seconds`, with AAC sound unless `audio` is false.
std::filesystem::path libraryVideo(double seconds, bool audio = true);

/// Copies `src` to `dst` (creating its folder) and sets its modification time to `mtime` seconds
/// since 1970.
void placeFile(const std::filesystem::path& src, const std::filesystem::path& dst, double mtime);

/// The base of kPickerTimes: 2024-01-01 00:00:00 UTC.
inline constexpr double kPickerTimeBase = 1704067200.0;
/// (path relative to the root, modification time) of every file of the picker library.
const std::vector<std::pair<std::string, double>>& pickerLibraryTimes();

/// Builds the picker library under `root` (which must not hold it yet).
void buildPickerLibrary(const std::filesystem::path& root);

}  // namespace mivora::test
