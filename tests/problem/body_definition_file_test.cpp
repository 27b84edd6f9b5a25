/*
 * Reads body definition text against a problem definition, writes it back, and checks the records,
 * messages and files that result. The problem definition decides which lines follow a body's
 * matrix, so the text built by the helpers has to agree with the body types the fixture sets up.
 * Many texts go through string streams, while includes, self-inclusion and failed writes use files
 * in a temporary directory. Messages collect in the shared VtDefaultStatus, which the fixture
 * clears around each test.
 */
#include "problem/body_definition_file.h"

#include "problem/body_definition_includes.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;

// kFullFile is put together from this string and the next ones at program start, in order of
// definition, so they must stay ahead of it.
const std::string kHeader = "Vyr Model File\nv1.00\n";
const std::string kIdentity =
    "  1.000000    0.000000    0.000000\n"
    "  0.000000    1.000000    0.000000\n"
    "  0.000000    0.000000    1.000000\n"
    "  0.000000    0.000000    0.000000\n";
// Each real marker is followed by one such line per camera; with a camera count of 0 there are
// none.
const std::string kCameraLine = "       1         30      15.0\n";

// Bodies of types 0 (Pelvis), 1 (Forearm), 2 (Spine) and 3 (Hand).
void addTypedBodies(VhPDD& definition)
{
    // The type selects the lines after the matrix: none for 0, a length and a direction for 1 and
    // 3, a direction alone for 2.
    definition.addBody("Pelvis", "ReferenceSystemZero", 1);
    definition.addBody("Forearm", "Pelvis", 2)->type = 1;
    definition.addBody("Spine", "Pelvis", 3)->type = 2;
    definition.addBody("Hand", "Forearm", 4)->type = 3;
}

// A file in the writer's layout: three cameras, a Pelvis turned a quarter about z and
// moved, the type-one lines each body type asks for, every marker kind, one INCLUDE.
const std::string kFullFile =
    kHeader +
    "3    ; # of cameras\n"
    "4    ; # of bodies\n"
    " Pelvis\n"
    "  0.000000    -1.000000    0.000000\n"
    "  1.000000    0.000000    0.000000\n"
    "  0.000000    0.000000    1.000000\n"
    "  10.000000    20.500000    -30.000000\n"
    " Forearm\n" +
    kIdentity +
    "  25.500000\n"
    "  0.000000  1.000000  0.000000\n"
    " Spine\n" +
    kIdentity +
    "  0.000000  0.000000  1.000000\n"
    " Hand\n" +
    kIdentity +
    "  8.000000\n"
    "  1.000000  0.000000  0.000000\n"
    "2    ; # of real points\n"
    "  1   1.5   -2   3.25\n" +
    kCameraLine + kCameraLine + kCameraLine +
    "  2   0.123457   100   0\n" +
    kCameraLine + kCameraLine + kCameraLine +
    "1    ; # of fixed points \n"
    "  3   0   0   7\n"
    "1    ; # of double points\n"
    "  4   1   2   3\n"
    "1    ; # of artificial pairs\n"
    "  5   0.1   0.2   0.3\n"
    "  6   -0.1   -0.2   -0.3\n"
    "INCLUDE {\n"
    "  FILE_NAME: /nonexistent/arm.mdf\n"
    "  BODY_NAME_SUFFIX: _L\n"
    "}\n";

// One body block of the given name with an identity matrix and the extra lines.
std::string body(const std::string& name, const std::string& extra = "") { return " " + name + "\n" + kIdentity + extra; }

// markers(2, 4) gives a count line of 2, then markers 4 and 5 at the origin. It writes no camera
// lines, so real markers made this way need a camera count of 0.
std::string markers(int count, int first)
{
    std::string text = std::to_string(count) + "\n";
    for (int i = 0; i < count; ++i) text += std::to_string(first + i) + " 0 0 0\n";
    return text;
}

// The four counts have a fixed order: real, fixed, double, artificial pairs.
const std::string kNoMarkers = "0\n0\n0\n0\n";

// Tests add bodies of their own to the typed definition, since a body name unknown to it ends the
// read with an error.
class BodyDefinitionFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test_support::fillTestToolkitServices();
        VtDefaultStatus.clear();
        addTypedBodies(definition);
    }
    void TearDown() override { VtDefaultStatus.clear(); }

    std::vector<std::string> read(const std::string& text, VhBD& record, const char* suffix = "")
    {
        std::istringstream in(text);
        readBodyDefinitionStream(record, in, definition, suffix);
        return takeStatusTexts();
    }

    VhPDD definition;
};

// Byte equality is possible because the sample already has the writer's layout and precision, such
// as 0.123457 with six decimals.
TEST_F(BodyDefinitionFileTest, AFileInTheWritersLayoutWritesBackByteForByte)
{
    VhBD record;
    ASSERT_EQ(read(kFullFile, record), std::vector<std::string>{});
    EXPECT_EQ(record.cameraCount, 3);
    ASSERT_EQ(record.bodies.count(), 4);
    const VhBDBody& pelvis = *record.bodies[0];
    // The file shows the rotation by columns: the x axis row of the matrix is (0, 1, 0).
    EXPECT_EQ(pelvis.baseMatrix(0, 0), 0.0f);
    EXPECT_EQ(pelvis.baseMatrix(0, 1), 1.0f);
    // The -1 stands in the first row and second column of the file and lands in row 1, column 0.
    // The fourth file row is the translation and is not transposed, so 20.5 is at (3, 1).
    EXPECT_EQ(pelvis.baseMatrix(1, 0), -1.0f);
    EXPECT_EQ(pelvis.baseMatrix(3, 1), 20.5f);
    EXPECT_EQ(pelvis.baseMatrix(3, 3), 1.0f);
    EXPECT_EQ(record.bodies[1]->typeOneLength, 25.5f);
    // A type 2 body has no length line, so its length is 0 and the line after the matrix is its
    // direction.
    EXPECT_EQ(record.bodies[2]->typeOneLength, 0.0f);
    EXPECT_EQ(record.bodies[2]->direction().z, 1.0f);
    EXPECT_EQ(record.bodies[3]->typeOneLength, 8.0f);
    EXPECT_EQ(record.bodies[3]->typeTwoValue, 1.0f);
    ASSERT_EQ(record.realMarkers.count(), 2);
    EXPECT_EQ(record.realMarkers[1]->number, 2);
    EXPECT_EQ(record.realMarkers[1]->y, 100.0f);
    EXPECT_EQ(record.fixedMarkers[0]->z, 7.0f);
    EXPECT_EQ(record.artificialMarkers.count(), 2);
    ASSERT_EQ(record.includes.count, 1);
    // The list node's data points at a stored VhBDInclude pointer, not at the include itself,
    // hence the double indirection.
    const VhBDInclude* include = *static_cast<VhBDInclude* const*>(record.includes.head->data);
    EXPECT_EQ(include->bodyNameSuffix, "_L");

    std::ostringstream out;
    writeBodyDefinitionStream(record, out, &definition);
    EXPECT_EQ(out.str(), kFullFile);

    VhBD again;
    ASSERT_EQ(read(out.str(), again), std::vector<std::string>{});
    EXPECT_TRUE(again == record);
    // Equality passes over typeTwoValue for this body, but notices a shift of 0.001 in a matrix.
    again.bodies[3]->typeTwoValue = 2.0f;
    EXPECT_TRUE(again == record);
    again.bodies[0]->baseMatrix(3, 0) += 1e-3f;
    EXPECT_FALSE(again == record);
}

TEST_F(BodyDefinitionFileTest, ReportsTheFirstFailingItemAndKeepsWhatTheFailureAllows)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> messages;  // oldest first
        // A failure within the body list keeps the bodies before it: Pelvis stays when Forearm has
        // a zero length. A failure in the marker sections does not, so Pelvis is gone when the
        // fixed position is cut short.
        int bodiesKept;
    };
    const std::string counts = "0\n";
    // Version 1.99 is accepted by an application at 1.00, while 0.99 and 2.00 are refused.
    // Negative counts are reported like unreadable ones, and marker numbers must lie in 1..1700.
    // The section keyword may be in either case, and the message repeats it as the file spells it.
    const Case cases[] = {
        {"version 1.99", "Vyr Model File\nv1.99\n0\n0\n" + kNoMarkers, {}, 0},
        {"version 2.00", "Vyr Model File\nv2.00\n0\n0\n" + kNoMarkers,
         {"Unsupported datafile version 2.00. Application uses version 1.00.", "Not a valid Vyr Model File."}, 0},
        {"version 0.99", "Vyr Model File\nv0.99\n0\n0\n" + kNoMarkers,
         {"Unsupported datafile version 0.99. Application uses version 1.00.", "Not a valid Vyr Model File."}, 0},
        {"other identifier", "Vyr Project File\nv1.00\n",
         {"Invalid datafile header id.", "Not a valid Vyr Model File."}, 0},
        {"zero type-one length", kHeader + "0\n2\n" + body("Pelvis") + body("Forearm", "0\n0 1 0\n") + kNoMarkers,
         {"Body 'Forearm' has a zero type one vector length."}, 1},
        {"body the problem definition lacks", kHeader + "0\n2\n" + body("Pelvis") + body("Tail") + kNoMarkers,
         {"The base matrix for body 'Tail' is given, but there is no such body in the problem definition."}, 1},
        {"short matrix row", kHeader + "0\n1\n Pelvis\n1 0 0\n0 1 0\n0 0 1\n0 0 x\n",
         {"Unable to read transformation row 4 for 'Pelvis'."}, 0},
        {"negative body count", kHeader + "0\n-1\n" + kNoMarkers, {"Unable to read number of bodies."}, 0},
        {"negative real count", kHeader + "0\n0\n-1\n0\n0\n0\n", {"Unable to read number of real points."}, 0},
        {"negative pair count", kHeader + "0\n0\n0\n0\n0\n-1\n", {"Unable to read number of artificial markers."}, 0},
        {"marker number past the run's limit", kHeader + "0\n0\n1\n1701 0 0 0\n0\n0\n0\n",
         {"Marker id 1701 is outside 1..1700.", "Unable to read real marker number."}, 0},
        {"missing fixed position", kHeader + "0\n1\n" + body("Pelvis") + "0\n1\n1 0 0\n",
         {"Unable to read fixed marker position."}, 0},
        {"include without a file name", kHeader + "0\n0\n" + kNoMarkers + "INCLUDE {\n  BODY_NAME_SUFFIX: _R\n}\n",
         {"No FILE_NAME specified.", "Unable to read INCLUDE section."}, 0},
        {"include with another key", kHeader + "0\n0\n" + kNoMarkers + "include {\n  FILE_NAME: a\n  OFFSET: 2\n}\n",
         {"Unexpected key word \"OFFSET\".", "Unable to read include section."}, 0},
        {"top-level key other than INCLUDE", kHeader + "0\n0\n" + kNoMarkers + "BODIES {\n}\n",
         {"Unexpected key word \"BODIES\"."}, 0},
    };
    for (const Case& c : cases) {
        VhBD record;
        EXPECT_EQ(read(c.text, record), c.messages) << c.name;
        EXPECT_EQ(record.bodies.count(), c.bodiesKept) << c.name;
        EXPECT_EQ(record.includes.count, 0) << c.name;
    }
}

TEST_F(BodyDefinitionFileTest, ASuffixFindsTheSuffixedProblemBodyAndKeepsTheFileName)
{
    // Type 1 makes the reader expect a length line, so the 12.5 below shows that the file's Arm
    // was looked up as Arm_L. The record keeps the plain name.
    definition.addBody("Arm_L", "Pelvis", 5)->type = 1;
    VhBD record;
    EXPECT_EQ(read(kHeader + "0\n1\n" + body("Arm", "12.5\n1 0 0\n") + kNoMarkers, record, "_L"),
              std::vector<std::string>{});
    ASSERT_EQ(record.bodies.count(), 1);
    EXPECT_EQ(record.bodies[0]->name, "Arm");
    EXPECT_EQ(record.bodies[0]->typeOneLength, 12.5f);
    // Without the suffix the file's Arm is not a body of the definition.
    EXPECT_EQ(read(kHeader + "0\n1\n" + body("Arm", "12.5\n1 0 0\n") + kNoMarkers, record),
              std::vector<std::string>{
                  "The base matrix for body 'Arm' is given, but there is no such body in the problem definition."});
}

// The closing brace is the last character, so meeting the end of the text there has to count as a
// finished section.
TEST_F(BodyDefinitionFileTest, ALastIncludeWithoutLineFeedIsKept)
{
    VhBD record;
    EXPECT_EQ(read(kHeader + "0\n0\n" + kNoMarkers + "INCLUDE {\n  FILE_NAME: a.mdf\n}", record),
              std::vector<std::string>{});
    ASSERT_EQ(record.includes.count, 1);
    const VhBDInclude* include = *static_cast<VhBDInclude* const*>(record.includes.head->data);
    EXPECT_EQ(include->fileName, "a.mdf");
    // Without a BODY_NAME_SUFFIX line the suffix is an empty string, not a null one.
    EXPECT_FALSE(include->bodyNameSuffix.isNull());
    EXPECT_EQ(include->bodyNameSuffix.length(), 0);
}

// The hook posts its message before asking to stop, so its text precedes the reader's own.
bool alwaysCancel()
{
    VtError("Canceled.");
    return true;
}

TEST_F(BodyDefinitionFileTest, ACancelHookEndsTheReadKeepingTheItemsRead)
{
    definition.addBody("Head", "Pelvis", 6);
    // The hook cancels whenever it is asked, yet four of the five bodies are kept, so it is not
    // consulted before the fourth is read. The repeated Pelvis shows that reading accepts
    // duplicate names.
    const std::string text = kHeader + "0\n5\n" + body("Pelvis") + body("Spine", "0 0 1\n") + body("Pelvis") +
                             body("Pelvis") + body("Head") + kNoMarkers;
    std::istringstream in(text);
    VhBD record;
    readBodyDefinitionStream(record, in, definition, "", alwaysCancel);
    ASSERT_TRUE(VtDefaultStatus.isWarning());
    EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{"Canceled.", "Read aborted."}));
    EXPECT_EQ(record.bodies.count(), 4);
}

TEST_F(BodyDefinitionFileTest, TheBodyCountCheckReportsErrorsWhenStrictAndWarningsOtherwise)
{
    VhBD record;
    // The count check uses this definition: one body against the fixture's four. A record is
    // strict unless told otherwise, and turning that off changes the severity, not the two
    // messages.
    record.problemDefinition = &definition;
    std::istringstream strictIn(kHeader + "0\n1\n" + body("Pelvis") + kNoMarkers);
    record.readStream(strictIn, false);
    const std::vector<std::string> expected = {
        "The number of bodies in this body def (1) does not match the number of bodies in the given problem def (4).",
        "The body def does not match the previously loaded problem def."};
    EXPECT_FALSE(VtDefaultStatus.isWarning());
    EXPECT_EQ(takeStatusTexts(), expected);

    record.strict = false;
    std::istringstream lenientIn(kHeader + "0\n1\n" + body("Pelvis") + kNoMarkers);
    record.readStream(lenientIn, false);
    EXPECT_TRUE(VtDefaultStatus.isWarning());
    EXPECT_EQ(takeStatusTexts(), expected);
}

TEST_F(BodyDefinitionFileTest, IncludedFilesMergeBehindTheMainOneKindByKind)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    definition.addBody("Arm_L", "Pelvis", 5);
    // The include holds real 1-3 and fixed 4-5, the main file real 1-2 and fixed 3. Merged, the
    // real markers become 1-5 and the fixed ones follow as 6-8.
    const std::string arm =
        dir.write("arm.mdf", kHeader + "0\n1\n" + body("Arm") + markers(3, 1) + markers(2, 4) + "0\n0\n");
    const std::string main = dir.write("main.mdf", kHeader + "0\n1\n" + body("Pelvis") + markers(2, 1) +
                                                       markers(1, 3) + "0\n0\nINCLUDE {\n  FILE_NAME: " + arm +
                                                       "\n  BODY_NAME_SUFFIX: _L\n}\n");
    VhBD record;
    record.problemDefinition = &definition;
    // A leftover value, expected to be 0 afterwards: the read replaces the record's contents but
    // keeps its problem definition.
    record.cameraCount = 5;
    record.readFile(main.c_str(), true);
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{});
    ASSERT_EQ(record.bodies.count(), 2);
    // Merging puts the suffix into the name, whereas a plain read with a suffix uses it just for
    // the lookup.
    EXPECT_EQ(record.bodies[1]->name, "Arm_L");
    std::vector<int> real;
    std::vector<int> fixed;
    for (const VhBDMarker* m : record.realMarkers) real.push_back(m->number);
    for (const VhBDMarker* m : record.fixedMarkers) fixed.push_back(m->number);
    EXPECT_EQ(real, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(fixed, (std::vector<int>{6, 7, 8}));
    // A merged include leaves the list; one that could not be merged stays, as with the file that
    // includes itself.
    EXPECT_EQ(record.includes.count, 0);
    EXPECT_EQ(record.problemDefinition, &definition);
    EXPECT_EQ(record.cameraCount, 0);
}

TEST_F(BodyDefinitionFileTest, AFileIncludingItselfIsRefused)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The path is needed before the file is written, because the contents name it.
    const std::string path = dir.file("self.mdf");
    dir.write("self.mdf", kHeader + "0\n0\n" + kNoMarkers + "INCLUDE {\n  FILE_NAME: " + path + "\n}\n");
    VhBD record;
    readBodyDefinitionFile(record, path.c_str(), definition, "", true);
    EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{"Body definition file '" + path + "' includes itself.",
                                                           "Unable to include sub-body def data."}));
    EXPECT_EQ(record.includes.count, 1);
}

TEST_F(BodyDefinitionFileTest, MergingNumbersTheMarkersKindByKind)
{
    VhBD a;
    VhBD b;
    for (int n = 1; n <= 2; ++n) a.addRealMarker({n, 0, 0, 0});
    a.fixedMarkers.append(new VhBDMarker{3, 0, 0, 0});
    for (int n = 1; n <= 3; ++n) b.addRealMarker({n, 0, 0, 0});
    for (int n = 4; n <= 5; ++n) b.fixedMarkers.append(new VhBDMarker{n, 0, 0, 0});
    VhBDBody hand;
    hand.name = "Hand";
    b.addBody(hand);
    VhBD result;
    // Each source has its own suffix. Hand becomes Hand_R in the result, while b keeps the old
    // name.
    mergeBodyDefinitions(result, a, "", b, "_R");
    std::vector<int> numbers;
    for (const VhBDMarker* m : result.realMarkers) numbers.push_back(m->number);
    for (const VhBDMarker* m : result.fixedMarkers) numbers.push_back(m->number);
    // A's fixed 3 becomes 6, B's real 1-3 become 3-5, B's fixed 4-5 become 7-8.
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(result.fixedMarkers[0]->number, 6);
    EXPECT_EQ(result.bodies[0]->name, "Hand_R");
    EXPECT_EQ(b.bodies[0]->name, "Hand");
}

TEST_F(BodyDefinitionFileTest, FilesAreWrittenWholeOrNotAtAll)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write("old.mdf", "old contents\n");
    VhBD record;
    ASSERT_EQ(read(kFullFile, record), std::vector<std::string>{});
    // The limit makes the write fail. Messages are compared inside the callback because just an
    // int comes back from it, with 0 for a match.
    const int seen = test_support::runUnderFileSizeLimit([&] {
        writeBodyDefinition(record, path.c_str(), &definition);
        const std::vector<std::string> expected = {"Couldn't write file \"" + path + "\"."};
        return takeStatusTexts() == expected ? 0 : 1;
    });
    EXPECT_EQ(seen, 0);
    // The failed write must leave the old file intact; the same write without the limit then
    // replaces it in full.
    EXPECT_EQ(test_support::fileText(path), "old contents\n");

    writeBodyDefinition(record, path.c_str(), &definition);
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{});
    EXPECT_EQ(test_support::fileText(path), kFullFile);
    EXPECT_TRUE(checkBodyDefinitionFileHeader(path.c_str()));
    EXPECT_FALSE(checkBodyDefinitionFileHeader(dir.write("bad.mdf", "Vyr Model File\nv3.00\n").c_str()));
    EXPECT_EQ(takeStatusTexts().back(), "Error reading '" + dir.file("bad.mdf") + "'.");
}

}  // namespace
