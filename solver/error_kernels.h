#pragma once

#include "solver/marker_terms.h"

struct VpBone;
struct VpSysVarDesc;
struct VpVector;

// The pose error of one solve group for a vector of variable values
// (variable v at entry v - 1), and its gradient. They run the forward pass
// over the marked bones after root (globalFrame, marker model positions and
// ray targets), add the marker terms in reverse processing order and divide
// by the counted weights (unless they sum to 0), then add the reference term
// (when reference is not null), the guides and the soft limits (a variable's
// limit weight when it is 0 or more, else limitWeight).
//
// The gradient is half the derivative of the returned error; entries of
// inactive variables are 0. The error kernels give exactly the error of the
// matching gradient kernel with the same side effects on markers. The
// standard kernels use one ray per marker, the Alt twins any number. They
// rebuild the guide list when it is marked dirty and may resize the ray
// arrays of Artificial markers and their partners; nothing else allocates.
double VpErrorAndGradient(VpBone* root, const VpVector& values, VpSysVarDesc& variables, VpVector& gradient,
                          const VpVector* reference, double limitWeight, double referenceWeight);
double VpErrorAndGradientAlt(VpBone* root, const VpVector& values, VpSysVarDesc& variables, VpVector& gradient,
                             const VpVector* reference, double limitWeight, double referenceWeight);
double VpLineSearchError(VpBone* root, const VpVector& values, VpSysVarDesc& variables, const VpVector* reference,
                         double limitWeight, double referenceWeight);
double VpLineSearchErrorAlt(VpBone* root, const VpVector& values, VpSysVarDesc& variables,
                            const VpVector* reference, double limitWeight, double referenceWeight);

// --- Steps ---
// The one body of all four: gradient null for the error kernels.
double VpPoseError(VpBone* root, const VpVector& values, VpSysVarDesc& variables, VpVector* gradient,
                   const VpVector* reference, double limitWeight, double referenceWeight, VpRayRule rule);
// Cosine of v from its sine: sqrt(1 - s^2), negative in the second and third
// quadrant of |v| (by the truncated multiple of pi/2); positive for a NaN, infinite or
// huge v.
double VpQuadrantCosine(double v, double s);
