#include "toolkit/check.h"

#include <cstdio>
#include <cstdlib>

void VtCheckFailed(const char* file, int line, const char* condition)
{
    // stdio, unbuffered on stderr: the report needs no memory and is out before the abort.
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}
