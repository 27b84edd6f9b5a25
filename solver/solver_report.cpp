/*
 * Writes one line to standard error and flushes it immediately.
 */
#include "solver/solver_report.h"

#include <iostream>

void VpReportProblem(const char* text) { std::cerr << text << std::endl; }
