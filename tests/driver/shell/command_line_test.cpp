/*
 * Feeds argument lists to the option parser and checks the settings, the messages and the way the
 * pass ends. Most refused options end the process, so they run as death tests in a child; a
 * refused motion estimate returns a value instead. The settings keep pointers into the argument
 * texts, so the argument object must live as long as the settings are read. The last test covers
 * the forms that are handled apart from the option pass.
 */
#include "driver/shell/command_line.h"

#include "driver/shell/release_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An argument vector that owns its texts; argv[0] is the program name.
class Arguments
{
public:
    Arguments(std::initializer_list<const char*> arguments) {
        m_texts.push_back("mokar");
        for (const char* a : arguments) m_texts.push_back(a);
        point();
    }
    // Pointers are rebuilt rather than copied, since the source's would point into the source's
    // own strings.
    Arguments(const Arguments& other) : m_texts(other.m_texts) { point(); }
    // point() only appends, so assigning to a filled object would leave the old pointers in front.
    Arguments& operator=(const Arguments&) = delete;
    int argc() const { return static_cast<int>(m_texts.size()); }
    char** argv() { return m_pointers.data(); }

private:
    // Call it once, after all texts are in: a growing m_texts may move its strings and leave the
    // pointers dangling.
    void point() {
        for (std::string& t : m_texts) m_pointers.push_back(t.data());
        // As in a real argv, a null pointer follows the last argument and is not counted by
        // argc().
        m_pointers.push_back(nullptr);
    }

    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;
};

// The settings point into the argument texts, as they point into argv in the program, so the
// caller keeps the arguments for as long as it reads the settings.
OptionPassEnd parse(MokarSettings& settings, Arguments& arguments)
{
    return parseOptions(settings, arguments.argc(), arguments.argv());
}

struct RefusedCase {
    const char* name;
    Arguments arguments;
    std::string message;  // the whole error stream, as a regular expression
    // The expected exit status; some refusals end with 0 and not 1, so it is given per case.
    int status;
};

TEST(CommandLineDeathTest, RefusedOptionsPrintTheirMessageAndEnd)
{
    const std::string reref = "^Invalid frame list syntax for -reref option - ";
    const std::string cameras = "^Invalid camera list syntax for -ignorecams option - ";
    const std::string markers = "^Invalid marker id list syntax for -inactive option - ";
    // A leading ^ and a closing $ pin the whole stream, so an extra line before or after the
    // message fails the case. The timecode case has no $ and checks only the beginning.
    const RefusedCase cases[] = {
        {"frame below 3", {"-reref", "2"}, reref + "invalid frame\n$", 1},
        {"descending frames", {"-reref", "5,4"}, reref + "frames must be in ascending order\n$", 1},
        {"trailing comma", {"-reref", "5,"}, reref + "expecting digit\n$", 1},
        {"no separator", {"-reinit", "5;7"},
         "^Invalid frame list syntax for -reinit option - expecting ','\n$", 1},
        {"reversed range", {"-ignorecams", "3-1"}, cameras + "invalid range\n$", 1},
        {"camera 0", {"-ignorecams", "0"}, cameras + "invalid camera\n$", 1},
        {"camera 1001", {"-ignorecams", "1001"}, cameras + "invalid camera\n$", 1},
        {"range past 1000", {"-ignorecams", "5-2000"}, cameras + "invalid camera\n$", 1},
        {"camera twice", {"-ignorecams", "2,2"}, cameras + "camera specified twice\n$", 1},
        {"range without end", {"-ignorecams", "2-"}, cameras + "expecting digit\n$", 1},
        {"tskip 120", {"-tskip", "120"}, "^Invalid value for -tskip\n$", 1},
        {"tskip -1", {"-tskip", "-1"}, "^Invalid value for -tskip\n$", 1},
        {"port text", {"-port", "abc"}, "^Invalid value for -port\n$", 1},
        {"port 65536", {"-port", "65536"}, "^Invalid value for -port\n$", 1},
        {"skip with junk", {"-i", "9x"}, "^Invalid value for -i\n$", 1},
        {"start 0", {"-start", "0"}, "^Invalid value for -start\n$", 1},
        {"negative delay", {"-delay", "-5"}, "^Invalid value for -delay\n$", 1},
        {"reload frame", {"-reload_rtparams", "p.dat", "x"},
         "^Invalid value for -reload_rtparams\n$", 1},
        {"infinite floor", {"-floor_y", "inf"}, "^Invalid value for -floor_y\n$", 1},
        {"start id 0", {"-start_id", "0"}, "^Invalid start id\n$", 1},
        {"negative frame skip", {"-frame_skip", "-1"}, "^Invalid -frame_skip\n$", 1},
        {"negative prediction weight", {"-pred_weight", "-0.5"},
         "^Invalid prediction weight\n$", 1},
        {"negative glw", {"-glw", "-1"}, "^Invalid prediction weight\n$", 1},
        {"rpef above 1", {"-rpef", "1.5"}, "^Invalid -rpef\n$", 1},
        {"assignment accuracy 0", {"-assignment_accuracy", "0"},
         "^Invalid value for -assignment_accuracy\n$", 1},
        {"marker twice", {"-inactive", "3", "-inactive", "3"},
         markers + "marker id specified twice\n$", 0},
        {"active leaves others inactive", {"-active", "1", "-inactive", "2"},
         markers + "marker id specified twice\n$", 0},
        {"marker 1701", {"-inactive", "1701"}, markers + "invalid marker id\n$", 0},
        {"missing value", {"-reference"}, "^Option -reference requires a parameter\\.\n$", 0},
        {"help among others", {"-h", "x"}, "^Only one input file can be specified\n$", 1},
        {"two globs files", {"a.dat", "b.dat"}, "^Only one input file can be specified\n$", 1},
        {"bad timecode", {"-timecode", "10:61:00:00"},
         "^Terminate: message=\n\nERROR: Invalid value \\(61\\) for minute", 1},
    };
    for (const RefusedCase& c : cases) {
        // argv() is not const and the table is, so each case works on a copy with pointers of its
        // own.
        Arguments arguments = c.arguments;
        // The parser exits in a child process, which lets the loop go on to the next case.
        EXPECT_EXIT(
            {
                MokarSettings settings;
                parseOptions(settings, arguments.argc(), arguments.argv());
            },
            ::testing::ExitedWithCode(c.status), c.message)
            << c.name;
    }
}

TEST(CommandLineTest, MotionEstimateWithoutValidIdsEndsThePass)
{
    MokarSettings settings;
    Arguments refused{"-motion_est", "f", "0", "-n"};
    ::testing::internal::CaptureStderr();
    // Unlike the refusals above, this one comes back to the caller, with both messages already
    // printed.
    EXPECT_EQ(parse(settings, refused), OptionPassEnd::MotionEstimateError);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Invalid frame id\nInvalid value for -motion_est\n");
    // The -n stands after the refused value and must not have been acted on.
    EXPECT_EQ(settings.noTracking, 0);

    MokarSettings good;
    Arguments accepted{"-motion_est", "f", "4,9"};
    EXPECT_EQ(parse(good, accepted), OptionPassEnd::Parsed);
    ASSERT_EQ(good.motionEstimateFrameIds.count(), 2);
    // These ids are kept as given: 9 stays 9, whereas the frame lists of -reref and -reinit are
    // stored one lower.
    EXPECT_EQ(good.motionEstimateFrameIds[1], 9);
}

TEST(CommandLineTest, OptionsFillTheSettings)
{
    MokarSettings settings;
    Arguments arguments{"-b", "-r", "-port", "4300", "-lumosocket", "-slowsend",
                        "-error_tolerance", "2", "-tskip", "119", "-reref", "5",
                        "-reref", "7", "-reinit", "3,10", "-ignorecams", "1,3-4",
                        "-active_cameras", "2", "-rpef", "0.5", "-timecode",
                        "10:20:30:12", "-reload_rtparams", "p.dat", "0", "globs.dat"};
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(parse(settings, arguments), OptionPassEnd::Parsed);
    // Each frame list prints both lists.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Reref frames: 5 \nReinit frames: \n"
              "Reref frames: 7 \nReinit frames: \n"
              "Reref frames: 7 \nReinit frames: 3 10 \n");
    // No file names follow -b and -r, so these are the names filled in by the parser.
    EXPECT_STREQ(settings.backupGlobDataFile, "glob_data.dat");
    EXPECT_STREQ(settings.backupStreamFile, "stream_data.dat");
    EXPECT_EQ(settings.controllerMode, 1);
    EXPECT_EQ(settings.controllerPort, 4300);
    EXPECT_TRUE(settings.resultsOnControllerSocket);
    EXPECT_EQ(settings.compactGlobs, 0);
    // The tolerance is squared on the way in: 2 becomes 4.
    EXPECT_FLOAT_EQ(settings.errorToleranceSquared, 4.0f);
    // Stored as one more than given, so 119 becomes 120. It is also the largest value accepted, as
    // 120 is refused above.
    EXPECT_EQ(settings.trackingSkip, 120);
    // The second -reref replaces the first instead of adding to it, and frame 7 is stored as index
    // 6.
    EXPECT_EQ(settings.rerefFrames.frameIndices, std::vector<int>{6});
    EXPECT_EQ(settings.reinitFrames.frameIndices, (std::vector<int>{2, 9}));
    // The list 1,3-4 gives one flag per camera up to the highest one named: 1, 0, 1, 1.
    ASSERT_EQ(settings.ignoredCameras.count(), 4);
    EXPECT_EQ(settings.ignoredCameras[1], 0);
    EXPECT_EQ(settings.ignoredCameras[3], 1);
    // Camera 4 is flagged, so the flags fit a rig of four cameras but not one of three.
    EXPECT_TRUE(cameraFlagsWithin(settings.ignoredCameras, 4));
    EXPECT_FALSE(cameraFlagsWithin(settings.ignoredCameras, 3));
    ASSERT_FALSE(settings.activeCameras.isNull);
    EXPECT_EQ(settings.activeCameras.value.count(), 2);
    EXPECT_TRUE(settings.patternToleranceGiven);
    EXPECT_FLOAT_EQ(settings.patternTolerance, 0.5f);
    EXPECT_EQ(settings.frameTimecode.hours, 10);
    EXPECT_EQ(settings.frameTimecode.frames, 12);
    EXPECT_EQ(settings.paramReloadFrame, 0);
    EXPECT_STREQ(settings.globsFile, "globs.dat");
}

TEST(CommandLineTest, LaterOptionsAndListsWin)
{
    MokarSettings start, skip;
    Arguments startArguments{"-start", "10"}, skipArguments{"-i", "9"};
    parse(start, startArguments);
    parse(skip, skipArguments);
    // -start names the first frame and -i the number to skip, so -start 10 and -i 9 both skip 9
    // frames.
    EXPECT_EQ(start.framesToSkip, 9);
    EXPECT_EQ(skip.framesToSkip, 9);

    MokarSettings defaults;
    Arguments defaultsArguments{"-tskip", "0"};
    parse(defaults, defaultsArguments);
    // A skip of 0 is stored as 1, by the same rule that turns 119 into 120.
    EXPECT_EQ(defaults.trackingSkip, 1);
    EXPECT_EQ(defaults.frameTimecode.hours, -1);
    EXPECT_STREQ(defaults.driftDataFile, "drift_data.dat");
    EXPECT_TRUE(defaults.activeCameras.isNull);
}

TEST(CommandLineTest, ActiveListsDecideEveryMarker)
{
    MokarSettings none;
    Arguments noneArguments{"-active", ""};
    parse(none, noneArguments);
    int inactive = 0;
    for (int flag : none.inactiveMarkers) inactive += flag;
    // No id is listed as active, so every flag is 1 and the sum is the number of markers. It
    // matches the limit above, where id 1701 is refused.
    EXPECT_EQ(inactive, 1700);

    MokarSettings some;
    // The flags are indexed by id minus one: ids 2 and 3 clear entries 1 and 2, while ids 1 and 5
    // remain inactive. The reverse order of the two options can be refused, as the cases above
    // show.
    Arguments someArguments{"-inactive", "5", "-active", "2,3"};
    parse(some, someArguments);
    EXPECT_EQ(some.inactiveMarkers[0], 1);
    EXPECT_EQ(some.inactiveMarkers[1], 0);
    EXPECT_EQ(some.inactiveMarkers[2], 0);
    EXPECT_EQ(some.inactiveMarkers[4], 1);  // overwritten by -active, still inactive
}

TEST(CommandLineDeathTest, SpecialFormsPrintAndEndWithZero)
{
    Arguments help({"-?"});
    // The usage text goes to the error stream, which is what the pattern is matched against. Its
    // brackets are escaped because they are special in a regular expression.
    EXPECT_EXIT(handleSpecialForms(help.argc(), help.argv()), ::testing::ExitedWithCode(0),
                "^\nUsage: mokar \\[<options>\\] \\[<globs file>\\]\n");
    // Called outside a death test on purpose: if it exited, the whole test program would end here.
    Arguments two({"-v", "x"});
    handleSpecialForms(two.argc(), two.argv());  // not a special form: returns
    // A search from the end limited to position 0 succeeds only if the text starts with the given
    // string.
    EXPECT_EQ(std::string(changeLogText()).rfind("2026-08-06 0.54.1\n           The ", 0), 0u);
}

}  // namespace
