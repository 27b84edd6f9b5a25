#pragma once

#include "toolkit/check.h"

// The motion operations' precondition check, now the one always-on check of toolkit/check.h.
// Kept as an alias only until its remaining users include toolkit/check.h themselves.
#define MOTION_CHECK(condition) MOKAR_CHECK(condition)
