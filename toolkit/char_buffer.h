#pragma once

#include "toolkit/str.h"

#include <cstdarg>
#include <cstddef>

// Helpers on zero-terminated character buffers, for places where a VtStr is
// too heavy. Every "size" is the capacity of the destination in bytes.

// Copies source with its terminator into dest; a source that does not fit is
// cut to size - 1 characters (always terminated when size > 0). Returns dest.
char* VtStrCopy(char* dest, size_t size, const char* source);
// Copies at most n characters of source, filling the rest of the n bytes with
// zeros; adds no terminator when source has n or more characters. n is
// limited to size. Returns dest.
char* VtStrNCopy(char* dest, size_t size, const char* source, size_t n);
// Appends source to dest's text, cutting what does not fit in size bytes
// (always terminated). Returns dest.
char* VtStrCat(char* dest, size_t size, const char* source);

// vsnprintf: at most size - 1 characters and a terminator; returns the length
// the full text would have.
int VtVsnprintf(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int VtSnprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// malloc-allocated copy of text; the caller frees it with free. Allocation
// failure prints the allocation report and aborts.
char* VtStrDup(const char* text);
// Enlarges the malloc-allocated text with realloc and appends more; returns
// the possibly moved pointer, which replaces text. Allocation failure prints
// the allocation report and aborts.
char* VtStrAppendAlloc(char* text, const char* more);
// Pointer to the last occurrence of c in text, or null.
const char* VtStrFindLast(const char* text, char c);
inline char* VtStrFindLast(char* text, char c)
{
    return const_cast<char*>(VtStrFindLast(static_cast<const char*>(text), c));
}

// Trimming in place; each returns its argument.
char* VtTrimLeading(char* text);
char* VtTrimTrailing(char* text);
char* VtTrim(char* text);

// 0 when equal apart from case; nonzero otherwise.
int VtStrCaseCmp(const char* a, const char* b);
// 0 when the first n characters are equal apart from case; 0 for n = 0.
int VtStrNCaseCmp(const char* a, const char* b, size_t n);

// The text broken into lines of at most width columns where possible (tabs
// advance to the next multiple of tab); longer words stay whole.
VtStr VtStrWrap(const char* text, int width, int tab);
