/*
 * Passes the variable arguments straight to vfprintf, so no buffer here limits a line's length.
 */
#include "tracking/tracking_report.h"

#include <cstdarg>
#include <cstdio>

void reportTrackingLine(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
}
