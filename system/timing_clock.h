#pragma once

#include <cstdint>

// The run's microsecond clock: CLOCK_MONOTONIC, with its origin at the whole second of the
// first read, so every value of the run shares one origin and stays small. Safe from any
// thread; never goes backwards.
int64_t timingNow();
