/*
 * Emits, moves and writes particles as coloured quads in a view's mesh. onAttach() sizes the mesh
 * and pool from the description; each apply() then emits what the elapsed time allows, advances
 * the live particles and sets how much of the mesh is drawn. The first live_ entries of pool_ are
 * the live particles, and an index there is also the quad's layer in the mesh, so both stay packed
 * from zero.
 */
#include "render/ParticleAnimation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <numbers>

#include "common/Log.h"
#include "render/Mesh.h"
#include "render/view/View3D.h"

namespace korva::render {

namespace {

constexpr uint32_t kModulus = 2147483647u;  // 2^31 - 1
constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;

// 0 = not seeded yet; a seeded state always lies in 1..2^31 - 2.
std::atomic<uint32_t> gState{0};

// Zero is kept out because it marks an unseeded generator, and multiplying it would give zero for
// ever.
uint32_t seedValue(uint64_t seed) {
    const uint32_t s = uint32_t(seed % kModulus);
    return s == 0 ? 1u : s;
}

// One step of the minimal-standard generator, by Schrage's method (no 64-bit product needed).
uint32_t nextState(uint32_t s) {
    // Here q = 44488 and r = 3399. State 44488 gives 48271 * 0 - 3399 * 1 = -3399, and adding m
    // yields 2147480248, the same as 48271 * 44488 mod m.
    constexpr int64_t a = 48271, m = kModulus, q = m / a, r = m % a;
    int64_t next = a * (int64_t(s) % q) - r * (int64_t(s) / q);
    if (next < 0) next += m;
    return uint32_t(next);
}

float r() {
    return ParticleRandom::signedUnit();
}

}  // namespace

// Seeds on first use, then advances the shared state by one step per call.
float ParticleRandom::uniform() {
    uint32_t s = gState.load(std::memory_order_relaxed);
    if (s == 0) {
        uint32_t fresh = seedValue(uint64_t(std::time(nullptr)));
        // Only the first thread to get here seeds; the others see its value.
        if (gState.compare_exchange_strong(s, fresh, std::memory_order_relaxed)) s = fresh;
    }
    // A failed exchange reloads s with the current state, so next must be computed again;
    // otherwise two threads could take the same step.
    uint32_t next = nextState(s);
    while (!gState.compare_exchange_weak(s, next, std::memory_order_relaxed)) next = nextState(s);
    // The smallest state is 1, so subtracting 1 lets the result reach 0.
    return float(next - 1) * 4.656613e-10f;
}

// Replaces the state even if uniform() has already seeded it from the clock.
void ParticleRandom::seed(uint64_t seed) {
    gState.store(seedValue(seed), std::memory_order_relaxed);
}

// Only notes the description; the pool and mesh wait for onAttach(), which needs the view.
ParticleAnimation::ParticleAnimation(const RenderOperation& record)
    : Animation(record), desc_(record.get<const ParticleDescription*>(AnimField::kParticleDescription)) {}

// Restarts the emitter with another description; a null record leaves it running as it was. The
// record is freed on return, but desc_ points outside it.
void ParticleAnimation::reset(RenderOperationPtr record) {
    if (!record) return;
    desc_ = record->get<const ParticleDescription*>(AnimField::kParticleDescription);
    onAttach();
}

// The counters are cleared before the view is checked, so an emitter without a view or description
// is left empty with capacity 0.
void ParticleAnimation::onAttach() {
    pool_.clear();
    live_ = 0;
    accumulator_ = 0;
    age_ = 0;
    capacity_ = 0;
    auto view = this->view();
    if (!view || !desc_) return;

    Mesh& mesh = view->mesh();
    // Vertices in one mesh layer: six per grid cell, so a grid of 2 gives 24. Each particle has a
    // layer of its own.
    const int64_t perLayer = int64_t(std::max(1, mesh.grid)) * std::max(1, mesh.grid) * 6;
    const int64_t most = std::min<int64_t>(kMaxParticles, Mesh::kMaxVertices / perLayer);
    // A negative maximum becomes 0; 12000 becomes 10000, or less if the mesh has no room for that
    // many layers.
    capacity_ = int32_t(std::clamp<int64_t>(desc_->maxParticles, 0, most));
    if (capacity_ != desc_->maxParticles) {
        WK_LOG("particle animation %u: maximum count %d held to %d\n", id_, desc_->maxParticles, capacity_);
    }
    // The mesh keeps at least one layer even when the capacity is 0.
    mesh.layers = std::max(1, capacity_);
    mesh.build();
    mesh.buildColours();
    mesh.first = 0;
    mesh.count = 0;
    pool_.reserve(size_t(capacity_));

    view->setTextureBitmap(DrawBitmap::wrap(desc_->textureWidth, desc_->textureHeight, desc_->texturePixels));
    view->setBlend(desc_->blendSource, desc_->blendDestination);
}

// Starts one particle at index live_. The caller has checked desc_ and that live_ is below
// capacity_. Entries of dead particles are reused without clearing, so every field of Particle
// must be set here.
void ParticleAnimation::emit() {
    const ParticleDescription& d = *desc_;
    if (live_ == pool_.size()) pool_.emplace_back();
    Particle& p = pool_[live_++];

    p.life = std::max(0.0f, d.life + d.lifeVar * r());
    p.x = d.sourceX + d.sourceVarX * r();
    p.y = d.sourceY + d.sourceVarY * r();
    // The start point leaves out the variance, so radial acceleration points away from the source
    // itself.
    p.startX = d.sourceX;
    p.startY = d.sourceY;

    const float direction = d.angle + d.angleVar * kDegToRad * r();
    const float speed = d.speed + d.speedVar * r();
    p.vx = speed * std::cos(direction);
    p.vy = speed * std::sin(direction);
    p.radialAccel = d.radialAccel + d.radialAccelVar * r();
    p.tangentialAccel = d.tangentialAccel + d.tangentialAccelVar * r();

    // Rates of change spread over the particle's life; a particle without life never changes.
    const float inv = p.life > 0.0f ? 1.0f / p.life : 0.0f;
    p.radius = d.startRadius + d.startRadiusVar * r();
    p.radiusDelta = -d.startRadius * inv;
    p.angle = d.angle + d.angleVar * kDegToRad * r();
    p.angularSpeed = d.rotatePerSecond + d.rotatePerSecondVar * kDegToRad * r();

    const float startSize = d.startSize + d.startSizeVar * r();
    p.size = std::max(0.0f, startSize);
    // A size going from 10 to 30 over a life of 2 seconds changes by 10 per second; colour and
    // spin work alike.
    p.sizeDelta = (d.endSize + d.endSizeVar * r() - startSize) * inv;

    for (int c = 0; c < 4; ++c) p.colour[c] = d.startColour[c] + d.startColourVar[c] * r();
    for (int c = 0; c < 4; ++c) p.colourDelta[c] = (d.endColour[c] + d.endColourVar[c] * r() - p.colour[c]) * inv;

    p.spin = d.startSpin + d.startSpinVar * r();
    p.spinDelta = (d.endSpin + d.endSpinVar * r() - p.spin) * inv;
}

// Writes the quad of particle `index`. With a grid of 1, index 2 starts at vertex 12: float 36 of
// the positions and 48 of the colours. A quad that would pass the end of either array is skipped.
void ParticleAnimation::writeQuad(View3D& view, size_t index, const Particle& p) {
    Mesh& mesh = view.mesh();
    const size_t perLayer = size_t(std::max(1, mesh.grid)) * size_t(std::max(1, mesh.grid)) * 6;
    const size_t base = index * perLayer;
    std::vector<float>& pos = mesh.positions();
    std::vector<float>& col = mesh.colours();
    if ((base + 6) * 3 > pos.size() || (base + 6) * 4 > col.size()) return;

    const float h = p.size * 0.5f;
    // Corner order of the two triangles: (-,-), (-,+), (+,-), (-,+), (+,+), (+,-).
    static constexpr float kSigns[6][2] = {{-1, -1}, {-1, 1}, {1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    float c = 1.0f, s = 0.0f;
    if (p.spin != 0.0f) {
        const float a = p.spin * kDegToRad;
        c = std::cos(a);
        s = std::sin(a);
    }
    for (size_t v = 0; v < 6; ++v) {
        const float dx = kSigns[v][0] * h;
        const float dy = kSigns[v][1] * h;
        // Turns the corner about the particle's centre: with size 4 and spin 90, corner (-2, -2)
        // lands at (+2, -2).
        pos[(base + v) * 3 + 0] = p.x + dx * c - dy * s;
        pos[(base + v) * 3 + 1] = p.y + dx * s + dy * c;
        for (size_t k = 0; k < 4; ++k) col[(base + v) * 4 + k] = p.colour[k];
    }
}

// Depends on elapsed microseconds alone, not on progress; a zero or negative time moves nothing.
void ParticleAnimation::apply(float, int64_t elapsed) {
    auto view = this->view();
    if (!view || !desc_) return;
    const ParticleDescription& d = *desc_;
    const float dt = elapsed > 0 ? float(double(elapsed) * 1e-6) : 0.0f;

    // A rate that is not a positive number emits nothing.
    if (d.emitting != 0 && d.emissionRate > 0.0f && std::isfinite(d.emissionRate)) {
        // The remainder carries over to the next step: at 50 per second the interval is 0.02, so
        // 0.05 seconds emits two particles and leaves 0.01.
        const float interval = 1.0f / d.emissionRate;
        accumulator_ += dt;
        while (accumulator_ > interval && live_ < size_t(capacity_)) {
            emit();
            accumulator_ -= interval;
        }
    }
    age_ += dt;
    if (d.duration != -1.0f && age_ > d.duration) {
        end();
        onCancel();
    }

    const bool radiusMode = d.mode == 1;
    for (size_t i = 0; i < live_;) {
        Particle& p = pool_[i];
        p.life -= dt;
        // Written as a negation so that a NaN life also counts as dead.
        if (!(p.life > 0.0f)) {
            // The last live particle takes this place and is processed next.
            if (i != live_ - 1) p = pool_[live_ - 1];
            --live_;
            continue;
        }
        if (radiusMode) {
            p.angle += p.angularSpeed * dt;
            p.radius += p.radiusDelta * dt;
            p.x = d.centreX - p.radius * std::cos(p.angle);
            p.y = d.centreY - p.radius * std::sin(p.angle);
            // Still drawn in this step; the life test removes it in the next one.
            if (p.radius < d.minRadius) p.life = 0.0f;
        } else {
            float nx = p.x - p.startX, ny = p.y - p.startY;
            const float len = std::sqrt(nx * nx + ny * ny);
            // A particle exactly at its start point has no direction, so both accelerations are
            // zero there and nothing is divided by zero.
            if (len > 0.0f) {
                nx /= len;
                ny /= len;
            } else {
                nx = ny = 0.0f;
            }
            const float ax = d.gravityX + p.radialAccel * nx + p.tangentialAccel * -ny;
            const float ay = d.gravityY + p.radialAccel * ny + p.tangentialAccel * nx;
            p.vx += ax * dt;
            p.vy += ay * dt;
            p.x += p.vx * dt;
            p.y += p.vy * dt;
        }
        p.size += p.sizeDelta * dt;
        p.spin += p.spinDelta * dt;
        for (int c = 0; c < 4; ++c) p.colour[c] += p.colourDelta[c] * dt;
        writeQuad(*view, i, p);
        ++i;
    }

    Mesh& mesh = view->mesh();
    mesh.first = 0;
    // Three live particles with a grid of 1 draw 18 vertices; layers beyond them keep old data but
    // are not drawn.
    mesh.count = int32_t(live_) * std::max(1, mesh.grid) * std::max(1, mesh.grid) * 6;
}

}  // namespace korva::render
