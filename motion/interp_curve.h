#pragma once

#include "toolkit/array.h"
#include "toolkit/typed_arrays.h"

// A curve from a parameter t in [0, 1] to a value, used as an easing curve: the fraction of
// output frames becomes the fraction of the source range.
class VtInterpCurve
{
public:
    virtual ~VtInterpCurve() = default;
    virtual bool isEmpty() const = 0;
    virtual float evaluate(float t) const = 0;
    // A new curve owned by the caller.
    virtual VtInterpCurve* clone() const = 0;
};

// A sampled curve. The samples hold one minus the curve's values (a curve rising from 0 to 1
// is held as samples falling from 1 to 0), read linearly: with n samples s, x = (n - 1) t,
// i = int(x), f = x - i, the value is 1 - ((1 - f) s[i] + f s[i + 1]) (s[i] at the end).
// t is held to [0, 1]; a curve without samples gives 0.
class VtInterpFloatArrayCurve : public VtInterpCurve
{
public:
    // A copy of the samples.
    explicit VtInterpFloatArrayCurve(const VtArray<float>& samples) : m_samples(samples) {}

    bool isEmpty() const override { return m_samples.count() == 0; }
    float evaluate(float t) const override;
    VtInterpCurve* clone() const override { return new VtInterpFloatArrayCurve(m_samples); }

private:
    VtFloatArray m_samples;
};
