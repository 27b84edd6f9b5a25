#pragma once

#include "analysis/analyze_manager.h"
#include "tests/support/synthetic_subject.h"

#include <array>
#include <vector>

// Gives every marker of the subject its world position as the target the manager fits it
// to: two rays each, so that the solver takes the target as a reconstructed point rather
// than a single ray. offsets (or null) adds a per-marker offset, for noise.
inline void setSubjectTargets(VhpAnalyzeManager& manager, const SyntheticSubject& subject,
                              const std::vector<double>& values,
                              const std::vector<std::array<double, 3>>* offsets = nullptr)
{
    const std::vector<std::array<double, 3>> positions = subject.markerPositions(values);
    for (int id = 1; id <= subject.markerCount(); ++id) {
        const std::size_t i = static_cast<std::size_t>(id - 1);
        std::array<double, 3> p = positions[i];
        if (offsets != nullptr)
            for (int j = 0; j < 3; ++j) p[static_cast<std::size_t>(j)] += (*offsets)[i][static_cast<std::size_t>(j)];
        if (manager.markerRayCount(id) != 2) manager.setMarkerRayCount(id, 2);
        manager.setMarkerTarget(id, VpPoint(p[0], p[1], p[2]));
    }
}
