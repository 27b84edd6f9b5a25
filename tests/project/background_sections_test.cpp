/*
 * Checks reading and writing of the background sections of a project: single settings, the
 * project's BACKGROUND_MOVIE and an ADDITIONAL_CAMERA with its subsections. The tests feed section
 * text to the parsers, then compare the fields, the status messages and the text written back.
 * Paths are expanded from a MapEnv, so the variables of the real process play no part.
 * VtDefaultStatus is shared by the tests and statusTexts leaves its messages in place, hence the
 * explicit clear calls.
 */
#include "project/background_sections.h"

#include "math/rotation.h"
#include "system/environment.h"
#include "tests/support/status_messages.h"
#include "tests/system/map_env.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Settings = VhProject::BackgroundSettings;
using Camera = VhProject::AdditionalCamera;

std::string writtenSettings(const Settings& settings)
{
    std::ostringstream out;
    writeBackgroundSettings(out, settings, "  ");
    return out.str();
}

TEST(BackgroundSectionsTest, SettingsParseOrFailWithTheKeysMessage)
{
    struct Case
    {
        const char* name;
        const char* key;
        const char* value;
        const char* written;  // the settings lines after the key; null: the key fails
    };
    // Written text has TIME_SCALING and CYCLE even at their defaults, while the other settings
    // appear when they differ from theirs. A time scaling needs both numbers and the slash. A
    // rotation of 45 is accepted without a message but has no effect, so no ROTATION line follows.
    const Case cases[] = {
        {"time scaling", "TIME_SCALING", "24/25", "  TIME_SCALING: 24/25\n  CYCLE: no\n"},
        {"no numerator", "TIME_SCALING", "/25", nullptr},
        {"no denominator", "TIME_SCALING", "24/", nullptr},
        {"no slash", "TIME_SCALING", "24", nullptr},
        {"rotation 45 is none", "ROTATION", "45", "  TIME_SCALING: 60/30\n  CYCLE: no\n"},
        {"rotation -90", "ROTATION", "-90", "  TIME_SCALING: 60/30\n  ROTATION: -90\n  CYCLE: no\n"},
        {"enabled off", "ENABLED", "off", "  TIME_SCALING: 60/30\n  CYCLE: no\n  ENABLED: no\n"},
        {"cycle maybe", "CYCLE", "maybe", nullptr},
        {"offsets", "X_OFFSET", "-4", "  TIME_SCALING: 60/30\n  X_OFFSET: -4\n  CYCLE: no\n"},
        {"zoom", "ZOOM_FACTOR", "1.5", "  ZOOM_FACTOR: 1.5\n  TIME_SCALING: 60/30\n  CYCLE: no\n"},
        {"frame offset", "FRAME_OFFSET", "2.5", nullptr},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        Settings settings;
        // True means that the key is known, even when its value is bad; a bad value shows up in
        // the status. Callers can therefore tell a foreign key, which returns false, from a faulty
        // setting.
        EXPECT_TRUE(parseBackgroundSetting(settings, c.key, c.value)) << c.name;
        if (c.written == nullptr) {
            EXPECT_EQ(statusTexts(), std::vector<std::string>{std::string("Invalid value for ") + c.key + "."})
                << c.name;
            // A refused value must leave no trace, for example no numerator 24 from "24/".
            EXPECT_TRUE(settings == Settings()) << c.name;
        } else {
            EXPECT_FALSE(VtDefaultStatus.hasMessages()) << c.name;
            EXPECT_EQ(writtenSettings(settings), c.written) << c.name;
        }
    }
    Settings settings;
    EXPECT_FALSE(parseBackgroundSetting(settings, "MOVIE", "x.mov"));
    EXPECT_FALSE(parseBackgroundSetting(settings, "zoom_factor", "2"));  // case counts
    VtDefaultStatus.clear();
}

TEST(BackgroundSectionsTest, ProjectMovieNeedsItsMovieAndWritesTheDefaults)
{
    VtDefaultStatus.clear();
    MapEnv environment{{"FOOTAGE", "/footage/"}};
    Settings movie;
    EXPECT_FALSE(readBackgroundMovie(movie, "ZOOM_FACTOR: 2\n", environment));
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"No MOVIE specified."});
    VtDefaultStatus.clear();

    // Starts from fresh settings, so that nothing of the failed read, such as its zoom factor,
    // reaches the text compared below.
    movie = Settings();
    ASSERT_TRUE(readBackgroundMovie(movie, "MOVIE: $FOOTAGE/plate.mov\n", environment));
    // FOOTAGE ends in a slash and the text after it begins with one, yet the path has a single
    // slash. The camera test covers a variable without the final slash.
    EXPECT_EQ(movie.moviePath, "/footage/plate.mov");
    std::ostringstream out;
    writeBackgroundMovie(out, movie);
    EXPECT_EQ(out.str(), "BACKGROUND_MOVIE {\n"
                         "  MOVIE: /footage/plate.mov\n"
                         "  TIME_SCALING: 60/30\n"
                         "  CYCLE: no\n"
                         "}\n");

    // Reset keeps overscan and film plate.
    movie.overscan = 1.1f;
    movie.filmPlate = false;
    movie.cycle = true;
    movie.reset();
    EXPECT_TRUE(movie.moviePath.isNull());
    EXPECT_FALSE(movie.cycle);
    EXPECT_FALSE(movie.overscan.isNull);
    EXPECT_FALSE(movie.filmPlate);
}

TEST(BackgroundSectionsTest, AdditionalCameraReadsItsSubsectionsAndWritesThemBack)
{
    VtDefaultStatus.clear();
    MapEnv environment{{"CAMS", "/cams"}};
    Camera camera;
    // The movie and image subsections both write to camera.settings, so their order in the text
    // matters: the zoom factor is 2 after the movie and 3 after the images.
    readAdditionalCamera(camera,
                         "FRAME_OFFSET: 3\n"
                         "OSKA_CAM {\n"
                         "  OCAM: $CAMS/side.ocam\n"
                         "  FPS: fast\n"
                         "  BASE_FPS: 30\n"
                         "  POSE_ROT_ORDER: zyx\n"
                         "  INTERP_MODE: cubic\n"
                         "}\n"
                         "BACKGROUND_MOVIE {\n"
                         "  MOVIE: $CAMS/side.mov\n"
                         "  ZOOM_FACTOR: 2\n"
                         "}\n"
                         "BACKGROUND_IMAGES {\n"
                         "  DIR: $CAMS/frames\n"
                         "  TEMPLATE: f.%04d.jpg\n"
                         "  START: 1\n"
                         "  END: 9\n"
                         "  ZOOM_FACTOR: 3\n"
                         "}\n",
                         environment);
    // Only the unknown interpolation mode warns; the bad FPS leaves no message.
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Unknown INTERP_MODE"});
    // Checked before the clear below, which would discard the severity along with the message.
    EXPECT_TRUE(VtDefaultStatus.isWarning());
    VtDefaultStatus.clear();
    EXPECT_EQ(camera.interpolationMode, Camera::InterpSmooth);
    // "fast" is no number, so the rate stays 0 and the written section has no FPS line.
    EXPECT_EQ(camera.fps, 0.0f);
    EXPECT_EQ(camera.baseFps, 30.0f);
    EXPECT_EQ(camera.cameraFile, "/cams/side.ocam");
    EXPECT_EQ(camera.step, 1);  // no STEP given
    EXPECT_FALSE(camera.singleImage);
    EXPECT_EQ(camera.settings.zoomFactor.value, 3.0f);  // the later subsection wins
    ASSERT_FALSE(camera.poseRotationOrder.isNull);
    // Compared without regard to case, because the order is kept as a value and its text comes
    // from VtRotationOrder. The expected output below takes the spelling from there for the same
    // reason.
    EXPECT_EQ(VtRotationOrder(camera.poseRotationOrder.value).compareNoCase("zyx"), 0);

    std::ostringstream out;
    writeAdditionalCamera(out, camera);
    // The text is not a copy of the input. The shared zoom factor 3 appears in both subsections,
    // the unknown mode comes out as smooth, and the step of 1 that was filled in is not written.
    EXPECT_EQ(out.str(), "ADDITIONAL_CAMERA {\n"
                         "  FRAME_OFFSET: 3\n"
                         "  OSKA_CAM {\n"
                         "    OCAM: /cams/side.ocam\n"
                         "    BASE_FPS: 30\n"
                         "    POSE_ROT_ORDER: " + std::string(VtRotationOrder(camera.poseRotationOrder.value).c_str()) + "\n"
                         "    INTERP_MODE: smooth\n"
                         "  }\n"
                         "  BACKGROUND_MOVIE {\n"
                         "    MOVIE: /cams/side.mov\n"
                         "    ZOOM_FACTOR: 3\n"
                         "    TIME_SCALING: 60/30\n"
                         "    CYCLE: no\n"
                         "  }\n"
                         "  BACKGROUND_IMAGES {\n"
                         "    DIR: /cams/frames\n"
                         "    TEMPLATE: f.%04d.jpg\n"
                         "    START: 1\n"
                         "    END: 9\n"
                         "    ZOOM_FACTOR: 3\n"
                         "    TIME_SCALING: 60/30\n"
                         "    CYCLE: no\n"
                         "  }\n"
                         "}\n");
}

}  // namespace
