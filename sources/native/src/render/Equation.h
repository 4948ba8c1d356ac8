// korva::render::Equation: the easing curves of the animations. A curve maps the linear progress
// t of a cycle (0..1) to the value an animation applies; EquaBox makes the curve of an easing type.
//
// | type | class              | value for t                                                        |
// |------|--------------------|--------------------------------------------------------------------|
// | 0    | EquaConst          | 1                                                                  |
// | 1    | EquaLinear         | t                                                                  |
// | 2    | EquaBackIn         | t^2 ((1 + s) t - s), s = 3.4                                       |
// | 3    | EquaElasticOut     | 2^(-10t) sin((t - 0.03) 2pi / 0.12) + 1                            |
// | 4    | EquaDecelerate     | 1 - (1 - t)^2                                                      |
// | 5    | EquaBounceOut      | a bounce over u = 3t reaching 1 at u = 1, holding to u = 2, then 3 - u |
// | 6    | EquaPullThenLoose  | a quick rise to 1 (first 32/202 of the cycle), then an elastic fall |
// | 7    | EquaReturn         | 2t up to t = 0.5, then 2 - 2t                                      |
//
// Threading: curves are immutable; value() may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>

namespace korva::render {

class Equation {
public:
    virtual ~Equation() = default;
    /// The curve's value at t.
    virtual float value(float t) const = 0;
};

class EquaConst final : public Equation {
public:
    float value(float t) const override;
};
class EquaLinear final : public Equation {
public:
    float value(float t) const override;
};
class EquaBackIn final : public Equation {
public:
    float value(float t) const override;
};
class EquaElasticOut final : public Equation {
public:
    float value(float t) const override;
};
class EquaDecelerate final : public Equation {
public:
    float value(float t) const override;
};
class EquaBounceOut final : public Equation {
public:
    float value(float t) const override;
};
class EquaPullThenLoose final : public Equation {
public:
    float value(float t) const override;
};
class EquaReturn final : public Equation {
public:
    float value(float t) const override;
};

/// The easing factory.
class EquaBox {
public:
    /// Number of easing types (0 to 7).
    static constexpr int32_t kTypes = 8;
    /// A new curve of `type` (0 to 7); nullptr for any other value.
    static std::unique_ptr<Equation> create(int32_t type);
    /// The shared constant curve, used for types outside the table.
    static const Equation& constant();
};

}  // namespace korva::render
