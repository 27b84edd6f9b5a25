#include "tracking/marker_result_table.h"

// The program's one marker result table: the run hands it to the stages as an argument.
MarkerResultTable markerResultTable;
