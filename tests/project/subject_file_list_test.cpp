/*
 * Checks the text form of a problem specification: a two-line header, known keys with paths, a
 * match identifier and free user values. One group writes a record and compares both the exact
 * text and the record read back. Another feeds faulty texts and expects given messages, and a last
 * one covers the looser spellings that are accepted. Each in-memory read goes through readText,
 * which uses its own status, so messages can't leak from one case into the next.
 */
#include "project/subject_file_list.h"

#include "system/environment.h"
#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kHeader = "Vyr Problem Specification File\nv1.00\n";

// Reads text into a fresh record; the status's texts, newest first.
std::vector<std::string> readText(const std::string& text, VhProblemSpecification& fileList)
{
    // Besides returning the messages, each call checks that the result agrees with the status:
    // true exactly when no message was left.
    std::istringstream in(text);
    VtStatus status;
    const bool ok = fileList.readStream(in, status);
    EXPECT_EQ(ok, !status.hasMessages()) << text;
    return statusTexts(status);
}

TEST(SubjectFileListTest, WrittenAndReadBackEqualButForTimes)
{
    test_support::fillTestToolkitServices();
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    // This file has to exist, since the read below expects a modification time for it; the limits
    // path points to nothing and keeps time 0.
    const std::string probDef = dir.write("walker.pdf", "");
    VhProblemSpecification fileList;
    fileList.model.path = "/models/walker.mdl";
    fileList.probDef.path = probDef.c_str();
    fileList.limits.path = "/p/walker.lmt";
    fileList.searchParameters.path = "/p/walker.sch";
    fileList.setMatchIdentifier(kMatchBodyName);
    fileList.userValues["STAGE"] = "north";
    // A user value that is empty is not written, so it is absent after reading and must be erased
    // from the original before the two can be equal.
    fileList.userValues["EMPTY"] = "";

    const std::string path = dir.file("walker.psp");
    VtStatus status;
    ASSERT_TRUE(writeProblemSpecification(fileList, path.c_str(), status));
    // The order of lines is fixed: known keys first, then the match identifier, then user values.
    EXPECT_EQ(test_support::fileText(path),
              std::string(kHeader) + "MODEL: /models/walker.mdl\nPROBDEF: " + probDef +
                  "\nLIMITS: /p/walker.lmt\nSEARCHPARAMETERS: /p/walker.sch\nMatch: BodyName\n"
                  "STAGE: north\n");

    VhProblemSpecification back;
    ASSERT_TRUE(readProblemSpecification(back, path.c_str(), status)) << statusMessageText(status).c_str();
    EXPECT_NE(back.probDef.modificationTime, 0);  // the file exists
    EXPECT_EQ(back.limits.modificationTime, 0);
    // With EMPTY gone, the modification time is the one difference left. It counts in the
    // comparison, which fails until the time is set to 0.
    fileList.userValues.erase("EMPTY");
    EXPECT_FALSE(back == fileList);
    back.probDef.modificationTime = 0;
    EXPECT_TRUE(back == fileList);
}

TEST(SubjectFileListTest, PathsInsideTheDataDirectoryAreWrittenWithItsVariable)
{
    const VtStr data = VtDataDirectory();
    VhProblemSpecification fileList;
    // The directory is joined without a slash and so must end in one. In the output the variable
    // replaces it and the slash follows the variable's name.
    fileList.model.path = data + "model/walker.mdl";
    std::ostringstream out;
    fileList.writeEntries(out);
    EXPECT_EQ(out.str(), "MODEL: $" + std::string(VtDataDirVariableName().c_str()) + "/model/walker.mdl\n");

    // A record without any path still produces the MODEL line, while the other keys are left out
    // when they have nothing to say.
    VhProblemSpecification empty;
    std::ostringstream blank;
    empty.writeEntries(blank);
    EXPECT_EQ(blank.str(), "MODEL: \n");  // always written
}

TEST(SubjectFileListTest, BadFilesStopWithTheirMessage)
{
    // Header faults give two messages, the general one on top of the specific one; faults in the
    // entries give one. A problem definition and a match identifier need each other, which can be
    // decided only after all entries are read. In the unscaled case the older key UNSCALEDMODELS
    // fills the same place as UNSCALEDBODYDEF, so one of each is already a duplicate. The long
    // first line has 90 characters and fails as unreadable, not as a wrong type.
    const struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> newest;  // newest first
    } cases[] = {
        {"probdef without match", std::string(kHeader) + "PROBDEF: /p/a.pdf\n",
         {"There MUST ba a Match: identifier if there is a problem definition."}},
        {"match without probdef", std::string(kHeader) + "Match: BodyName\n",
         {"There MUST be a problem definition in order for there to be a Match: identifier."}},
        {"two limits", std::string(kHeader) + "LIMITS: /a.lmt\nLIMITS: /b.lmt\nMODEL: /m.mdl\n",
         {"There can only be one LIMITS."}},
        {"unscaled twice", std::string(kHeader) + "UNSCALEDMODELS: /a.bdf\nUNSCALEDBODYDEF: /b.bdf\n",
         {"There can only be one UNSCALEDBODYDEF."}},
        {"match twice", std::string(kHeader) + "PROBDEF: /p/a.pdf\nMatch: BodyID\nMatch: BodyID\n",
         {"Match: identifier found twice."}},
        {"bad match", std::string(kHeader) + "PROBDEF: /p/a.pdf\nMatch: Colour\n",
         {"Invalid identifier after Match: encountered."}},
        {"block", std::string(kHeader) + "EXTRA {\n  a: 1\n}\n", {"Multi-line user values are not supported."}},
        {"version 1.01", "Vyr Problem Specification File\nv1.01\n",
         {"File is not a valid subject file list.",
          "Unsupported datafile version 1.01.  Application supports version 1.00."}},
        {"version 0.99", "Vyr Problem Specification File\nv0.99\n",
         {"File is not a valid subject file list.",
          "Unsupported datafile version 0.99.  Application supports version 1.00."}},
        {"version 2", "Vyr Problem Specification File\nv2.00\n",
         {"File is not a valid subject file list.",
          "Unsupported datafile version 2.00.  Application supports version 1.00."}},
        {"no v", "Vyr Problem Specification File\n1.00\n",
         {"File is not a valid subject file list.", "Version identifier not found."}},
        {"short identifier", "Vyr Problem\nv1.00\n",
         {"File is not a valid subject file list.", "Invalid datafile type."}},
        {"long first line", "Vyr Problem Specification File" + std::string(60, 'x') + "\nv1.00\n",
         {"File is not a valid subject file list.", "Unable to read from file."}},
    };
    for (const Case& c : cases) {
        VhProblemSpecification fileList;
        EXPECT_EQ(readText(c.text, fileList), c.newest) << c.name;
        if (std::string(c.name) == "two limits") {
            // The second LIMITS is refused before it can overwrite the first, so a failed read
            // leaves a partly filled record.
            EXPECT_EQ(fileList.limits.path, "/a.lmt");
            EXPECT_TRUE(fileList.model.path.isNull());  // the parse stopped before it
        }
    }
}

TEST(SubjectFileListTest, KeysMatchOnTheirBeginningAndOlderNamesAreRead)
{
    // The identifier may be followed by more text on a line of 47 characters, v1 may be indented
    // and counts as 1.00, and BodyIDs is accepted because it begins with BodyID. LIMITSX is not
    // taken for LIMITS; it ends up among the user values. A repeated user value is no error,
    // unlike a repeated known key.
    VhProblemSpecification fileList;
    EXPECT_TRUE(readText("Vyr Problem Specification File, written by hand\n  v1\n"
                         "# a comment\n"
                         "UNSCALEDMODELS: /p/old.bdf\n"
                         "LIMITSX: /p/not-limits\n"
                         "PROBDEF: /p/a.pdf\n"
                         "Match: BodyIDs\n"
                         "STAGE: south\n"
                         "STAGE: north\n",
                         fileList).empty());
    EXPECT_EQ(fileList.unscaledBodyDef.path, "/p/old.bdf");
    EXPECT_TRUE(fileList.limits.path.isNull());
    EXPECT_EQ(fileList.userValues.at("LIMITSX"), "/p/not-limits");
    EXPECT_EQ(fileList.userValues.at("STAGE"), "north");  // the last one
    EXPECT_EQ(fileList.matchIdentifier(), kMatchBodyId);

    std::ostringstream out;
    // Writing uses the current names only, so a file read with UNSCALEDMODELS or BodyIDs changes
    // its spelling once it is saved.
    fileList.writeEntries(out);
    EXPECT_NE(out.str().find("UNSCALEDBODYDEF: /p/old.bdf\n"), std::string::npos);
    EXPECT_NE(out.str().find("Match: BodyID\n"), std::string::npos);
}

}  // namespace
