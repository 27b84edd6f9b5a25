#pragma once

#include "driver/commands/controller_commands.h"
#include "driver/commands/parameter_reread.h"

// The controller's commands and the parameter re-read of a frame's Setup stage, in the order
// the run loop runs them. Main thread only.

// The run's records for one Setup stage; nothing is owned.
struct SetupCommandsRun
{
    ControllerCommandRun* commands = nullptr;    // its frameCounter is set here
    ControllerCommandSeams* commandSeams = nullptr;
    ParameterRereadRun* reread = nullptr;        // its rereadRequest is the switches' reread
    ParameterRereadSeams* rereadSeams = nullptr;
    // -reload_rtparams: the frame (-1: none) and the file that becomes the tracker parameter
    // path at that frame.
    int reloadFrame = -1;
    const char* reloadPath = nullptr;
    const char** trackerParamPath = nullptr;
};

// For frame counter k: the controller's commands (ControllerCommands::handle: read when a
// controller is connected, k > 0 and k / trackingSkip even); at the -reload_rtparams frame
// (frameMatchesStep) the tracker parameter path becomes the reload path, a re-read is
// requested and the reload frame becomes -1 (the re-read's flush numbers the frames from 0
// again, which would bring the frame back); a requested re-read ('l' or the reload frame)
// runs rereadParameters with the current problemParamsFilePath and clears the request.
void runSetupCommands(ControllerCommands& commands, SetupCommandsRun& run, int frameCounter);
