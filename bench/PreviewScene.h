// The preview scene of the render benchmarks: beauty 50, a sepia colour filter and a GIF sticker
// on the preview panel, with the packages written once per run into a temporary directory.
//
// Threading: call on the thread whose GL context the preview renders with.
#pragma once

#include <png.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <mivora/native/preview.h>

namespace preview_scene {

inline constexpr const char* kSepia = R"(precision highp float;
varying vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
void main() {
    vec4 c = texture2D(inputImageTexture, textureCoordinate);
    gl_FragColor = vec4(dot(c.rgb, vec3(0.393, 0.769, 0.189)), dot(c.rgb, vec3(0.349, 0.686, 0.168)),
                        dot(c.rgb, vec3(0.272, 0.534, 0.131)), c.a);
}
)";

constexpr float kStickerX = 0.5f, kStickerY = 0.3f, kStickerW = 0.4f, kStickerH = 0.2f;
constexpr int kStickerSide = 128;

inline std::vector<uint8_t> stickerPixels() {
    std::vector<uint8_t> px(size_t(kStickerSide) * kStickerSide * 4);
    for (size_t k = 0; k < px.size(); k += 4) px[k] = 230, px[k + 1] = 40, px[k + 2] = 90, px[k + 3] = 200;
    return px;
}

// A GIF sticker package of two frames, written once per run into a temporary directory.
inline const std::string& stickerPackage() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/mivora-bench-gifXXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) {
            std::fprintf(stderr, "cannot make a temporary directory\n");
            std::exit(1);
        }
        const std::string d = made;
        const std::vector<uint8_t> px = stickerPixels();
        for (int i = 1; i <= 2; ++i) {
            png_image image;
            std::memset(&image, 0, sizeof(image));
            image.version = PNG_IMAGE_VERSION;
            image.width = kStickerSide;
            image.height = kStickerSide;
            image.format = PNG_FORMAT_RGBA;
            const std::string path = d + "/s" + std::to_string(i) + ".png";
            png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr);
            png_image_free(&image);
        }
        std::ofstream(d + "/config.json")
            << R"({"n": "s", "du": 0.2, "w": 1, "h": 1, "fw": 2, "frameArry": [{"time": 0, "pic": 1},)"
            << R"( {"time": 0.1, "pic": 2}], "timeArry": []})";
        return d;
    }();
    return dir;
}

// The sepia filter as a filter package directory.
inline const std::string& filterPackage() {
    static const std::string dir = [] {
        const std::string d = stickerPackage() + "/filter";
        std::filesystem::create_directories(d);
        std::string escaped;
        for (const char* c = kSepia; *c; ++c) escaped += *c == '\n' ? std::string("\\n") : std::string(1, *c);
        std::ofstream(d + "/config.json") << "{\"fragment\": \"" << escaped << "\"}";
        return d;
    }();
    return dir;
}

/// Beauty 50, the sepia filter and the GIF sticker on the preview `handle`.
inline void addEffects(int64_t handle) {
    previewToggleBeauty(handle, 50);
    previewSwitchEffect(handle, filterPackage().c_str());
    if (previewAddGif(handle, 5, stickerPackage().c_str(), 0, 0, kStickerX, kStickerY, kStickerW, kStickerH, 0) != 0)
        std::fprintf(stderr, "warning: the GIF sticker was refused\n");
}

}  // namespace preview_scene
