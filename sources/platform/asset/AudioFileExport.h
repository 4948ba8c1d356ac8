// Stands in for the platform's export of sound into an audio file of another type: the sound of a
// media file written into the container an output's extension names, over libavformat and
// libavcodec.
//
// Containers by extension (case-insensitive):
//   ".m4a", ".mp4"  MP4 with AAC: the kit's own muxer writes these (kIsoAac: nothing to do here);
//   ".wav"          WAV, 16-bit PCM;
//   ".mp3"          MP3, when this FFmpeg has an MP3 encoder (else the extension is not known);
//   ".aac"          ADTS AAC: AAC sound is copied as it is, other sound is encoded;
//   ".flac"         FLAC.
// Sound that is encoded keeps the input's sample rate and channels where the encoder takes them
// (MP3: at most two channels, its own rates).
//
// Threading: plain functions; any thread. ExportAudioFile blocks its caller until the file is
// written.
#pragma once

#include <atomic>
#include <string>

namespace platform::asset {

enum class AudioFileType { kUnknown, kIsoAac, kWav, kMp3, kAdts, kFlac };

/// The type the extension of `path` names; kUnknown for any other extension, or none.
AudioFileType AudioFileTypeOf(const std::string& path);

/// The extensions AudioFileTypeOf knows here, for an error line (".m4a, .mp4, .wav, ...").
std::string KnownAudioFileExtensions();

/// Writes the first sound stream of `input` into `output` as `type` (not kIsoAac or kUnknown).
/// 0 when the file is whole (every write, the trailer and the close succeeded); otherwise a
/// negative AVERROR, `why` says what failed in words, and `output` is removed. `stop`, when set,
/// ends the export early with AVERROR_EXIT.
int ExportAudioFile(const std::string& input, const std::string& output, AudioFileType type, std::string& why,
                    const std::atomic<bool>* stop = nullptr);

}  // namespace platform::asset
