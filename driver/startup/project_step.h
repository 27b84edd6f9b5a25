#pragma once

#include "driver/startup/startup_sequence.h"
#include "project/project.h"

// The project of -mkprj or -updateprj, written at start-up once the cameras are known: an
// existing project is read (-updateprj) or a new one made (-mkprj, keeping the user values of
// a file already at the name), its entries set from the run's problems and settings, the
// problem parameter files copied into it, the analyses' settings written back, and the
// project saved. -updateprj then ends the run with status 0; -mkprj goes on tracking and
// records the raw data into the project (an earlier recording at its name is renamed to the
// first free numbered name). Failures end the run through Terminate with their text.
// Main thread only.

// Runs the project step when -mkprj or -updateprj is given (nothing otherwise). project is
// the run's record, kept for the whole run; outputs receives the raw data recorder and the
// motion file trailer texts; state's output map name may be set.
void runProjectStep(MokarSettings& settings, StartupState& state, VhProject& project, RunOutputs& outputs);
