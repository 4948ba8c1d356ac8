/*
 * Turns pixel buffer planes into GL textures and reuses the textures once their handles let go. An
 * upload picks a GL format, repacks the rows if GL cannot read them in place, gets a slot from
 * acquire(), fills the texture bound there and returns a handle through handOut(). Cache and
 * handles share one State, so a handle may outlive the cache. Apart from the destructor, which
 * takes the GL lock itself, the methods that call GL expect the caller to hold it with the
 * textures' context current. State has no lock of its own.
 */
#include "platform/gl/GlTextureCache.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <libyuv/convert_from_argb.h>

#include <cstring>
#include <vector>

#include "platform/gl/GlContext.h"
#include "platform/media/PixelBuffer.h"

namespace platform::gl {

struct GlTextureCache::State {
    struct Entry {
        GLuint name = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        GLenum format = 0;
        bool inUse = false;
    };
    // Handles refer to entries by index, so entries are never erased or reordered while the cache
    // lives. A name of 0 marks an empty slot that can be used again.
    std::vector<Entry> entries;
    std::vector<uint8_t> scratch;  ///< repacked rows; grows to the largest plane seen, then stays
    bool closed = false;           ///< the cache is gone and its textures deleted
    GLint maxSide = 0;             ///< GL_MAX_TEXTURE_SIZE, read at the first upload
    int bgraTextures = -1;         ///< GL takes BGRA texels (1) or not (0); -1 until the first upload
};

namespace {

size_t alignUp(size_t value, size_t align) {
    // Rounds up to a multiple of align, which must not be 0: 5 with align 4 gives 8, and 8 stays
    // 8.
    return (value + align - 1) / align * align;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Texture handle

GlTextureCache::Texture::~Texture() {
    reset();
}

GlTextureCache::Texture::Texture(Texture&& other) noexcept
    : state_(std::move(other.state_)), slot_(other.slot_), name_(other.name_), width_(other.width_), height_(other.height_) {
    // The moved-from handle has lost its state pointer, so its destructor cannot free the slot the
    // new handle now holds.
    other.name_ = other.width_ = other.height_ = 0;
}

GlTextureCache::Texture& GlTextureCache::Texture::operator=(Texture&& other) noexcept {
    if (this != &other) {
        // The slot held so far is given back before the other handle's slot is taken over;
        // otherwise it would stay marked in use.
        reset();
        state_ = std::move(other.state_);
        slot_ = other.slot_;
        name_ = other.name_;
        width_ = other.width_;
        height_ = other.height_;
        other.name_ = other.width_ = other.height_ = 0;
    }
    return *this;
}

void GlTextureCache::Texture::reset() {
    // Makes no GL call: the texture stays in its slot for the next acquire(). After the cache is
    // gone the entries are cleared, so the closed flag must be tested before the slot is touched.
    if (state_ && !state_->closed && slot_ < state_->entries.size()) state_->entries[slot_].inUse = false;
    state_.reset();
    name_ = width_ = height_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Cache

GlTextureCache::GlTextureCache() : state_(std::make_shared<State>()) {}

std::shared_ptr<GlTextureCache> GlTextureCache::create() {
    return std::shared_ptr<GlTextureCache>(new GlTextureCache());
}

GlTextureCache::~GlTextureCache() {
    // Once the process is exiting the textures go with it.
    if (GlWorkGuard gl; gl) {
        for (State::Entry& e : state_->entries) {
            if (e.name != 0) glDeleteTextures(1, &e.name);
        }
    }
    state_->entries.clear();
    // Handles still alive keep State itself alive; this flag tells their reset() that there is no
    // slot left to free.
    state_->closed = true;
}

void GlTextureCache::flush() {
    std::vector<State::Entry>& entries = state_->entries;
    // Slots keep their positions (handles refer to them); free ones lose their texture.
    for (State::Entry& e : entries) {
        if (e.inUse || e.name == 0) continue;
        glDeleteTextures(1, &e.name);
        e = State::Entry{};
    }
}

size_t GlTextureCache::textureCount() const {
    size_t n = 0;
    for (const State::Entry& e : state_->entries) n += e.name != 0;
    return n;
}

size_t GlTextureCache::texturesInUse() const {
    size_t n = 0;
    for (const State::Entry& e : state_->entries) n += e.inUse;
    return n;
}

// An empty handle comes back for a missing or empty plane, an unlisted pixel format, a side over
// the limit, or when GL gives no texture name.
GlTextureCache::Texture GlTextureCache::textureFromImage(const media::PixelBuffer& buffer, size_t plane) {
    Texture out;
    const uint8_t* src = buffer.baseAddressOfPlane(plane);
    const uint32_t w = buffer.widthOfPlane(plane);
    const uint32_t h = buffer.heightOfPlane(plane);
    const size_t stride = buffer.bytesPerRowOfPlane(plane);
    if (!src || w == 0 || h == 0) return out;

    GLenum format = 0;
    size_t texel = 0;
    switch (buffer.pixelFormat()) {
        case media::kPixelFormatBGRA:
            if (state_->bgraTextures < 0) {
                const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
                // The extension string is searched once and the answer kept for later uploads.
                state_->bgraTextures = ext && std::strstr(ext, "GL_EXT_texture_format_BGRA8888") ? 1 : 0;
            }
            format = state_->bgraTextures ? GL_BGRA_EXT : GL_RGBA, texel = 4;
            break;
        case media::kPixelFormatI420:
            format = GL_LUMINANCE, texel = 1;
            break;
        case media::kPixelFormatNV12Video:
        case media::kPixelFormatNV12Full:
            // NV12 chroma holds two bytes per texel, so it needs the two-channel format; the luma
            // plane and the planes of I420 need one channel.
            format = plane == 0 ? GL_LUMINANCE : GL_LUMINANCE_ALPHA;
            texel = plane == 0 ? 1 : 2;
            break;
        default:
            return out;
    }
    if (sideRefused(w, h)) return out;

    // The pixels GL reads: straight from the buffer when an unpack alignment gives its row
    // stride, else repacked (and, for BGRA without BGRA textures, reordered to RGBA) into the
    // scratch buffer.
    const size_t rowBytes = size_t(w) * texel;
    const uint8_t* pixels = src;
    int alignment = 0;
    // GL_RGBA is chosen here only for BGRA pixels that need their channels swapped, so that case
    // always goes through the scratch buffer.
    if (format != GL_RGBA) {
        for (int a : {8, 4, 2, 1}) {
            // ES 2.0 has no row length setting, so the alignment alone must produce the stride. A
            // 5-byte row with stride 8 matches at 8; with stride 16 nothing matches and the rows
            // are repacked.
            if (alignUp(rowBytes, size_t(a)) == stride) {
                alignment = a;
                break;
            }
        }
    }
    if (alignment == 0) {
        std::vector<uint8_t>& scratch = state_->scratch;
        if (scratch.size() < rowBytes * h) scratch.resize(rowBytes * h);
        if (format == GL_RGBA) {
            // libyuv names channels from the high byte of a little-endian word, so its ARGB is B,
            // G, R, A in memory and its ABGR is R, G, B, A.
            libyuv::ARGBToABGR(src, int(stride), scratch.data(), int(rowBytes), int(w), int(h));
        } else {
            for (uint32_t row = 0; row < h; ++row) std::memcpy(scratch.data() + row * rowBytes, src + row * stride, rowBytes);
        }
        pixels = scratch.data();
        alignment = 1;
    }

    bool refill = false;
    const size_t slot = acquire(w, h, format, &refill);
    if (slot == state_->entries.size()) return out;
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    // A texture whose size and format already match keeps its storage and only gets new texels;
    // otherwise the storage is defined anew.
    if (refill) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(w), GLsizei(h), format, GL_UNSIGNED_BYTE, pixels);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), GLsizei(w), GLsizei(h), 0, format, GL_UNSIGNED_BYTE, pixels);
    }
    return handOut(slot, w, h, format);
}

// Takes only the size from the buffer and copies no pixels. A reused texture still shows its old
// picture, and new storage has undefined contents, so the caller must draw over all of it.
GlTextureCache::Texture GlTextureCache::renderTargetForImage(const media::PixelBuffer& buffer) {
    const uint32_t w = buffer.width(), h = buffer.height();
    if (buffer.pixelFormat() != media::kPixelFormatBGRA || w == 0 || h == 0 || sideRefused(w, h)) return Texture();
    bool same = false;
    const size_t slot = acquire(w, h, GL_RGBA, &same);
    if (slot == state_->entries.size()) return Texture();
    if (!same) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    return handOut(slot, w, h, GL_RGBA);
}

bool GlTextureCache::sideRefused(uint32_t w, uint32_t h) {
    if (state_->maxSide <= 0) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &state_->maxSide);
    uint32_t limit = state_->maxSide > 0 ? uint32_t(state_->maxSide) : 0;
    // The cache's own maximum can only tighten GL's limit: 4096 against 8192 gives 4096. A maximum
    // of 0 sets no limit.
    if (maximumSide_ > 0 && (limit == 0 || maximumSide_ < limit)) limit = maximumSide_;
    return limit > 0 && (w > limit || h > limit);
}

// Returns a slot whose texture is bound to GL_TEXTURE_2D, which the callers' uploads rely on, or
// the entry count on failure. The slot isn't marked in use until handOut().
size_t GlTextureCache::acquire(uint32_t w, uint32_t h, uint32_t format, bool* same) {
    // A free texture of this size and kind is refilled; another free one is redefined; else a new
    // one is made.
    std::vector<State::Entry>& entries = state_->entries;
    size_t slot = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const State::Entry& e = entries[i];
        if (e.inUse || e.name == 0) continue;
        if (e.width == w && e.height == h && e.format == format) {
            slot = i;
            break;
        }
        // Remembers the first free texture as a fallback while the search for an exact match goes
        // on.
        if (slot == entries.size()) slot = i;
    }
    if (slot == entries.size()) {
        // No free texture exists, so a slot emptied by flush() is filled before the list grows.
        for (size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].inUse && entries[i].name == 0) {
                slot = i;
                break;
            }
        if (slot == entries.size()) entries.emplace_back();
    }
    // This reference is taken only after the list may have grown, since growth can move the
    // entries.
    State::Entry& e = entries[slot];
    *same = e.name != 0 && e.width == w && e.height == h && e.format == format;
    if (e.name == 0) glGenTextures(1, &e.name);
    if (e.name == 0) return entries.size();
    glBindTexture(GL_TEXTURE_2D, e.name);
    // ES 2.0 samples a texture with no mipmaps, or with sides that aren't powers of two, only with
    // a non-mipmap filter and clamped edges; the default settings would make it incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return slot;
}

GlTextureCache::Texture GlTextureCache::handOut(size_t slot, uint32_t w, uint32_t h, uint32_t format) {
    // Records the new size and format, which the next acquire() compares to decide whether the
    // storage can be kept.
    State::Entry& e = state_->entries[slot];
    e.width = w;
    e.height = h;
    e.format = format;
    e.inUse = true;
    Texture out;
    out.state_ = state_;
    out.slot_ = slot;
    out.name_ = e.name;
    out.width_ = w;
    out.height_ = h;
    return out;
}

}  // namespace platform::gl
