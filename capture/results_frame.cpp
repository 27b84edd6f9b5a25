/*
 * Holds the numbered points of one frame and converts them to and from a column text form. Point n
 * lives at index n - 1 as an owned pointer, with null for an absent point, so numbers may have
 * gaps. Changes of length go through setPointCount, which frees what it cuts off, or
 * appendEmptyPoint. Reading grows the array as numbers arrive and trims it at the end; any failure
 * leaves the record cleared.
 */
#include "capture/results_frame.h"

#include "system/file_utils.h"
#include "toolkit/check.h"
#include "toolkit/file_line.h"
#include "toolkit/finite_float.h"
#include "toolkit/status.h"

#include <fstream>
#include <iomanip>
#include <limits>
#include <optional>

namespace {

constexpr const char* kFirstLine = " Global Coordinates";
constexpr const char* kFieldLabel = " Results for Field";
constexpr int kFieldLabelWidth = 30;
constexpr const char* kColumnHeader = "   Pt       X         Y         Z";
constexpr std::streamsize kHeaderLineLimit = 80;
// Covers the 18 characters of the field label and two of the blanks that pad it to 30 columns; the
// number extraction skips the other ten.
constexpr std::streamsize kFieldLabelSkip = 20;
constexpr int kInitialPointCount = 50;
constexpr int kGrowthMargin = 10;

}  // namespace

VhResultsFrame::VhResultsFrame(const VhResultsFrame& other) { *this = other; }

VhResultsFrame& VhResultsFrame::operator=(const VhResultsFrame& other)
{
    // Without this test, clear would delete the points about to be copied.
    if (this == &other) return *this;
    clear();
    frameId = other.frameId;
    points.resize(other.points.count(), nullptr);
    for (int i = 0; i < other.points.count(); ++i) {
        if (other.points[i] != nullptr) points[i] = new VtPoint(*other.points[i]);
    }
    return *this;
}

VhResultsFrame::~VhResultsFrame() { clear(); }

void VhResultsFrame::clear()
{
    setPointCount(0);
    frameId = 0;
}

void VhResultsFrame::setPointCount(int count)
{
    // The array holds bare pointers, so the points beyond count must be deleted before resize
    // drops them. When the array grows, this loop does not run.
    for (int i = count; i < points.count(); ++i) delete points[i];
    points.resize(count, nullptr);
}

void VhResultsFrame::setPoint(int n, float x, float y, float z)
{
    MOKAR_CHECK(n >= 1 && n <= points.count());
    delete points[n - 1];
    points[n - 1] = new VtPoint{x, y, z};
}

// Passes the coordinates by value, so p may even be the point that is being replaced and deleted.
void VhResultsFrame::setPoint(int n, const VtPoint& p) { setPoint(n, p.x, p.y, p.z); }

void VhResultsFrame::appendEmptyPoint() { points.append(nullptr); }

bool VhResultsFrame::write(std::ostream& out) const
{
    out << kFirstLine << '\n';
    if (!out) {
        VtErrorf("Error writing header information.");
        return false;
    }
    return writePoints(out);
}

bool VhResultsFrame::writePoints(std::ostream& out) const
{
    out << std::left << std::setw(kFieldLabelWidth) << kFieldLabel;
    if (!out) {
        VtErrorf("Error writing header information.");
        return false;
    }
    out << frameId << '\n' << std::flush;
    if (!out) {
        VtErrorf("Error writing frame id.");
        return false;
    }
    out << kColumnHeader << '\n' << std::flush;
    if (!out) {
        VtErrorf("Error writing header information.");
        return false;
    }
    out << std::right;
    const std::streamsize precision = out.precision();
    for (int i = 0; i < points.count(); ++i) {
        const VtPoint* p = points[i];
        // Absent points give no line, so points 1 and 3 are written with their own numbers. Absent
        // points at the end of the array leave no trace in the file.
        if (p == nullptr) continue;
        const int n = i + 1;
        out << "  " << std::setw(3) << n;
        if (!out) {
            VtErrorf("Error writing point id.");
            return false;
        }
        out << std::fixed << std::setprecision(3) << "  " << p->x << "  " << p->y << "  " << p->z;
        // Restores the precision the stream came with and drops the fixed notation, so output that
        // follows is not held to three decimals.
        out.unsetf(std::ios::floatfield);
        out.precision(precision);
        out << '\n';
        if (!out) {
            VtErrorf("Error writing point %d coordinates.", n);
            return false;
        }
    }
    return true;
}

bool VhResultsFrame::writeFile(const char* path) const
{
    if (!VtFileCheckWritable(path, VtDefaultStatus)) return false;
    std::ofstream out(path);
    if (!out) {
        VtErrorf("Unable to open \"%s\".", path);
        return false;
    }
    return write(out);
}

bool VhResultsFrame::read(std::istream& in, const VtStr& path)
{
    clear();
    in.ignore(kHeaderLineLimit, '\n');
    in.ignore(kFieldLabelSkip);
    if (!in) {
        VtErrorf("Error reading header info.");
        return false;
    }
    int id = 0;
    if (!(in >> id)) {
        VtErrorf("Error reading frame id.");
        return false;
    }
    // The first call drops the rest of the frame id line, the second the column header.
    in.ignore(kHeaderLineLimit, '\n');
    in.ignore(kHeaderLineLimit, '\n');
    if (!in) {
        VtErrorf("Error reading point header.");
        return false;
    }

    setPointCount(kInitialPointCount);
    int last = 0;
    for (;;) {
        int n = 0;
        // A word that is not a number and the end of input both end the list normally; the stream
        // is left in a failed state.
        if (!(in >> n)) break;
        if (n < 1 || n > kMaxPointNumber) {
            VtErrorf("Invalid point id %d.", n);
            clear();
            return false;
        }
        float xyz[3];
        for (float& coordinate : xyz) {
            double value = 0.0;
            if (!(in >> value)) {
                VtErrorf("Error reading coordinates for point %d.", n);
                clear();
                return false;
            }
            const std::optional<float> narrowed = VtFiniteFloat(value);
            if (!narrowed) {
                VtError(VtFileLineMessage(VtFileLine{path, VtStreamLine(in)},
                                          VtStr().appendFormat("Invalid floating point value for point %d.", n)));
                clear();
                return false;
            }
            coordinate = *narrowed;
        }
        // Makes room before setPoint, which requires the entry to exist. The array starts at 50
        // entries, so point 51 grows it to 61, and point 62 would next grow it to 72.
        if (n > points.count()) setPointCount(n + kGrowthMargin);
        // A number that occurs twice keeps its later coordinates, since setPoint deletes the
        // earlier point.
        setPoint(n, xyz[0], xyz[1], xyz[2]);
        last = n;
    }
    // Cuts the spare entries. The length follows the last number read, not the highest: after
    // points 1, 5, 3 it is 3, and point 5 is deleted.
    setPointCount(last);
    // Set only on success, so a failed read leaves the 0 from clear.
    frameId = id;
    return true;
}

bool VhResultsFrame::readFile(const char* path)
{
    std::ifstream in(path);
    if (!in) {
        VtError(VtStr("Unable to open '") + path + "'.");
        clear();
        return false;
    }
    return read(in, VtStr(path));
}
