#pragma once

#include <ostream>

// Reporting policies of the glob readers: the readers call them instead of printing, so the
// same reader serves the tracker, the tools and the acquisition hosts, each with its own
// wording and destination. A policy object lives on the stack of the reading call and refers
// to its stream without owning it.

// Told the glob count of every list before its records are read.
class ReadGlobListRTDebugLogInterface
{
public:
    virtual ~ReadGlobListRTDebugLogInterface() = default;
    virtual void readingGlobs(int count) = 0;
};

// Told when a camera sends more globs than a list holds (count > limit).
class ReadGlobListRTErrorLogInterface
{
public:
    virtual ~ReadGlobListRTErrorLogInterface() = default;
    virtual void globLimitExceeded(int count, int limit) = 0;
};

// The frame-level form of the glob-limit report; cameraIndex is 0-based.
class AbstractReadGlobDataFrameErrorLog
{
public:
    virtual ~AbstractReadGlobDataFrameErrorLog() = default;
    virtual void globLimitExceeded(int count, int limit, int cameraIndex) = 0;
};

// Writes the line "Reading <count> globs from camera <cameraIndex>" (0-based, as held).
class ReadGlobListRTDebugLog : public ReadGlobListRTDebugLogInterface
{
public:
    ReadGlobListRTDebugLog(std::ostream& stream, int cameraIndex)
        : stream(stream), cameraIndex(cameraIndex) {}
    void readingGlobs(int count) override;

    std::ostream& stream;
    int cameraIndex;
};

// Writes the glob-limit line itself for one camera of one frame.
class ReadGlobListRTErrorLog2 : public ReadGlobListRTErrorLogInterface
{
public:
    ReadGlobListRTErrorLog2(std::ostream& stream, int cameraIndex, int frameNumber)
        : stream(stream), cameraIndex(cameraIndex), frameNumber(frameNumber) {}
    void globLimitExceeded(int count, int limit) override;

    std::ostream& stream;
    int cameraIndex;
    int frameNumber;
};

// Forwards to a frame log with its camera index.
class ReadGlobListRTErrorLog3 : public ReadGlobListRTErrorLogInterface
{
public:
    ReadGlobListRTErrorLog3(AbstractReadGlobDataFrameErrorLog& frameLog, int cameraIndex)
        : frameLog(frameLog), cameraIndex(cameraIndex) {}
    void globLimitExceeded(int count, int limit) override;

    AbstractReadGlobDataFrameErrorLog& frameLog;
    int cameraIndex;
};

// Writes the glob-limit line for the camera it is told, on one frame.
class ReadGlobDataFrameErrorLog : public AbstractReadGlobDataFrameErrorLog
{
public:
    ReadGlobDataFrameErrorLog(std::ostream& stream, int frameNumber)
        : stream(stream), frameNumber(frameNumber) {}
    void globLimitExceeded(int count, int limit, int cameraIndex) override;

    std::ostream& stream;
    int frameNumber;
};

// --- Steps ---

// The line "Glob limit exceeded (<count>><limit>) in camera <cameraIndex + 1> on frame
// <frameNumber>" and a line end.
void writeGlobLimitMessage(std::ostream& stream, int count, int limit, int cameraIndex,
                           int frameNumber);
