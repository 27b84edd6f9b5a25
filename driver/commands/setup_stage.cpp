/*
 * Handles the controller's commands before the parameter re-read, so a re-read requested in this
 * frame also runs in it.
 */
#include "driver/commands/setup_stage.h"

#include "driver/run/stage_statistics.h"
#include "driver/startup/startup_paths.h"

void runSetupCommands(ControllerCommands& commands, SetupCommandsRun& run, int frameCounter)
{
    ControllerCommandRun& commandRun = *run.commands;
    commandRun.frameCounter = frameCounter;
    commands.handle(commandRun, *run.commandSeams);

    ControllerSwitches& switches = *commandRun.switches;
    // A skip of 0 or less counts as 1 for the reload frame test.
    const int skip = commandRun.trackingSkip > 0 ? commandRun.trackingSkip : 1;
    if (frameMatchesStep(run.reloadFrame, skip, frameCounter)) {
        if (run.trackerParamPath != nullptr && run.reloadPath != nullptr) *run.trackerParamPath = run.reloadPath;
        switches.reread = true;
        // Taken once: the re-read's backup flush numbers the frames from 0 again.
        run.reloadFrame = -1;
    }
    if (switches.reread) {
        run.reread->rereadRequest = &switches.reread;
        run.reread->problemParamsPath = problemParamsFilePath();  // PROBLEM_NAME may have changed
        rereadParameters(*run.reread, *run.rereadSeams);
        // rereadParameters has already cleared this through rereadRequest; either way one request
        // gives one attempt, even when it fails.
        switches.reread = false;
    }
}
