#pragma once

// Fills the services tables of the lower folders for a run, explicitly, once at start-up
// before other threads run: the toolkit's file checks and data paths from the system
// library (VtSystemToolkitServices), Terminate as the system's terminate entry, so that
// fatal conditions found below the driver end the run here too, the graphic model's
// model-data reader (VaModelDataServices), the parameter services of the analysis library
// and the client link, and the client link's value channel reader for the remote problems
// of the analysis library. The tracking stages need no table: the run
// hands them each frame's values.
void fillServiceTables();
