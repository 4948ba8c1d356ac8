// What the stand-in camera and microphone capture: picture sources drawn as RGBA at the size the
// session asks for, sound sources giving S16 mono samples at 44100 Hz, the writer that puts an
// RGBA picture into a pixel buffer (BT.709: video range for '420v', full range for '420f', or
// BGRA), and the JPEG coding of the still output.
//
// Picture sources: the test pattern (quadrants red, green, blue, white from top left to bottom
// right, and a black bar 1/16 of the width at x = (n mod 16) * w / 16 for frame n), a still
// picture file (PNG, JPEG, HEIF or WebP: read once by the kit's picture decoder at the largest
// size a session takes, and refused from its header when it is beyond the kit's limit), or a
// media file whose video loops (decoded with FFmpeg; the picture shown at elapsed time t is the
// last one whose stamp is at or before t modulo the file's duration, each pass from the file's
// first picture). Sound sources: a tone, a media file's audio (looped over the file's duration,
// as its pictures), or silence.
//
// Errors: openPictureFile / openSoundFile return kSourceOk or a negative code, and nothing else
// changes on failure.
//
// Threading: a source may be used from several threads; each call takes the source's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/PixelBuffer.h"

namespace platform::capture {

inline constexpr int32_t kSourceOk = 0;
inline constexpr int32_t kSourceFileMissing = -1;     ///< no such file
inline constexpr int32_t kSourceFileUnreadable = -2;  ///< not a picture or media file we can decode
inline constexpr int32_t kSourceNoVideo = -3;         ///< a readable file without a picture

inline constexpr int32_t kSoundSampleRate = 44100;
inline constexpr int32_t kSoundBufferSamples = 1024;

class PictureSource {
public:
    virtual ~PictureSource() = default;
    /// Draws frame `frameIndex`, `elapsedNs` after the capture started, into `rgba` (width x
    /// height x 4 bytes, rows of width x 4).
    virtual void draw(int64_t frameIndex, int64_t elapsedNs, int width, int height, uint8_t* rgba) = 0;
};

class SoundSource {
public:
    virtual ~SoundSource() = default;
    /// Samples firstSample .. firstSample + count - 1 of the endless (looped) sound.
    virtual void fill(int64_t firstSample, int16_t* out, int count) = 0;
};

std::shared_ptr<PictureSource> makePatternSource();
/// A PNG or a media file with a video stream.
int32_t openPictureFile(const std::string& path, std::shared_ptr<PictureSource>* out);

std::shared_ptr<SoundSource> makeToneSource(double hz = 440.0);
std::shared_ptr<SoundSource> makeSilenceSource();
/// A media file's audio resampled to S16 mono 44100 Hz, looped over the file's duration as its
/// pictures are (cut at the file's end, silence where the sound ends first; at most 60 s). A file
/// without sound succeeds with a null source: it gives no sound buffers.
int32_t openSoundFile(const std::string& path, std::shared_ptr<SoundSource>* out);

/// Writes an RGBA picture of the buffer's size into `dst` ('420v', '420f' or BGRA); false for
/// another format or a size mismatch.
bool writePicture(const uint8_t* rgba, int width, int height, media::PixelBuffer& dst);

/// JPEG (libavcodec's mjpeg encoder) of an RGBA picture at quantiser `qscale` (1 best .. 31);
/// false on failure.
bool encodeJpeg(const uint8_t* rgba, int width, int height, std::vector<uint8_t>* out, int qscale = 2);
/// Decodes a JPEG into RGBA; false on failure.
bool decodeJpeg(const std::vector<uint8_t>& jpeg, int* width, int* height, std::vector<uint8_t>* rgba);

}  // namespace platform::capture
