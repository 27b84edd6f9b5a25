/*
 * Death tests pin down the text, order and exit status of a run's shutdown. Steps are registered
 * and Terminate is reached inside the child process that the test macro starts, so steps, filled
 * service tables and environment changes end with that child and do not reach the next test. The
 * steps write to the error stream and the patterns are anchored at both ends, so the order of the
 * lines proves the order of execution. Some tests enter the same shutdown through system code or
 * from within a running step.
 */
#include "driver/shell/terminate.h"

#include "acquisition/acquire_hosts.h"
#include "calibration/drift_fixture.h"
#include "calibration/temp_working_dir.h"
#include "driver/run/drift_globals.h"
#include "driver/output/run_outputs.h"
#include "driver/shell/run_releases.h"
#include "driver/shell/service_tables.h"
#include "system/system_services.h"
#include "system/tracker_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Shutdown steps that show on the error stream that, and in which order, they ran.
void firstStep(const char* message, void*)
{
    std::fprintf(stderr, "first %s\n", message ? message : "-");
}

// Prints the pointer given at registration as text, so that argument must be a C string; the
// output then proves it reached the step.
void secondStep(const char* message, void* arg)
{
    std::fprintf(stderr, "second %s %s\n", message ? message : "-", static_cast<const char*>(arg));
}

void terminatingStep(const char*, void*)
{
    Terminate("again");
}

TEST(TerminateDeathTest, PrintsTheMessageRunsTheStepsInOrderAndExitsWithOne)
{
    // The message shows up twice: in the opening line, before any step, and alone after the steps
    // that were added without a phase.
    EXPECT_EXIT(
        {
            addShutdownStep(firstStep);
            addShutdownStep(secondStep, const_cast<char*>("arg"));
            Terminate("boom");
        },
        ::testing::ExitedWithCode(1),
        "^Terminate: message=boom\nfirst boom\nsecond boom arg\nboom\n$");
}

void phaseStep(const char*, void* name)
{
    std::fprintf(stderr, "%s\n", static_cast<const char*>(name));
}

// The resources register their releases as they are opened; the shutdown still releases
// them in its fixed order, and the message follows the message phase.
TEST(TerminateDeathTest, StepsRunPhaseByPhaseWhateverTheOrderTheyWereAddedIn)
{
    // The two pool steps name no phase and land in the default one, where they keep the order they
    // were added in. Loss file, added fourth, still runs first, while controller and motion file,
    // added before it, run after the message.
    EXPECT_EXIT(
        {
            addShutdownStep(phaseStep, const_cast<char*>("motion file"), ShutdownPhase::MotionFile);
            addShutdownStep(phaseStep, const_cast<char*>("controller"), ShutdownPhase::Controller);
            addShutdownStep(phaseStep, const_cast<char*>("pool"));
            addShutdownStep(phaseStep, const_cast<char*>("loss file"), ShutdownPhase::MarkerLossFile);
            addShutdownStep(phaseStep, const_cast<char*>("second pool"));
            Terminate("boom");
        },
        ::testing::ExitedWithCode(1),
        "^Terminate: message=boom\nloss file\npool\nsecond pool\nboom\ncontroller\n"
        "motion file\n$");
}

TEST(TerminateDeathTest, NormalEndPrintsNothingAndExitsWithZero)
{
    // A null message drops both message lines and turns the status to 0; the step still runs and
    // prints a dash for the null.
    EXPECT_EXIT(
        {
            addShutdownStep(firstStep);
            Terminate(nullptr);
        },
        ::testing::ExitedWithCode(0), "^first -\n$");
}

TEST(TerminateDeathTest, SavesTheRunsDriftOutputsBeforeTheOtherSteps)
{
    calibration_test::TempWorkingDir dir;
    ASSERT_TRUE(dir.ok());
    VhCalibrationDrift drift;
    drift.adoptCalibration(drift_fixture::threeCameraSet());
    EXPECT_EXIT(
        {
            driftAnimationPath = dir.file("take.drift_anim.cal").c_str();
            driftFinalCalibrationPath = dir.file("take.drift_final.cal").c_str();
            acquireHostTable.count = 1; // live
            addShutdownStep(firstStep);
            // Registered when the drift record is set up, after the step above.
            static RunOutputs outputs;
            addDriftDataRelease(outputs, drift);
            Terminate("boom");
        },
        ::testing::ExitedWithCode(1),
        "^Terminate: message=boom\nSaved .*/take\\.drift_anim\\.cal\n"
        "Saved .*/take\\.drift_final\\.cal\nSaved drift_data\\.dat\nfirst boom\nboom\n$");
    // The child has exited by now, but its files remain on disk, so the parent can check them.
    for (const char* name : {"take.drift_anim.cal", "take.drift_final.cal", "drift_data.dat"}) {
        EXPECT_TRUE(dir.exists(name)) << name;
    }
    // Terminate reads no drift record of its own: the program's pointer alone saves nothing.
    EXPECT_EXIT(
        {
            currentCalibrationDrift = &drift;
            driftAnimationPath = dir.file("unregistered.cal").c_str();
            acquireHostTable.count = 1;
            Terminate("boom");
        },
        ::testing::ExitedWithCode(1), "^Terminate: message=boom\nboom\n$");
    EXPECT_FALSE(dir.exists("unregistered.cal"));
}

TEST(TerminateDeathTest, SystemCodeEndsThroughTheDriversTerminate)
{
    // The two variables must differ to make mokarDir end the run. The tables are filled first
    // because system code reaches the driver's Terminate through them.
    EXPECT_EXIT(
        {
            fillServiceTables();
            addShutdownStep(firstStep);
            setenv("QUARN_MOKAR_DIR", "/b", 1);
            setenv("VYR_MOKAR_DIR", "/a", 1);
            mokarDir();
        },
        ::testing::ExitedWithCode(1),
        "^Terminate: message=VYR_MOKAR_DIR is set to /a, but QUARN_MOKAR_DIR is set to /b\\.\n"
        "first VYR_MOKAR_DIR is set to /a, but QUARN_MOKAR_DIR is set to /b\\.\n"
        "VYR_MOKAR_DIR is set to /a, but QUARN_MOKAR_DIR is set to /b\\.\n$");
}

TEST(TerminateDeathTest, TerminateDuringTheShutdownEndsAtOnce)
{
    // The outer call alone would exit with 0. The nested call from the first step prints its
    // opening line and exits with 1: firstStep never runs, and "again" is not repeated on a line
    // of its own.
    EXPECT_EXIT(
        {
            addShutdownStep(terminatingStep);
            addShutdownStep(firstStep);
            Terminate(nullptr);
        },
        ::testing::ExitedWithCode(1), "^Terminate: message=again\n$");
}

TEST(TerminateDeathTest, SystemCodeWithoutTheTablesFilledStopsNamingTheEntry)
{
    // Nothing filled in this process: the driver's shutdown is not reached.
    EXPECT_DEATH(
        {
            addShutdownStep(firstStep);
            VtTerminate("plain");
        },
        "^Terminate: message=plain\nMissing system service: terminate\\.\n$");
    // With the tables filled, the same call runs the registered step, and the null message gives
    // status 0.
    EXPECT_EXIT(
        {
            fillServiceTables();
            addShutdownStep(firstStep);
            VtTerminate(nullptr);
        },
        ::testing::ExitedWithCode(0), "^first -\n$");
}

}  // namespace
