/*
 * Replaces $NAME references in a string with values from an environment, turns a leading path back
 * into such a reference, and splits, numbers and orders names. Expansion goes through
 * expandVariables: the path variants also strip trailing slashes from the values, and the system
 * variants supply a VtSystemEnv. The member functions change the string in place, while their free
 * counterparts work on a copy.
 */
#include "system/env_expansion.h"

#include "system/file_utils.h"

#include <cstdlib>
#include <cstring>

namespace {

// Substitutions one expansion may make. Ordinary file names need a handful; the bound only
// matters for values that refer to their own variable, directly or through others.
constexpr int kMaxSubstitutions = 256;

// Stands in for the "$" of a reference that cannot be expanded while the scan goes on.
constexpr char kSkippedDollar = '\x7f';

// Other characters, such as '.', ':' or a further '$', belong to the name, so "$A.txt" refers to a
// variable "A.txt".
bool endsReference(char c)
{
    return c == '\0' || c == '/' || c == ' ' || c == '\t' || c == '\f' || c == '\n';
}

VtStr withoutTrailingSlashes(const VtStr& text)
{
    return VtStrDropLast(text, text.countTrailingSlashes());
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Index of the first decimal digit, or -1.
int firstDigit(const char* text)
{
    for (int i = 0; text[i]; ++i) {
        if (isDigit(text[i])) return i;
    }
    return -1;
}

}  // namespace

// --- Expansion ---

VtStr& VtStr::expandVariables(VtAbstractEnv& env, bool stripSlashes)
{
    if (isNull()) return *this;
    int substitutions = 0;
    int pos = 0;
    // Ends because each turn either uses up one of the limited substitutions or removes a '$'.
    // References inside a value are expanded too: with A = "$B/x" and B = "/tmp", "$A" becomes
    // "/tmp/x".
    while (find('$', &pos)) {
        const char* text = c_str();
        int end = pos + 1;
        while (!endsReference(text[end])) ++end;
        const VtStr name(text + pos + 1, end - pos - 1);
        // The value is released below with free. Once the limit is reached no value is asked for,
        // and the references left over stay as they are.
        char* value = substitutions < kMaxSubstitutions ? env.getValue(name.c_str()) : nullptr;
        if (value) {
            VtStr replacement(value);
            std::free(value);
            // Keeps "$D/f" with D = "/tmp/" from becoming "/tmp//f".
            if (stripSlashes) replacement = withoutTrailingSlashes(replacement);
            replaceAt(pos, end - pos, replacement.c_str());
            ++substitutions;
        } else {
            setChar(pos, kSkippedDollar);
        }
    }
    const char skipped[2] = {kSkippedDollar, '\0'};
    replaceAll(skipped, "$");
    return *this;
}

VtStr& VtStr::expandVariablesFrom(VtAbstractEnv& env)
{
    return expandVariables(env, false);
}

VtStr& VtStr::expandSystemVariables()
{
    VtSystemEnv env;
    return expandVariables(env, false);
}

VtStr& VtStr::expandPathVariables(VtAbstractEnv& env)
{
    return expandVariables(env, true);
}

VtStr& VtStr::expandSystemPathVariables()
{
    VtSystemEnv env;
    return expandVariables(env, true);
}

VtStr VtStrExpandVariables(const VtStr& s, VtAbstractEnv& env)
{
    VtStr copy(s);
    return copy.expandVariables(env, false);
}

VtStr VtStrExpandSystemVariables(const VtStr& s)
{
    VtStr copy(s);
    return copy.expandSystemVariables();
}

VtStr VtStrExpandPathVariables(const VtStr& s, VtAbstractEnv& env)
{
    VtStr copy(s);
    return copy.expandPathVariables(env);
}

VtStr VtStrExpandSystemPathVariables(const VtStr& s)
{
    VtStr copy(s);
    return copy.expandSystemPathVariables();
}

// --- Abbreviation ---

bool VtStr::abbreviateWithVariable(const VtStr& name, VtAbstractEnv& env)
{
    if (isNull()) return false;
    const VtStr value = VtEnvValue(name.c_str(), env);
    if (value.isNull()) return false;
    const VtStr prefix = withoutTrailingSlashes(value);
    const int n = prefix.length();
    if (startsWith(prefix.c_str()) != 0) return false;
    const char next = c_str()[n];
    // The prefix must end at a path component: "/usr/lib" does not abbreviate "/usr/lib64".
    if (next != '/' && next != '\0') return false;

    // With the value "/opt/a/", the text "/opt/a//b" leaves "b", and "/opt/a" leaves nothing,
    // which gives the bare reference.
    const char* rest = c_str() + n;
    while (*rest == '/') ++rest;
    const VtStr remainder(rest);
    VtStr abbreviated = "$" + name;
    if (remainder.length() > 0) abbreviated = VtFileJoin(abbreviated, remainder);
    *this = abbreviated;
    return true;
}

bool VtStr::abbreviateWithSystemVariable(const VtStr& name)
{
    VtSystemEnv env;
    return abbreviateWithVariable(name, env);
}

VtStr VtStrAbbreviateWithVariable(const VtStr& s, const VtStr& name, VtAbstractEnv& env,
                                  bool* abbreviated)
{
    VtStr copy(s);
    const bool done = copy.abbreviateWithVariable(name, env);
    if (abbreviated) *abbreviated = done;
    return copy;
}

VtStr VtStrAbbreviateWithSystemVariable(const VtStr& s, const VtStr& name, bool* abbreviated)
{
    VtSystemEnv env;
    return VtStrAbbreviateWithVariable(s, name, env, abbreviated);
}

// --- Lists and numbered names ---

VtDArray<VtStr> VtSplitPathList(const VtStr& text)
{
    VtDArray<VtStr> components;
    VtStr rest(text);
    for (VtStr part = VtStrNextToken(rest, ":"); !part.isNull(); part = VtStrNextToken(rest, ":"))
        components.append(part);
    return components;
}

VtDArray<VtStr> VtStrSplit(const VtStr& text, char separator)
{
    VtDArray<VtStr> pieces;
    const char* start = text.c_str();
    for (const char* p = start;; ++p) {
        // The end of the text closes the last piece as a separator does, so "a,,b" split at ','
        // gives three pieces with an empty middle one, and an empty text gives one empty piece.
        if (*p == separator || *p == '\0') {
            pieces.append(VtStr(start, static_cast<int>(p - start)));
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    return pieces;
}

VtDArray<VtStr> VtStrSplitLines(const VtStr& text)
{
    return VtStrSplit(text, '\n');
}

// stem must not be the same object as text, whose characters are read again after stem is
// assigned. "shot12" gives "shot" and 12, while "shot" gives "shot" and 1.
void VtStrSplitTrailingNumber(const VtStr& text, VtStr& stem, int& number)
{
    const char* chars = text.c_str();
    const int length = text.length();
    int digits = 0;
    while (digits < length && isDigit(chars[length - 1 - digits])) ++digits;
    if (digits == 0) {
        stem = text;
        number = 1;
        return;
    }
    stem = VtStrDropLast(text, digits);
    VtStr(chars + length - digits).toInt(number);
}

VtStr VtStrNextNumberedName(const VtStr& text)
{
    VtStr stem;
    int number = 1;
    VtStrSplitTrailingNumber(text, stem, number);
    // Widened so that the largest int still gives its successor instead of overflowing.
    VtStr next = stem.isNull() ? VtStr("") : stem;
    // A name without a number counts as 1, so "shot" is followed by "shot2". Leading zeros are not
    // kept: "shot07" gives "shot8".
    return next.appendFormat("%lld", static_cast<long long>(number) + 1);
}

// Compares text and numbers by turns, so "img2" comes before "img10".
int VtStrCompareNatural(const VtStr& a, const VtStr& b)
{
    if (a == b) return 0;
    const char* pa = a.c_str();
    const char* pb = b.c_str();
    for (;;) {
        const int k = firstDigit(pa);
        // Once the next digits do not start at the same place, the rest is compared as plain text.
        if (k < 0 || k != firstDigit(pb)) break;
        const int prefix = std::strncmp(pa, pb, static_cast<size_t>(k));
        if (prefix != 0) return prefix;
        pa += k;
        pb += k;

        int va = 0;
        int vb = 0;
        int ca = 0;
        int cb = 0;
        if (!VtStr(pa).parseLeadingInt(va, ca) || !VtStr(pb).parseLeadingInt(vb, cb)) break;
        if (va > vb) return 1;
        if (va < vb) return -1;
        pa += ca;
        pb += cb;
        // Numbers compare by value, so "a1" and "a01" give 0 though the texts differ. Otherwise
        // the text that ends first comes first, as "v1" before "v1b".
        if (*pa == '\0' && *pb == '\0') return 0;
        if (*pa == '\0') return -1;
        if (*pb == '\0') return 1;
    }
    return std::strcmp(pa, pb);
}
