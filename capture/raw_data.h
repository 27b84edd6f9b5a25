#pragma once

#include "capture/reused_array.h"
#include "toolkit/array.h"
#include "toolkit/timecode.h"

// Raw data: the 2-D globs of every camera for a sequence of frames, each glob with its pixel
// count, and an optional timecode per frame. This file holds the records and the operations on
// an in-memory raw data set; raw_data_file.h holds the two file forms.

// One glob (image pixels).
struct VhRDGlob
{
    int pixelCount = 0;
    float x = 0.0f;
    float y = 0.0f;

    bool operator==(const VhRDGlob& other) const
    {
        return pixelCount == other.pixelCount && x == other.x && y == other.y;
    }
};

// One camera of a frame; cameras are numbered from 1 in file order. Growing the glob array
// fills new globs with zeros; shrinking keeps the storage for the next frame.
struct VhRDCamera
{
    int id = 0;
    VhReusedArray<VhRDGlob> globs;
};

// One frame: number from 1 (0 when new), optional timecode and the cameras it owns (a slot
// may be null).
class VhRDFrame
{
public:
    VhRDFrame() = default;
    // Deep copies: number, timecode when present, and every camera (null slots stay null).
    VhRDFrame(const VhRDFrame& other);
    VhRDFrame& operator=(const VhRDFrame& other);
    // Deletes the cameras.
    ~VhRDFrame();

    // Deletes the cameras past n and fills new slots with null.
    void setCameraCount(int n);
    // The camera at index c, created (id c + 1, no globs) when the slot is null.
    VhRDCamera& cameraAt(int c);
    // Sum of the glob counts of all cameras.
    int globCount() const;

    int frameNumber = 0;
    VtPackedTimecode timecode = 0;
    bool noTimecode = true;
    VtDArray<VhRDCamera*> cameras;
};

// A raw data set: frames indexed by frame number - 1 (owned, null where a number is missing).
class VhRawData
{
public:
    static constexpr int kText = 1;
    static constexpr int kBinary = 2;

    VhRawData() = default;
    // Deep copies of the counts, the type and every frame.
    VhRawData(const VhRawData& other);
    VhRawData& operator=(const VhRawData& other);
    ~VhRawData();

    // Same array length, the same entries missing, and equal frames (camera count, timecode
    // state, timecodes when present, glob counts and globs); ids and numbers are not compared.
    bool operator==(const VhRawData& other) const;
    bool operator!=(const VhRawData& other) const { return !(*this == other); }

    VtDArray<VhRDFrame*> frames;
    int frameCount = 0;  // frames present
    int cameraCount = 0;
    int fileType = kText; // the form in which the set is written
};

// Puts a copy of the frame at its frame number (at least 1), growing the array with nulls.
// An empty set takes the frame's camera count. A number already taken is replaced (the count
// stays); otherwise the frame count grows by one.
void setRawDataFrame(VhRawData& set, const VhRDFrame& frame);
// Appends other's frames behind the set's last frame number L (frame f becomes L + f).
// "Cannot append raw data with differing number of cameras." when both hold frames with
// different camera counts; an empty set becomes a copy of other.
void appendRawData(VhRawData& set, const VhRawData& other);
// Deletes every frame; frame and camera counts become 0.
void deleteRawDataFrames(VhRawData& set);

// The first frame number present; 0 when the set has none.
int firstRawDataFrameNumber(const VhRawData& set);
// The nearest present frame number before n; 0 when none (also for n below 2).
int previousRawDataFrameNumber(const VhRawData& set, int n);
// The nearest present frame number after n; 0 when none.
int nextRawDataFrameNumber(const VhRawData& set, int n);
// Appends n empty cameras (ids continuing) to every frame; the camera count grows by n.
void addRawDataCameras(VhRawData& set, int n);
