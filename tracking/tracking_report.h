#pragma once

// The one place where identification and reconstruction write a diagnostic line: the
// formatted text (printf rules) and a line end go to the error stream.
void reportTrackingLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
