/*
 * Evaluates the easing curves and makes them by type number. Each curve is a stateless function of
 * t, and none clamps its input or result, so values can leave 0..1. The two elastic curves share
 * one helper.
 */
#include "render/Equation.h"

#include <cmath>
#include <numbers>

namespace korva::render {

namespace {

// 2^(-10t) sin((t - 0.03) 2pi / 0.12) + 1, the sine's argument in double precision.
float elasticOut(float t) {
    // At t = 0 the argument is -pi/2, so the result starts at 0; at t = 1 it is about 1.0005, not
    // exactly 1.
    const double arg = (double(t) - 0.03) * 2.0 * std::numbers::pi / 0.12;
    return std::exp2(-10.0f * t) * float(std::sin(arg)) + 1.0f;
}

}  // namespace

float EquaConst::value(float) const {
    return 1.0f;
}

float EquaLinear::value(float t) const {
    return t;
}

float EquaBackIn::value(float t) const {
    constexpr float s = 3.4f;
    // Negative until t = s / (1 + s), about 0.77, then climbs to 1.
    return t * t * ((1.0f + s) * t - s);
}

float EquaElasticOut::value(float t) const {
    return elasticOut(t);
}

float EquaDecelerate::value(float t) const {
    const float r = 1.0f - t;
    return 1.0f - r * r;
}

float EquaBounceOut::value(float t) const {
    const float u = 3.0f * t;
    const double du = u;
    // Neighbouring arcs meet at 1: at u = 4/11 this one gives 7.5625 * 16/121 = 1, the next 0.25 +
    // 0.75.
    if (du < 4.0 / 11.0) return 7.5625f * u * u;
    if (du < 8.0 / 11.0) {
        const float v = u - 0.54545456f;
        return 7.5625f * v * v + 0.75f;
    }
    if (du < 10.0 / 11.0) {
        const float v = u - 0.8181818f;
        return 7.5625f * v * v + 0.9375f;
    }
    if (u < 1.0f) {
        const float v = u - 0.95454544f;
        return 7.5625f * v * v + 0.984375f;
    }
    if (u < 2.0f) return 1.0f;
    return 3.0f - u;
}

float EquaPullThenLoose::value(float t) const {
    const float w = 202.0f * t;
    if (w < 32.0f) {
        const float r = 1.0f - w / 32.0f;
        return 1.0f - r * r;
    }
    const float v = (w - 32.0f) / 170.0f;
    // Starts at 1, where the rise ended, and dips below 0 whenever the elastic curve overshoots 1.
    return 1.0f - elasticOut(v);
}

float EquaReturn::value(float t) const {
    const float u = 2.0f * t;
    return u < 1.0f ? u : 2.0f - u;
}

std::unique_ptr<Equation> EquaBox::create(int32_t type) {
    switch (type) {
        case 0: return std::make_unique<EquaConst>();
        case 1: return std::make_unique<EquaLinear>();
        case 2: return std::make_unique<EquaBackIn>();
        case 3: return std::make_unique<EquaElasticOut>();
        case 4: return std::make_unique<EquaDecelerate>();
        case 5: return std::make_unique<EquaBounceOut>();
        case 6: return std::make_unique<EquaPullThenLoose>();
        case 7: return std::make_unique<EquaReturn>();
        default: return nullptr;
    }
}

const Equation& EquaBox::constant() {
    // Leaked on purpose, so the reference stays valid even during static destruction.
    static const auto& curve = *new EquaConst();  // never destroyed
    return curve;
}

}  // namespace korva::render
