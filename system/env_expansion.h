#pragma once

#include "system/environment.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

// $NAME references in file names and the reverse abbreviation, plus small list and
// numbered-name utilities. The VtStr members expandVariables, expandVariablesFrom,
// expandSystemVariables, expandPathVariables, expandSystemPathVariables,
// abbreviateWithVariable and abbreviateWithSystemVariable (declared in toolkit/str.h) are
// defined with this file.
//
// A reference is "$" followed by a name up to the next '/', blank, tab, form feed, line
// feed or the end. Known names are replaced by their values (the path form drops each
// value's trailing '/' first); unknown ones stay as written. References inside values are
// expanded in turn, up to a fixed number of substitutions, so a variable that refers to
// itself still ends.

// Copies with the references expanded: plain form from the process environment, path form
// from env or from the process environment. (VtStrExpandVariables, the plain form from a
// given environment, is declared in toolkit/str.h.)
VtStr VtStrExpandSystemVariables(const VtStr& s);
VtStr VtStrExpandPathVariables(const VtStr& s, VtAbstractEnv& env);
VtStr VtStrExpandSystemPathVariables(const VtStr& s);

// Copy of s with a leading path equal to the variable's value (trailing '/' ignored)
// replaced by "$" and the name; abbreviated, when given, receives whether that happened.
VtStr VtStrAbbreviateWithVariable(const VtStr& s, const VtStr& name, VtAbstractEnv& env,
                                  bool* abbreviated = nullptr);
VtStr VtStrAbbreviateWithSystemVariable(const VtStr& s, const VtStr& name,
                                        bool* abbreviated = nullptr);

// The ':'-separated components in order, empty ones left out.
VtDArray<VtStr> VtSplitPathList(const VtStr& text);
// The pieces between separators, empty ones included: n separators give n + 1 pieces.
VtDArray<VtStr> VtStrSplit(const VtStr& text, char separator);
// VtStrSplit at line feeds.
VtDArray<VtStr> VtStrSplitLines(const VtStr& text);
// Splits off the decimal digits at the end: "take12" gives "take" and 12; without digits
// the stem is the whole text and the number 1.
void VtStrSplitTrailingNumber(const VtStr& text, VtStr& stem, int& number);
// The same with the outputs passed by address (neither may be null).
inline void VtStrSplitTrailingNumber(const VtStr& text, VtStr* stem, int* number)
{
    VtStrSplitTrailingNumber(text, *stem, *number);
}
// The stem followed by the trailing number + 1: "take12" -> "take13", "take" -> "take2".
VtStr VtStrNextNumberedName(const VtStr& text);
// Negative, zero or positive; runs of digits at matching positions compare as numbers, so
// "file7" sorts before "file10".
int VtStrCompareNatural(const VtStr& a, const VtStr& b);
