// korva::render::ParticleAnimation: a particle emitter that fills its view's mesh with one quad
// per live particle (two triangles, six vertices with the particle's colour), in the view's pixel
// space, driven by a ParticleDescription.
//
// Record argument after the common animation fields: bytes 64-71 a pointer to the description,
// which must outlive the animation (the record does not own it).
//
// Each step, with dt the time since the previous step in seconds: while emitting, particles are
// emitted at the description's rate (up to the maximum count); the emitter ends (onCancel) once
// its age passes the description's duration (-1 = never); every live particle then ages, moves
// (gravity mode: gravity plus radial and tangential acceleration; radius mode: circling the
// centre with a changing radius), grows, spins and changes colour, and dead ones are replaced by
// the last live one. The mesh draws exactly the live particles.
//
// Random numbers: r = 2u - 1 with u uniform in [0, 1) from a process-wide minimal-standard
// generator (multiplier 48271, modulus 2^31 - 1) seeded once per process from the wall clock.
//
// Threading: the animation runs on the render thread. The generator may be drawn from any
// thread (its state is one atomic value).
#pragma once

#include <cstdint>
#include <vector>

#include "render/Animation.h"

namespace korva::render {

/// What an emitter emits. Angles are radians unless marked as degrees; times are seconds.
struct ParticleDescription {
    int32_t mode = 0;      ///< 1 radius mode, otherwise gravity mode
    int32_t emitting = 0;  ///< non-zero = emit
    uint32_t textureWidth = 0;
    uint32_t textureHeight = 0;
    const uint8_t* texturePixels = nullptr;  ///< RGBA, owned by the description's owner
    float sourceX = 0, sourceY = 0, sourceVarX = 0, sourceVarY = 0;
    float centreX = 0, centreY = 0;  ///< radius mode
    float angle = 0, angleVar = 0;   ///< radians; variance in degrees
    float speed = 0, speedVar = 0;
    float radialAccel = 0, tangentialAccel = 0, radialAccelVar = 0, tangentialAccelVar = 0;
    float gravityX = 0, gravityY = 0;
    float life = 0, lifeVar = 0;
    float startColour[4] = {}, startColourVar[4] = {}, endColour[4] = {}, endColourVar[4] = {};
    float startSize = 0, startSizeVar = 0, endSize = 0, endSizeVar = 0;
    int32_t maxParticles = 0;
    float emissionRate = 0;  ///< particles per second
    float duration = -1;     ///< -1 = forever
    float startSpin = 0, startSpinVar = 0, endSpin = 0, endSpinVar = 0;  ///< degrees
    uint32_t blendSource = 770;       ///< GL_SRC_ALPHA
    uint32_t blendDestination = 771;  ///< GL_ONE_MINUS_SRC_ALPHA
    float startRadius = 0, startRadiusVar = 0;
    float minRadius = 0;
    float rotatePerSecond = 0, rotatePerSecondVar = 0;  ///< radians; variance in degrees
};

namespace AnimField {
inline constexpr size_t kParticleDescription = 64;
}  // namespace AnimField

/// The process-wide generator of the emitters.
class ParticleRandom {
public:
    /// u in [0, 1): (state - 1) x 4.656613e-10 after one generator step.
    static float uniform();
    /// r = 2u - 1.
    static float signedUnit() { return 2.0f * uniform() - 1.0f; }
    /// Restarts the sequence from `seed` (taken modulo 2^31 - 1; 0 becomes 1).
    static void seed(uint64_t seed);
};

struct Particle {
    float x = 0, y = 0;
    float vx = 0, vy = 0;
    float startX = 0, startY = 0;
    float colour[4] = {};
    float colourDelta[4] = {};
    float spin = 0, spinDelta = 0;
    float radialAccel = 0, tangentialAccel = 0;
    float radius = 0, radiusDelta = 0;
    float angle = 0, angularSpeed = 0;
    float size = 0, sizeDelta = 0;
    float life = 0;
};

class ParticleAnimation : public Animation {
public:
    /// Most particles one emitter runs (larger maximum counts are held to it).
    static constexpr int32_t kMaxParticles = 10000;

    explicit ParticleAnimation(const RenderOperation& record);

    /// Empties the pool, rebuilds the view's mesh for the maximum count (positions, texture
    /// coordinates, colours) and gives the view the description's texture and blend factors.
    void onAttach() override;
    void reset(RenderOperationPtr record) override;
    void apply(float progress, int64_t elapsed) override;

    size_t liveCount() const { return live_; }
    const Particle& particle(size_t i) const { return pool_[i]; }
    float age() const { return age_; }
    /// The most particles the emitter runs: the description's maximum, held to kMaxParticles and to
    /// what the view's mesh can hold.
    int32_t capacity() const { return capacity_; }

private:
    void emit();
    void writeQuad(View3D& view, size_t index, const Particle& p);

    const ParticleDescription* desc_ = nullptr;
    std::vector<Particle> pool_;
    size_t live_ = 0;
    int32_t capacity_ = 0;
    float accumulator_ = 0;
    float age_ = 0;
};

}  // namespace korva::render
