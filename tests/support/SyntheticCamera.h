// Pictures from the stand-in camera for render tests: the camera recorder's camera (back,
// portrait, 30 fps) runs on a manual clock with a PNG as its picture source and hands over the
// first picture it delivers after its set-up, in the pixel format of its type ('420f', '420v' or
// BGRA), as the recorder would pass it to the render thread. The PNGs are written once into the
// fixture cache.
//
// Threading: call from a test's own thread while nothing else runs a capture session or relies on
// the process clock (the manual clock is installed for the duration of the call).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/capture/CaptureSession.h"
#include "platform/media/PixelBuffer.h"

namespace mivora::test {

using RgbAt = std::function<std::array<uint8_t, 3>(uint32_t x, uint32_t y)>;

/// An RGB PNG of `width` x `height` whose pixel (x, y) is rgbAt(x, y), written into the fixture
/// cache under `name` (which must describe the picture) unless it is there already.
std::filesystem::path cachedRgbPng(const std::string& name, uint32_t width, uint32_t height, const RgbAt& rgbAt);

/// The four quadrants (red top left, green top right, blue bottom left, white bottom right).
std::filesystem::path quadrantPng(uint32_t width, uint32_t height);
/// One colour.
std::filesystem::path solidPng(uint32_t width, uint32_t height, std::array<uint8_t, 3> rgb);

/// The camera's type for a pixel format: 0 '420f', 1 '420v', 2 BGRA.
uint64_t cameraTypeFor(uint32_t pixelFormat);

/// A picture of the back camera showing `png` in `pixelFormat`, captured with `preset` (the
/// picture is that preset's size turned upright: 1280x720 gives 720 x 1280). Null when the PNG
/// cannot be read or no picture came.
std::shared_ptr<platform::media::PixelBuffer> cameraPicture(const std::filesystem::path& png, uint32_t pixelFormat,
                                                            const char* preset = platform::capture::kPreset1280x720);

}  // namespace mivora::test
