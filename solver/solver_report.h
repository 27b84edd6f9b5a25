#pragma once

// The pose solver's one diagnostic outlet: writes text and a line end to the
// standard error stream. Used for set-up problems that are not fatal (a
// refused bone, a cycle of parent names).
void VpReportProblem(const char* text);
