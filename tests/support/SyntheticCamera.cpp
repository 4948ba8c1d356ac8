/*
 * Makes RGB PNGs for tests and turns one into the picture a camera delivers. The PNG helpers share
 * one path: each builds a file name and a colour function, and the file is drawn only when the
 * cache has none of that name. The capture helper makes the PNG the process-wide capture source,
 * starts a camera on a manual clock and advances time until a delegate holds a picture. It then
 * stops the camera and puts the earlier capture setup back.
 */
#include "support/SyntheticCamera.h"

#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/capture/CaptureSources.h"
#include "platform/dispatch/Clock.h"
#include "sdk/record/MivoraCamera.h"
#include "support/MediaFixtures.h"

namespace mivora::test {

namespace fs = std::filesystem;
namespace cap = platform::capture;

// A file already in the cache is returned unopened, so a change to what `rgbAt` draws shows only
// under a new name or with an emptied cache.
fs::path cachedRgbPng(const std::string& name, uint32_t width, uint32_t height, const RgbAt& rgbAt) {
    const fs::path target = fixtureCacheDir() / name;
    if (fs::exists(target)) return target;
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const auto c = rgbAt(x, y);
            // Rows are packed without padding: in a picture 4 wide, pixel (2, 1) starts at byte (1
            // * 4 + 2) * 3 = 18.
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = c[0], p[1] = c[1], p[2] = c[2];
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    // Written under a name of this process, then renamed into place: a parallel test process
    // never reads a half-written file.
    const fs::path tmp = target.string() + ".tmp-" + std::to_string(::getpid());
    // The row stride of 0 tells libpng that the rows are tightly packed, as `rgb` is; a result of
    // 0 means failure.
    if (!png_image_write_to_file(&image, tmp.c_str(), 0, rgb.data(), 0, nullptr))
        throw std::runtime_error("cannot write " + tmp.string());
    fs::rename(tmp, target);
    return target;
}

fs::path quadrantPng(uint32_t width, uint32_t height) {
    return cachedRgbPng("camera-quadrants-" + std::to_string(width) + "x" + std::to_string(height) + ".png", width,
                        height, [=](uint32_t x, uint32_t y) -> std::array<uint8_t, 3> {
                            // With an odd size the middle column or row goes right or down: width
                            // 5 gives columns 0 and 1 left, 2 to 4 right.
                            const bool right = x >= width / 2, bottom = y >= height / 2;
                            if (!bottom) return right ? std::array<uint8_t, 3>{0, 255, 0} : std::array<uint8_t, 3>{255, 0, 0};
                            return right ? std::array<uint8_t, 3>{255, 255, 255} : std::array<uint8_t, 3>{0, 0, 255};
                        });
}

fs::path solidPng(uint32_t width, uint32_t height, std::array<uint8_t, 3> rgb) {
    char colour[8];
    // Six hex digits and the terminator take 7 of the 8 bytes; {255, 0, 16} gives "ff0010".
    std::snprintf(colour, sizeof colour, "%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return cachedRgbPng("camera-solid-" + std::string(colour) + "-" + std::to_string(width) + "x" +
                            std::to_string(height) + ".png",
                        width, height, [=](uint32_t, uint32_t) { return rgb; });
}

uint64_t cameraTypeFor(uint32_t pixelFormat) {
    switch (pixelFormat) {
        case platform::media::kPixelFormatNV12Video: return 1;
        case platform::media::kPixelFormatBGRA: return 2;
        default: return 0;
    }
}

namespace {

// Takes the camera's output description at set-up, as the recorder does, and keeps the first
// picture that follows.
class FirstPicture : public MivoraCameraDelegate {
public:
    // Weak, so the delegate does not keep the camera alive.
    std::weak_ptr<MivoraCamera> camera;

    void setupInputFormatDescription(const std::shared_ptr<const platform::media::VideoFormatDescription>& f) override {
        if (auto c = camera.lock()) c->setOutputVideoFormatDescription(f);
    }
    void didOutputVideoSampleBuffer(const cap::SampleBufferRef& s) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (!picture_) picture_ = s->imageBuffer();
    }
    std::shared_ptr<platform::media::PixelBuffer> picture() {
        std::lock_guard<std::mutex> lock(mu_);
        return picture_;
    }

private:
    std::mutex mu_;
    std::shared_ptr<platform::media::PixelBuffer> picture_;
};

}  // namespace

std::shared_ptr<platform::media::PixelBuffer> cameraPicture(const fs::path& png, uint32_t pixelFormat,
                                                            const char* preset) {
    int landscapeW = 0, landscapeH = 0;
    // Both early returns come before configure(), so they leave the current setup untouched.
    if (!cap::presetSize(preset, &landscapeW, &landscapeH)) return nullptr;
    cap::CaptureSetup setup;
    if (cap::openPictureFile(png.string(), &setup.picture) != cap::kSourceOk) return nullptr;
    setup.soundless = true;
    const cap::CaptureSetup before = cap::currentSetup();
    cap::configure(setup);

    std::shared_ptr<platform::media::PixelBuffer> picture;
    {
        platform::dispatch::ScopedManualClock clock;
        auto delegate = std::make_shared<FirstPicture>();
        // Width and height are swapped to get the upright size.
        auto camera = MivoraCamera::initWithVideoSize({double(landscapeH), double(landscapeW)});
        // Set before startPreview(), since the delegate answers the set-up call through this
        // pointer.
        delegate->camera = camera;
        camera->setDelegate(delegate);
        camera->setBackCaptureSessionPreset(preset);
        camera->setType(cameraTypeFor(pixelFormat));
        camera->startPreview();
        // A frame every 1/30 s: the set-up picture, then the one kept.
        for (int step = 0; step < 50 && !delegate->picture(); ++step) {
            clock->advance(std::chrono::milliseconds(10));
            if (!camera->captureSession()->waitCaughtUp(std::chrono::seconds(20))) break;
            // The empty block makes this thread wait for the output queue, so that deliveries
            // queued ahead of it are seen by the next picture() check.
            camera->videoOutputQueue()->sync([] {});
        }
        picture = delegate->picture();
        camera->stopPreivew();
    }
    cap::configure(before);
    return picture;
}

}  // namespace mivora::test
