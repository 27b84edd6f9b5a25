/*
 * Guards the sampled lookup against an empty array, then delegates to it.
 */
#include "motion/interp_curve.h"

float VtInterpFloatArrayCurve::evaluate(float t) const
{
    if (isEmpty()) return 0.0f;
    return m_samples.sampleLinear(t);
}
