#pragma once

// Fills the analysis entries of the parameter services table (model checks, body transforms,
// analysis data set-up). Called once by the program at start-up; calling it again does no
// harm.
void installAnalysisServices();
