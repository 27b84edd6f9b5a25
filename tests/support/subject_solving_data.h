#pragma once

#include "analysis/solving_data.h"
#include "tests/support/synthetic_subject.h"

// The loaded definitions of a synthetic subject, as the loader would hand them to the
// analysis set-up (no motion estimate, no per-body search data). For tests that link the
// analysis library.
inline AnalyzeSolvingData subjectSolvingData(const SyntheticSubject& subject)
{
    AnalyzeSolvingData data;
    data.problemDefinition = subject.definition;
    data.bodyDefinition = subject.bodyDefinition;
    data.bodyDefinition.problemDefinition = &data.problemDefinition;
    data.limits = subject.limits;
    data.searchParameters = subject.searchParameters;
    return data;
}
