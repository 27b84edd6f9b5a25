#pragma once

#include "project/project.h"
#include "toolkit/str.h"

#include <optional>
#include <ostream>

class VtAbstractEnv;

// The project's other block entries: POSE, FRAME_RANGE, SCALING_VAR, IMU_MAP, DEVICE,
// BODY_SEARCH_PARAMS and IDENTIFIED_POINT_COLOR_OVERRIDES. Each reader takes the block's
// body; errors go to the default status and a record comes back only when there was none.
// Keys are compared exactly.

// NAME and FRAME (above 0), both required: "Invalid FRAME", "No FRAME specified.",
// "No NAME specified.".
std::optional<VhProject::PoseFrame> readPoseFrame(const VtStr& body);
// START, END (above 0), NAME (quoted), any number of BODY_NAME_SUFFIX (quoted), in order.
std::optional<VhProject::FrameRange> readFrameRange(const VtStr& body);
// DESCRIPTION (quoted) and VALUE, both required.
std::optional<VhProject::ScalingVar> readScalingVar(const VtStr& body);
// IMU_NAME, BODY_NAME, IMU_CALIBRATION (a path), ORIENT_WEIGHT (1 unless given), POS_WEIGHT
// (0 unless given); any other key writes "Unknown tag <key> in IMU_MAP section." to messages.
VhProject::IMUMap readImuMap(const VtStr& body, VtAbstractEnv& environment, std::ostream& messages);
// ADDRESS and PROBLEM_TYPE, one token each, both required.
std::optional<VhProject::Device> readDevice(const VtStr& body);
// BODY_NAME (a valid body name) and SEARCH_PARAMS (a path), both required.
std::optional<VhBodySearchParamsPaths::Entry> readBodySearchParams(const VtStr& body,
                                                                   VtAbstractEnv& environment);
// ROOT (NAME, COLOR), SELECTED_BODY and SELECTED_BODY_DESCENDANTS (COLOR) sections, in
// order. Colours are six hexadecimal digits with or without '#'.
std::optional<VtDArray<VhProject::IdPointColorOverride>> readIdentifiedPointColorOverrides(
    const VtStr& body, std::ostream& messages);

void writePoseFrame(std::ostream& out, const VhProject::PoseFrame& pose);
void writeFrameRange(std::ostream& out, const VhProject::FrameRange& range);
void writeScalingVar(std::ostream& out, const VhProject::ScalingVar& variable);
void writeImuMap(std::ostream& out, const VhProject::IMUMap& map);
void writeDevice(std::ostream& out, const VhProject::Device& device);
void writeBodySearchParams(std::ostream& out, const VhBodySearchParamsPaths::Entry& entry);
// Nothing for an empty list.
void writeIdentifiedPointColorOverrides(std::ostream& out,
                                        const VtDArray<VhProject::IdPointColorOverride>& overrides);
