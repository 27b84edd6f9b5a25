#pragma once

#include "problem/body_definition.h"
#include "problem/problem_definition.h"
#include "toolkit/str.h"

class VtIncludeChain;

// INCLUDE blocks of body definition files: each included file is read with the include's
// body name suffix (its own includes first) and merged behind the definition, its body
// names taking the suffix and its markers renumbered so that the kinds keep their order.

// result = A followed by B, a fresh record: A's bodies with suffixA appended to their names,
// then B's with suffixB; per kind (real, fixed, double, artificial) A's markers then B's,
// numbered so that all real markers come first, then all fixed ones, and so on.
// Global-direction markers are not merged. A and B are not changed.
void mergeBodyDefinitions(VhBD& result, const VhBD& a, const VtStr& suffixA, const VhBD& b,
                          const VtStr& suffixB);

// --- Steps ---

// VhBD::resolveIncludes within an include chain: a file already open up the chain, or one
// nested too deep, is refused with the guard's message.
void resolveBodyDefinitionIncludes(VhBD& record, const VhPDD& definition, VtIncludeChain& guard);
