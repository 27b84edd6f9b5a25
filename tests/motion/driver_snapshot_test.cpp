// The run's system-variable snapshot, written by the driver's own writer, is a motion file.
#include "driver/output/result_files.h"
#include "motion/sys_var_file.h"

#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Ties the driver's writer to the motion reader: what one writes, the other must accept without a
// message. Both sets of services are filled first.
TEST(DriverSnapshotTest, SnapshotReadsBackAsAMotion)
{
    test_support::fillTestSystemServices();
    test_support::fillTestToolkitServices();
    VtDefaultStatus.clear();
    test_support::TempDir dir("snapshot");
    const std::string path = dir.file("snapshot.sv");
    const float values[3] = {1.5f, -2.25f, 7.0f};
    VtDArray<int> outputList;
    // Each entry is an index into values, and -1 stands for no variable and is written as 0. The
    // list 2, -1, 0 therefore gives 7, 0, 1.5, and -2.25 at index 1 does not appear.
    outputList.append(2);
    outputList.append(-1);
    outputList.append(0);
    FrameTimecode timecode;
    timecode.hours = 1;
    timecode.minutes = 2;
    timecode.seconds = 3;
    timecode.frames = 4;
    writeSystemVariableSnapshot(path.c_str(), values, 3, 42, timecode, outputList);

    VaMotion motion;
    readMotionFile(motion, path.c_str(), 0.0f);
    EXPECT_TRUE(takeStatusTexts().empty());
    // Fatal, because frameAt(0) is dereferenced below.
    ASSERT_EQ(motion.frameCount(), 1);
    EXPECT_EQ(motion.sysVarCount(), 3);
    const VaFrame& frame = *motion.frameAt(0);
    EXPECT_EQ(frame.frameId(), 42);
    EXPECT_FLOAT_EQ(frame[0], 7.0f);
    EXPECT_FLOAT_EQ(frame[1], 0.0f);
    EXPECT_FLOAT_EQ(frame[2], 1.5f);
    ASSERT_TRUE(frame.hasMasterTimecode());
    EXPECT_EQ(VtUnpackTimecode(frame.masterTimecode()).frames, 4);
}

} // namespace
