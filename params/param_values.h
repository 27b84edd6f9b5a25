#pragma once

#include "math/point.h"
#include "toolkit/file_line.h"
#include "toolkit/str.h"

// Reading the values of problem parameters, and what a bad value does: at start-up it ends
// the run; a live change (the controller's 'p') and a reload never do: the value is checked
// before anything is written, nothing changes, and the reason goes on the default status.

// StartUp: the file at start-up. Live: a controller adjustment. Reload: a re-read file,
// applied with the file's rules but without ending the run.
enum class ParamMode { StartUp, Live, Reload };

// Results of the parameter dispatchers: declined (nobody knows the tag), taken, or - unless
// at start-up - refused: the tag is known but nothing changed; the reason is on the default status.
constexpr int kParamDeclined = 0;
constexpr int kParamTaken = 1;
constexpr int kParamRefused = -1;

// Highest system-variable id of a per-type triple.
constexpr int kMaxSysVarId = 1999;

// Where the failures of one dispatch go, and where its pair was read (unknown for a live
// pair).
class ParamCheck
{
public:
    explicit ParamCheck(ParamMode mode, const VtFileLine& source = VtFileLine())
        : m_mode(mode), m_source(source) {}

    ParamMode mode() const { return m_mode; }
    const VtFileLine& source() const { return m_source; }
    bool live() const { return m_mode == ParamMode::Live; }
    bool endsRun() const { return m_mode == ParamMode::StartUp; }
    // Start-up: ends the run with the message (does not return). Otherwise pushes it on the
    // default status as an error; always false, for "return check.fail(...)".
    bool fail(const VtStr& message);
    // "Invalid <tag>" and "Invalid value for <tag>".
    bool failInvalid(const VtStr& tag) { return fail("Invalid " + tag); }
    bool failInvalidValue(const VtStr& tag) { return fail("Invalid value for " + tag); }
    // "<path>, line <n>: Invalid floating point value for <tag>." (the source when known): a
    // number that is not finite as a float.
    bool failNotFinite(const VtStr& tag);

private:
    ParamMode m_mode;
    VtFileLine m_source;
};

// Live only: a value that is NaN or infinite fails with "Refused live <tag>: not a finite
// number"; at start-up and in a reload every value passes here.
bool checkLiveFinite(ParamCheck& check, const VtStr& tag, const float* values, int count);

// --- Value readers: true with the value, or false after check.fail ---
// Live, the float readers refuse values that are not finite (checkLiveFinite).

// "%g": a float, else "Invalid <tag>"; a number that is not finite as a float (NaN, an
// infinity, or beyond the float range) gives failNotFinite.
bool parseFloatParam(ParamCheck& check, const VtStr& tag, const VtStr& value, float& out);
// "%d": an int, else "Invalid <tag>".
bool parseIntParam(ParamCheck& check, const VtStr& tag, const VtStr& value, int& out);
// "%d" and at least 0, else "Invalid <tag>" (no number) or "Invalid value for <tag>".
bool parseNonNegativeIntParam(ParamCheck& check, const VtStr& tag, const VtStr& value, int& out);
// "%g%g%g", else "Invalid <tag>"; each number finite as a float, else failNotFinite.
bool parseFloat3Param(ParamCheck& check, const VtStr& tag, const VtStr& value, float out[3]);
bool parsePointParam(ParamCheck& check, const VtStr& tag, const VtStr& value, PointRef out);
// "%d%d%d", else "Invalid <tag>".
bool parseInt3Param(ParamCheck& check, const VtStr& tag, const VtStr& value, int out[3]);
// Three marker or system-variable ids: parseInt3Param, and a negative id gives "Invalid <tag>".
bool parseIdTripleParam(ParamCheck& check, const VtStr& tag, const VtStr& value, int out[3]);
// Three system-variable ids, each 1..kMaxSysVarId: "Invalid <tag>" (unreadable or negative),
// then "Sysvar limit exceeded for parameter <tag>".
bool parseSysVarIdTriple(ParamCheck& check, const VtStr& tag, const VtStr& value, int out[3]);
// True for a system-variable id in 1..kMaxSysVarId, else "Sysvar limit exceeded for
// parameter <tag>".
bool checkSysVarId(ParamCheck& check, const VtStr& tag, int id);

// strtol base 10 without an error: text that is no number gives 0.
int strtolParam(const VtStr& value);

// True for a plain file name: non-empty, only [A-Za-z0-9_.-], no leading '.'.
bool isPlainFileName(const VtStr& value);
