#pragma once

#include "problem/problem_definition.h"

class VtIncludeChain;

// INCLUDE blocks of problem definition files: each included file is read (its own includes
// first), its names take the include's body name suffix and its body ids and system
// variable ids the include's offsets, and it is merged behind the definition.

// Reads and merges every include record of the record; on success the record holds the
// merged definition and no include records. On failure ("Unable to include sub-problem
// definition data." after the failing file's messages) the record is left as it was.
void includeProblemDefinitions(VhPDD& record);
// result = A followed by B: names take suffix A / suffix B (parent "ReferenceSystemZero"
// excepted); B's graphics numbers take bodyIdOffset, its system variable ids and references
// sysVarIdOffset (negative: A's number of system variables); markers are renumbered 1, 2, ...
// kind by kind. A and B are not changed.
void mergeProblemDefinitions(VhPDD& result, const VhPDD& a, const VhPDD& b, const VtStr& suffixA,
                             const VtStr& suffixB, int bodyIdOffset, int sysVarIdOffset);

// --- Steps ---

// includeProblemDefinitions within an include chain: a file already open up the chain, or
// one nested too deep, is refused.
void includeProblemDefinitions(VhPDD& record, VtIncludeChain& guard);
