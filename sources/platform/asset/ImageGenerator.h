// Stands in for the platform's asset image generator: still pictures of a media file's first
// video track at requested times, decoded with libavcodec.
//
// - The picture is turned by the track's display rotation when appliesPreferredTrackTransform is
//   set, and scaled down (never up, aspect kept) to fit maximumSize; a zero side of maximumSize
//   leaves that side free.
// - With zero tolerance before and after, the picture is the frame shown at t: the last frame
//   whose presentation time is at or before t (the first frame when t lies before it). The
//   generator seeks to the key frame at or before t and decodes forward. With tolerances, the
//   first frame decoded at or after t - toleranceBefore is taken when it is not later than
//   t + toleranceAfter. The default tolerances are infinite (the key frame's picture).
// - A time outside [0, duration) fails, as does a file that is missing, not media or has no
//   decodable video.
//
// Threading: the generator's methods may be called from any thread. Requests run in order on
// the generator's own serial queue, and the handler runs there too: exactly once per requested
// time, in request order, with a succeeded, failed or cancelled result. cancelAllImageGeneration()
// makes every request not yet finished report cancelled. Destroying the generator cancels as well
// and never waits for its queue: a handler that is itself waiting (for the main queue, say) cannot
// deadlock the owner; the handlers of the cancelled requests still run, on the queue, afterwards.
#pragma once

#include <mivora/MivoraMediaTypes.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace platform::dispatch {
class Queue;
}

namespace platform::asset {

/// A generated picture: opaque pixels in Cairo's ARGB32 word order (alpha 0xFF), row-major.
struct GeneratedImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t pixel(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

enum class ImageGeneratorResult { kSucceeded, kFailed, kCancelled };

struct GeneratedImageReply {
    MivoraTime requestedTime;
    MivoraTime actualTime;                        ///< presentation time of the frame; invalid unless succeeded
    std::shared_ptr<const GeneratedImage> image;  ///< null unless succeeded
    ImageGeneratorResult result = ImageGeneratorResult::kFailed;
    std::string error;                            ///< why it failed
};

class ImageGenerator {
public:
    using Handler = std::function<void(const GeneratedImageReply&)>;
    static constexpr double kInfiniteTolerance = std::numeric_limits<double>::infinity();

    explicit ImageGenerator(std::string path);
    ~ImageGenerator();
    ImageGenerator(const ImageGenerator&) = delete;
    ImageGenerator& operator=(const ImageGenerator&) = delete;

    // Settings are read when a request starts running.
    void setAppliesPreferredTrackTransform(bool applies);
    /// Largest picture in pixels; 0 on a side: no limit there. Negative sides count as 0.
    void setMaximumSize(int width, int height);
    /// Seconds; negative or NaN counts as 0.
    void setRequestedTimeToleranceBefore(double seconds);
    void setRequestedTimeToleranceAfter(double seconds);

    /// Queues one request per time; `handler` runs once for each, in order, on the generator's queue.
    void generateImagesAsynchronously(std::vector<MivoraTime> times, Handler handler);
    /// Requests not yet finished report cancelled.
    void cancelAllImageGeneration();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::shared_ptr<dispatch::Queue> queue_;
};

}  // namespace platform::asset
