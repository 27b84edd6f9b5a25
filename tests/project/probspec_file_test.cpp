/*
 * Exercises a small text format: a type line, a version line, then lines that name a model, a
 * problem definition and other files, along with free user values. Good records are written to a
 * file or stream and compared, while bad texts go through readStream and must raise exactly the
 * listed messages. A problem definition and a Match line are valid only together. File
 * modification times take part in equality, so a record read from disk can differ from the one
 * written even when every path agrees.
 */
#include "project/probspec_file.h"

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
std::vector<std::string> readText(const std::string& text, VhProblemSpecification& spec)
{
    std::istringstream in(text);
    VtStatus status;
    const bool ok = spec.readStream(in, status);
    // Success and an empty status must go together, so even a lone warning on a successful read
    // would fail here.
    EXPECT_EQ(ok, !status.hasMessages()) << text;
    return statusTexts(status);
}

TEST(ProblemSpecificationTest, WrittenAndReadBackEqualButForTimes)
{
    test_support::fillTestToolkitServices();
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    // This is the only named file that the test creates, so it is the one whose time must be
    // nonzero after reading.
    const std::string probDef = dir.write("walker.pdf", "");
    VhProblemSpecification spec;
    spec.model.path = "/models/walker.mdl";
    spec.probDef.path = probDef.c_str();
    spec.limits.path = "/p/walker.lmt";
    spec.searchParameters.path = "/p/walker.sch";
    spec.setMatchIdentifier(kMatchBodyName);
    spec.userValues["STAGE"] = "north";
    spec.userValues["EMPTY"] = "";

    const std::string path = dir.file("walker.psp");
    VtStatus status;
    ASSERT_TRUE(writeProblemSpecification(spec, path.c_str(), status));
    // The empty user value and the unset unscaled body definition get no line. User values follow
    // the fixed keys.
    EXPECT_EQ(test_support::fileText(path),
              std::string(kHeader) + "MODEL: /models/walker.mdl\nPROBDEF: " + probDef +
                  "\nLIMITS: /p/walker.lmt\nSEARCHPARAMETERS: /p/walker.sch\nMatch: BodyName\n"
                  "STAGE: north\n");

    VhProblemSpecification back;
    ASSERT_TRUE(readProblemSpecification(back, path.c_str(), status)) << statusMessageText(status).c_str();
    EXPECT_NE(back.probDef.modificationTime, 0);  // the file exists
    EXPECT_EQ(back.limits.modificationTime, 0);
    // EMPTY was never written, so the record read back lacks it. Removing it here leaves the file
    // time as the only difference, which the next check needs in order to prove that times count.
    spec.userValues.erase("EMPTY");
    EXPECT_FALSE(back == spec);
    back.probDef.modificationTime = 0;
    EXPECT_TRUE(back == spec);
}

TEST(ProblemSpecificationTest, PathsInsideTheDataDirectoryAreWrittenWithItsVariable)
{
    const VtStr data = VtDataDirectory();
    VhProblemSpecification spec;
    // Relies on the data directory ending in a separator, since the rest is appended directly.
    spec.model.path = data + "model/walker.mdl";
    std::ostringstream out;
    // Writes the entries alone, without the type and version lines.
    spec.writeEntries(out);
    EXPECT_EQ(out.str(), "MODEL: $" + std::string(VtDataDirVariableName().c_str()) + "/model/walker.mdl\n");

    VhProblemSpecification empty;
    std::ostringstream blank;
    empty.writeEntries(blank);
    // Unset paths other than the model's produce no line.
    EXPECT_EQ(blank.str(), "MODEL: \n");  // always written
}

TEST(ProblemSpecificationTest, BadFilesStopWithTheirMessage)
{
    // The whole message list is compared, so each case must name every message. Header faults give
    // two, the general one newest. Only version 1.00 is accepted: both 0.99 and 1.01 are refused.
    // UNSCALEDMODELS and UNSCALEDBODYDEF are two names for one entry, so using both counts as a
    // duplicate, reported under the newer name.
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
         {"File is not a valid problem specification file.",
          "Unsupported datafile version 1.01.  Application supports version 1.00."}},
        {"version 0.99", "Vyr Problem Specification File\nv0.99\n",
         {"File is not a valid problem specification file.",
          "Unsupported datafile version 0.99.  Application supports version 1.00."}},
        {"version 2", "Vyr Problem Specification File\nv2.00\n",
         {"File is not a valid problem specification file.",
          "Unsupported datafile version 2.00.  Application supports version 1.00."}},
        {"no v", "Vyr Problem Specification File\n1.00\n",
         {"File is not a valid problem specification file.", "Version identifier not found."}},
        {"short identifier", "Vyr Problem\nv1.00\n",
         {"File is not a valid problem specification file.", "Invalid datafile type."}},
        {"long first line", "Vyr Problem Specification File" + std::string(60, 'x') + "\nv1.00\n",
         {"File is not a valid problem specification file.", "Unable to read from file."}},
    };
    for (const Case& c : cases) {
        VhProblemSpecification spec;
        EXPECT_EQ(readText(c.text, spec), c.newest) << c.name;
        // A failed read keeps what it had parsed up to the error: the first LIMITS stays, and the
        // MODEL line after the second one is never reached. The record of a failed read is
        // therefore not blank.
        if (std::string(c.name) == "two limits") {
            EXPECT_EQ(spec.limits.path, "/a.lmt");
            EXPECT_TRUE(spec.model.path.isNull());  // the parse stopped before it
        }
    }
}

TEST(ProblemSpecificationTest, KeysMatchOnTheirBeginningAndOlderNamesAreRead)
{
    VhProblemSpecification spec;
    // Text after the type name is accepted here, as are blanks before the version, and v1 counts
    // as 1.00. The 90-character type line in the cases above is refused, so there is a limit on
    // its length.
    EXPECT_TRUE(readText("Vyr Problem Specification File, written by hand\n  v1\n"
                         "# a comment\n"
                         "UNSCALEDMODELS: /p/old.bdf\n"
                         "LIMITSX: /p/not-limits\n"
                         "PROBDEF: /p/a.pdf\n"
                         "Match: BodyIDs\n"
                         "STAGE: south\n"
                         "STAGE: north\n",
                         spec).empty());
    EXPECT_EQ(spec.unscaledBodyDef.path, "/p/old.bdf");
    // LIMITSX is not taken for LIMITS. A key that is not known becomes a user value under its full
    // name.
    EXPECT_TRUE(spec.limits.path.isNull());
    EXPECT_EQ(spec.userValues.at("LIMITSX"), "/p/not-limits");
    EXPECT_EQ(spec.userValues.at("STAGE"), "north");  // the last one
    // BodyIDs passes because only the beginning of the word is compared; it is written back below
    // as BodyID.
    EXPECT_EQ(spec.matchIdentifier(), kMatchBodyId);

    std::ostringstream out;
    spec.writeEntries(out);
    // An older name is accepted on reading, but the entry is written under the current one.
    EXPECT_NE(out.str().find("UNSCALEDBODYDEF: /p/old.bdf\n"), std::string::npos);
    EXPECT_NE(out.str().find("Match: BodyID\n"), std::string::npos);
}

}  // namespace
