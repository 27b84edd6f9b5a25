#pragma once

#include "capture/default_status.h"
#include "capture/raw_data.h"
#include "toolkit/str.h"

#include <istream>
#include <ostream>

// The raw data file in its two forms. Binary: the lines "Vyr Raw Data File Binary" and "v1.00",
// a count block, then frames of little-endian integers with coordinates in 1/128-pixel steps.
// Text: the camera count and frame count lines, then per frame its number (and timecode), and
// per camera the glob count and one "pixels x y" line per glob. The first character tells the
// forms apart. Every reader and writer reports on the default status (and the stream state).

// Reads the whole file (decompressed by its extension) into the set; on failure adds
// 'Unable to read raw data file "<path>".' and leaves the set empty. True on success.
bool readRawDataFile(VhRawData& set, const VtStr& path);
// Writes the set in the form of its file type (1 text, 2 binary, other: nothing), compressed
// by the path's extension. 'Unable to open "<path>".' when it cannot be opened. True on success.
bool writeRawDataFile(const VhRawData& set, const VtStr& path);
// Detects the form, sets the file type and reads the whole stream.
void readRawData(VhRawData& set, std::istream& in);
// Reads the whole stream in the given form (1 text, 2 binary).
void readRawDataWithType(VhRawData& set, std::istream& in, int type);
// Writes the set to a stream in the form of its file type.
void writeRawData(const VhRawData& set, std::ostream& out);

// Limits that keep a damaged or hostile file from sizing anything: at most 1000 cameras
// ("Invalid number of cameras.") and frame numbers up to 10,000,000 ("Invalid frame number.").
constexpr int kMaxRawDataCameras = 1000;
constexpr int kMaxRawDataFrameNumber = 10000000;

// The first character of the binary identifying line.
constexpr char kRawDataBinaryMark = 'V';

// --- Steps ---

// The binary identifying and version lines.
void readRawDataHeader(std::istream& in);
void writeRawDataHeader(std::ostream& out);
// The text count lines (camera count, frame count).
bool readRawDataCountsText(std::istream& in, int& cameraCount, int& frameCount);
void writeRawDataCountsText(std::ostream& out, int cameraCount, int frameCount);
// The binary count block (length byte 6, u16 camera count, i32 frame count).
bool readRawDataCountsBinary(std::istream& in, int& cameraCount, int& frameCount);
void writeRawDataCountsBinary(std::ostream& out, int cameraCount, int frameCount);
// Byte offset of the frame count in a binary file (behind the lines and the count block head).
constexpr int kRawDataBinaryFrameCountOffset = 25 + 6 + 1 + 2;

// A frame head: the frame number and the timecode state.
bool readRawDataFrameHeadText(std::istream& in, VhRDFrame& frame);
void writeRawDataFrameHeadText(std::ostream& out, const VhRDFrame& frame);
bool readRawDataFrameHeadBinary(std::istream& in, VhRDFrame& frame);
void writeRawDataFrameHeadBinary(std::ostream& out, const VhRDFrame& frame);

// A frame's cameras: sizes the frame to cameraCount cameras (reusing the cameras it holds) and
// reads each. On failure every camera of the frame is deleted.
bool readRawDataCamerasText(std::istream& in, VhRDFrame& frame, int cameraCount);
bool readRawDataCamerasBinary(std::istream& in, VhRDFrame& frame, int cameraCount);
// Every camera of the frame (a null slot is written as an empty camera); the text form ends
// with the frame's closing line end.
void writeRawDataCamerasText(std::ostream& out, const VhRDFrame& frame);
void writeRawDataCamerasBinary(std::ostream& out, const VhRDFrame& frame);

// One binary coordinate: the integer part of value * 128 + 0.5, clamped to 0..65535.
unsigned short rawDataBinaryCoordinate(float value);
