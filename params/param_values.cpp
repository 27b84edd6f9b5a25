/*
 * Converts the text of a parameter to numbers and decides what a bad value does. Each parser reads
 * into a local and writes out only after its last check, so a refused value leaves the caller's
 * old one in place. The stricter readers build on the looser ones, as the system-variable triple
 * does on the id triple and that on the plain int triple. Failures end in ParamCheck::fail, whose
 * false travels back up through the callers.
 */
#include "params/param_values.h"

#include "system/system_services.h"
#include "toolkit/status.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

bool ParamCheck::fail(const VtStr& message)
{
    // At start-up control does not come back from here, so the lines below serve only live changes
    // and reloads.
    if (m_mode == ParamMode::StartUp) VtTerminate(message.c_str());
    VtError(message);
    return false;
}

bool checkLiveFinite(ParamCheck& check, const VtStr& tag, const float* values, int count)
{
    if (!check.live()) return true;
    for (int k = 0; k < count; ++k) {
        if (!std::isfinite(values[k])) return check.fail("Refused live " + tag + ": not a finite number");
    }
    return true;
}

bool ParamCheck::failNotFinite(const VtStr& tag)
{
    return fail(VtFileLineMessage(m_source, "Invalid floating point value for " + tag + "."));
}

bool parseFloatParam(ParamCheck& check, const VtStr& tag, const VtStr& value, float& out)
{
    float v = 0.0f;
    if (std::sscanf(value.c_str(), "%g", &v) != 1) return check.failInvalid(tag);
    // Has to come before the general test, which would otherwise give a live pair the wrong
    // message: "nan" is "Refused live" when live and "Invalid floating point value" in a file.
    if (!checkLiveFinite(check, tag, &v, 1)) return false;
    if (!std::isfinite(v)) return check.failNotFinite(tag);
    out = v;
    return true;
}

bool parseIntParam(ParamCheck& check, const VtStr& tag, const VtStr& value, int& out)
{
    int v = 0;
    // Reading stops at the first character that does not fit, so "12abc" gives 12 and "3.7" gives
    // 3.
    if (std::sscanf(value.c_str(), "%d", &v) != 1) return check.failInvalid(tag);
    out = v;
    return true;
}

bool parseNonNegativeIntParam(ParamCheck& check, const VtStr& tag, const VtStr& value, int& out)
{
    int v = 0;
    if (!parseIntParam(check, tag, value, v)) return false;
    if (v < 0) return check.failInvalidValue(tag);
    out = v;
    return true;
}

bool parseFloat3Param(ParamCheck& check, const VtStr& tag, const VtStr& value, float out[3])
{
    float v[3] = {};
    if (std::sscanf(value.c_str(), "%g%g%g", &v[0], &v[1], &v[2]) != 3) return check.failInvalid(tag);
    if (!checkLiveFinite(check, tag, v, 3)) return false;
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(v[k])) return check.failNotFinite(tag);
    }
    for (int k = 0; k < 3; ++k) out[k] = v[k];
    return true;
}

bool parsePointParam(ParamCheck& check, const VtStr& tag, const VtStr& value, PointRef out)
{
    float v[3] = {};
    if (!parseFloat3Param(check, tag, value, v)) return false;
    for (int k = 0; k < 3; ++k) out[k] = v[k];
    return true;
}

bool parseInt3Param(ParamCheck& check, const VtStr& tag, const VtStr& value, int out[3])
{
    int v[3] = {};
    if (std::sscanf(value.c_str(), "%d%d%d", &v[0], &v[1], &v[2]) != 3) return check.failInvalid(tag);
    for (int k = 0; k < 3; ++k) out[k] = v[k];
    return true;
}

bool parseIdTripleParam(ParamCheck& check, const VtStr& tag, const VtStr& value, int out[3])
{
    int v[3] = {};
    if (!parseInt3Param(check, tag, value, v)) return false;
    for (int k = 0; k < 3; ++k) {
        // Zero passes here: "5 0 7" is a valid id triple, though parseSysVarIdTriple goes on to
        // refuse it with the limit message.
        if (v[k] < 0) return check.failInvalid(tag);
    }
    for (int k = 0; k < 3; ++k) out[k] = v[k];
    return true;
}

bool parseSysVarIdTriple(ParamCheck& check, const VtStr& tag, const VtStr& value, int out[3])
{
    int v[3] = {};
    if (!parseIdTripleParam(check, tag, value, v)) return false;
    for (int k = 0; k < 3; ++k) {
        if (!checkSysVarId(check, tag, v[k])) return false;
    }
    for (int k = 0; k < 3; ++k) out[k] = v[k];
    return true;
}

bool checkSysVarId(ParamCheck& check, const VtStr& tag, int id)
{
    if (id < 1 || id > kMaxSysVarId) return check.fail("Sysvar limit exceeded for parameter " + tag);
    return true;
}

int strtolParam(const VtStr& value) { return static_cast<int>(std::strtol(value.c_str(), nullptr, 10)); }

bool isPlainFileName(const VtStr& value)
{
    const char* text = value.c_str();
    // Refusing a leading dot rules out "." and "..", while the loop keeps out '/' and so any
    // directory part.
    if (text[0] == '\0' || text[0] == '.') return false;
    for (const char* c = text; *c != '\0'; ++c) {
        // isalnum is undefined for negative values, which a plain char above 127 can be.
        const unsigned char u = static_cast<unsigned char>(*c);
        if (!std::isalnum(u) && u != '_' && u != '.' && u != '-') return false;
    }
    return true;
}
