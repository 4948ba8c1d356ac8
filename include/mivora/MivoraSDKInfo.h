// Media facts of a file, read by probing it. The first video track is the file's first video
// stream. A missing track or an unreadable file gives 0 unless said otherwise.
//
// Threading: any thread; each call opens and reads the file on the calling thread.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraGeometry.h>

#include <optional>
#include <string>

/// Stored size of the first video track, swapped for a quarter-turn display rotation; 0 x 0
/// without video. Both values pass through 32-bit floats.
MIVORA_EXPORT MivoraSize mivoraNaturalSize(const std::string& path);
MIVORA_EXPORT double mivoraFrameRate(const std::string& path);
/// Estimated video data rate, bits per second.
MIVORA_EXPORT double mivoraBitrate(const std::string& path);
/// The file's duration in seconds.
MIVORA_EXPORT double mivoraDuration(const std::string& path);
/// End (start + duration) of the first video track's time range, seconds.
MIVORA_EXPORT double mivoraVideoDuration(const std::string& path);
/// The same for the first audio track.
MIVORA_EXPORT double mivoraAudioDuration(const std::string& path);
/// Average distance between key frames over the first 600 video samples; 0 when no key frame
/// was seen (or no video).
MIVORA_EXPORT float mivoraEstimatedKeyframeInterval(const std::string& path);

// The older twins used by the packaged screens.
MIVORA_EXPORT MivoraSize avAssetNaturalSize(const std::string& path);
MIVORA_EXPORT float frameRate(const std::string& path);
/// End of the first video track; without video the end of the first audio track; with neither -1.
MIVORA_EXPORT double avAssetVideoTrackDuration(const std::string& path);
MIVORA_EXPORT std::optional<std::string> title(const std::string& path);
MIVORA_EXPORT std::optional<std::string> artist(const std::string& path);
