// Stands in for the CoreVideo OpenGL ES texture cache: GL textures made from the planes of pixel
// buffers (platform/media/PixelBuffer.h), as the capture layer hands the camera picture to the
// renderer.
//
// textureFromImage() gives one plane of a buffer as a 2-D texture: a BGRA buffer as one BGRA
// texture where GL takes them (GL_EXT_texture_format_BGRA8888: the rows go in unchanged), else as
// an RGBA texture with the bytes reordered (shaders sample red as red either way), the luminance
// plane of a 4:2:0 buffer ('420v', '420f', 'y420') as a luminance texture and the interleaved CbCr
// plane of '420v' and '420f' as a luminance-alpha texture (Cb in luminance, Cr in alpha). Linear
// filtering, clamp-to-edge. Textures are recycled: a texture whose handle was dropped is reused
// for the next plane of the same size and kind (its content replaced in place), so a steady stream
// of frames creates no GL objects. Rows padded beyond what a GL unpack alignment expresses are
// repacked through one scratch buffer the cache keeps.
//
// Threading: create the cache, ask it for textures, drop the handles and destroy the cache on the
// thread whose current context owns the textures; nothing is synchronised. A handle that outlives
// its cache keeps a dead name: its texture was deleted with the cache.
#pragma once

#include <mivora/MivoraMediaTypes.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::media {
using PixelBuffer = MivoraPixelBuffer;
}

namespace platform::gl {

// Status for a pixel buffer that cannot become a GL texture (its format or size is refused).
inline constexpr int32_t kTextureNotGlCompatible = -6683;

class GlTextureCache {
    struct State;

public:
    /// One plane of a pixel buffer on a GL texture. Move-only; dropping it gives the texture back
    /// to the cache for reuse.
    class Texture {
    public:
        Texture() = default;
        ~Texture();
        Texture(Texture&& other) noexcept;
        Texture& operator=(Texture&& other) noexcept;
        Texture(const Texture&) = delete;
        Texture& operator=(const Texture&) = delete;

        explicit operator bool() const { return state_ != nullptr; }
        /// The GL texture name (0 for an empty handle).
        uint32_t name() const { return name_; }
        /// GL_TEXTURE_2D.
        uint32_t target() const { return 0x0DE1; }
        uint32_t width() const { return width_; }
        uint32_t height() const { return height_; }

    private:
        friend class GlTextureCache;
        void reset();

        std::shared_ptr<State> state_;
        size_t slot_ = 0;
        uint32_t name_ = 0;
        uint32_t width_ = 0;
        uint32_t height_ = 0;
    };

    /// A new cache for the calling thread's current context.
    static std::shared_ptr<GlTextureCache> create();
    /// Deletes every texture the cache made.
    ~GlTextureCache();
    GlTextureCache(const GlTextureCache&) = delete;
    GlTextureCache& operator=(const GlTextureCache&) = delete;

    /// Plane `plane` of `buffer` on a texture; an empty handle for a plane the buffer does not
    /// have, a pixel format without a GL layout, or a size GL refuses.
    Texture textureFromImage(const media::PixelBuffer& buffer, size_t plane);

    /// A texture of `buffer`'s size to render into (RGBA), for a BGRA buffer: the picture a
    /// framebuffer draws there is read back into the buffer by the caller. Its content is left
    /// undefined (a recycled texture keeps what it had). An empty handle for another pixel format
    /// or a size GL refuses.
    Texture renderTargetForImage(const media::PixelBuffer& buffer);

    /// Lowers the largest side the cache accepts below GL_MAX_TEXTURE_SIZE (0: GL's own limit),
    /// so that callers can meet a refused texture.
    void setMaximumSide(uint32_t side) { maximumSide_ = side; }

    /// Deletes the textures no handle holds.
    void flush();

    /// GL textures the cache holds (in use or free).
    size_t textureCount() const;
    /// Textures currently held by handles.
    size_t texturesInUse() const;

private:
    GlTextureCache();
    /// A free slot for a texture of this size and format (made or recycled), bound to
    /// GL_TEXTURE_2D with the cache's parameters; `*same` tells whether it already has that size
    /// and format. The entries' size when no GL name could be made.
    size_t acquire(uint32_t width, uint32_t height, uint32_t format, bool* same);
    bool sideRefused(uint32_t width, uint32_t height);
    Texture handOut(size_t slot, uint32_t width, uint32_t height, uint32_t format);

    std::shared_ptr<State> state_;
    uint32_t maximumSide_ = 0;
};

}  // namespace platform::gl
