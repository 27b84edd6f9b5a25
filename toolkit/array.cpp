/*
 * Compiles the int and float array instances that the header declares extern, and holds the array
 * code that is not a template: the allocation failure report, text output and the named
 * block-freeing functions.
 */
#include "toolkit/array.h"

#include "toolkit/str.h"

#include <cinttypes>
#include <cstdio>
#include <ostream>

template class VtArray<int>;
template class VtArray<float>;
template class VtDArray<int>;
template class VtDArray<float>;

void VtReportAllocationFailure(int count, std::uint64_t size) {
    // stdio rather than iostreams: the report must not need memory of its own.
    std::fprintf(stderr,
                 "\nUnable to allocate memory!\n"
                 "Attempted to allocate %d elements, total size: %" PRIu64 ".\n\n",
                 count, size);
    // abort need not flush open streams, so the report is pushed out first.
    std::fflush(stderr);
    std::abort();
}

std::ostream& operator<<(std::ostream& out, const VtArray<int>& array) {
    out << "[  ";
    for (int value : array) out << value << "  ";
    out << "]";
    return out;
}

// Destroying the elements needs the complete VtStr type, which the array header only
// forward-declares.
void VtStrArrayFree(VtStr*& block, int& count) { VtFreeElementBlock(block, count); }

void freeStrRefArray(VtStr*& block, int& count) { VtFreeElementBlock(block, count); }

void freeStrArray(VtStr*& block, int& count) { VtFreeElementBlock(block, count); }

void freeStringArray(VtStr*& block, int& count) { VtFreeElementBlock(block, count); }

void freeIntArrayBlock(VtDArray<int>*& block, int& count) { VtFreeElementBlock(block, count); }
