#include "tracking/marker_result_table.h"

MarkerResultTable markerResultTable;
