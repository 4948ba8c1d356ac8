// The eyeglass model drawn lit, with a specular highlight and, when background faces are given,
// a reflection sampled from a cube map turned by the background rotation.
//
// Without reflection the glasses are drawn opaque in their texture colour, unlit. With
// reflection the colour is (a * texel + (1.3 - a) * reflected) * light, whose alpha is a squared.
//
// Background faces (SetGlassBackImage) are up to six square RGB faces in cube-map order starting
// at +x; anything else switches the reflection off. A ground image (SetGroundImage) is kept as an
// RGBA copy: 32-bit pixels as they are, 24-bit ones read as bottom-up BGR rows.
//
// Threading and ownership: as CSingleObjectRender; the setters copy what they are given.
#pragma once

#include <cstdint>
#include <vector>

#include "face/render/SingleObjectRender.h"

namespace libZelkoRenderGLES {

class CGlassRender : public CSingleObjectRender {
public:
    static constexpr int kMaxCubeFaces = 6;

    CGlassRender();
    ~CGlassRender() override;

    void SetRotate(int degrees) override { SetRotateAngle(static_cast<float>(degrees)); }
    void SetGlassBackImage(unsigned char* pixels, int width, int height, int count) override;
    void SetGlassReflectParam(float value) override { reflectivity = value; }
    void CreateProgram() override;
    void RenderSubstance() override;

    /// backRotation turns the reflected background by -degrees about the view axis; returns 0.
    int SetRotateAngle(float degrees);
    /// Keeps a copy of the image and its RGBA form; without pixels the reflection goes off. True.
    bool SetGroundImage(SimpleBmpImage_tag* image);
    /// Replaces the RGBA copy: 4 bytes a pixel as they are, 3 as bottom-up BGR rows; other depths
    /// leave it transparent black.
    void RefreshBackImage(const unsigned char* pixels, int width, int height, int bytesPerPixel);

    bool drawReflection = false;
    bool cubeMapOutdated = false;
    int imageWidth = 0;
    int imageHeight = 0;
    int faceCount = 0;
    std::vector<uint8_t> groundRgba;  ///< imageWidth x imageHeight x 4, rows top-down
    std::vector<uint8_t> cubeFaces;   ///< faceCount x width x height x 3
    int cubeFaceSize = 0;
    SimpleBmpImage_tag groundImage{};
    unsigned cubeMap = 0;
    float reflectivity = 1.0f;
    mat4 backRotation{};

private:
    void GenerateCubeMap();
};

}  // namespace libZelkoRenderGLES
