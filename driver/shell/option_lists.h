#pragma once

#include "toolkit/array.h"

#include <cstdio>
#include <vector>

// The list arguments of the command line: frame lists (-reref, -reinit), marker id lists
// (-active, -inactive), frame id lists (-motion_est) and camera lists (-ignorecams,
// -active_cameras). Lists are comma-separated decimal numbers without blanks.

constexpr int kMaxMarkerIds = 1700;
constexpr int kMaxCameraNumber = 1000;

// A frame list as parsed: 0-based frame indices in ascending order, and the run loop's
// cursor into them.
struct FrameList
{
    std::vector<int> frameIndices;
    int cursor = 0;
};

// Parses text (frame numbers, each at least 3, strictly ascending) into list, replacing its
// frames and resetting its cursor. A syntax error calls frameListSyntaxError, which ends the
// process.
void parseFrameList(const char* optionName, FrameList& list, const char* text);
// "Reref frames: " and every re-reference frame number followed by a blank, a line end,
// the same for "Reinit frames: ", to out.
void printFrameLists(std::FILE* out, const FrameList& reref, const FrameList& reinit);
// "Invalid frame list syntax for -<option> option - <message>" and a line end to the standard
// error stream; exit status 1.
[[noreturn]] void frameListSyntaxError(const char* optionName, const char* message);

// Receiver of a number list: errors first, then one call per number.
class IntListHandler
{
public:
    virtual ~IntListHandler() = default;
    virtual void error(const char* text) = 0;
    // False stops the parse (it then fails).
    virtual bool add(int number) = 0;
};

// Reads digits, "," between numbers; "expecting digit" / "expecting ','" to the handler's
// error. False on any error or when the handler refuses a number. Numbers above the int
// range are handed on as INT_MAX.
bool parseIntList(const char* text, IntListHandler& handler);

// "Invalid marker id list syntax for -<option> option - <text>" and a line end to stream.
void markerListSyntaxError(const char* optionName, std::FILE* stream, const char* text);

// Marker ids 1..1700 into flags (index = id - 1); errors go to stream through
// markerListSyntaxError.
class MarkerListHandler : public IntListHandler
{
public:
    MarkerListHandler(const char* optionName, std::FILE* stream, int* flags)
        : m_optionName(optionName), m_stream(stream), m_flags(flags) {}
    void error(const char* text) override;
    // "invalid marker id" outside 1..1700, "marker id specified twice" for a set flag.
    bool add(int id) override;

private:
    const char* m_optionName;
    std::FILE* m_stream;
    int* m_flags;
};
// True at once for an empty text; else parseIntList with a MarkerListHandler.
bool parseMarkerList(const char* optionName, const char* text, int* flags, std::FILE* stream);

// Frame ids (each at least 1, else "Invalid frame id"); on any error, "Invalid value for
// <option>" and an empty result. Errors go to stream, each with a line end.
VtDArray<int> parseFrameIds(const char* optionText, const char* text, std::FILE* stream);

// Reports a camera list error; the program's callback (cameraListSyntaxError) ends it.
using CameraListErrorFn = void (*)(const char* optionName, const char* message);
// "Invalid camera list syntax for -<option> option - <message>" and a line end to the
// standard error stream; exit status 1.
[[noreturn]] void cameraListSyntaxError(const char* optionName, const char* message);
// Camera numbers 1..1000 and ranges c-e into flags (index = camera number - 1), growing the
// array as needed. Errors: "invalid camera", "camera specified twice", "invalid range",
// "expecting digit", "expecting ','". False after an error when the callback returns.
bool parseCameraList(const char* optionName, const char* text, VtDArray<int>& flags,
                     CameraListErrorFn error);
// True when no flag is set for a camera number above cameraCount.
bool cameraFlagsWithin(const VtDArray<int>& flags, int cameraCount);
