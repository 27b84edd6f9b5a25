#pragma once

#include "motion/motion.h"
#include "toolkit/str.h"

#include <istream>

// The system-variable prediction file: a first line beginning with "Vyr System Variable
// Prediction File", "v" and a version whose whole-number part is 1, then one frame in the
// text record form whose values are read until the value lines end. Read only; messages go
// to VtDefaultStatus and every failure leaves the motion without frames.

// Reads the file (through its decompressor when it has a compression extension).
void readPredictionFile(VaMotion& motion, const VtStr& fileName);
// The header, then the frame: the motion holds that one frame and its count of values.
void readPredictionStream(VaMotion& motion, std::istream& in);
// True with the version (may be null) when the two header lines are valid.
bool checkPredictionFileHeader(std::istream& in, float* version);
bool checkPredictionFile(const VtStr& fileName);
