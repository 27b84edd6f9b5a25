#pragma once

#include "math/point.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <istream>
#include <ostream>

// Results point file: the 3-D positions of the numbered points of one frame ("field") as
// fixed-column text:
//      Global Coordinates
//      Results for Field            <frame id>
//        Pt       X         Y         Z
//     then "  " + number (3 wide) + "  " x "  " y "  " z per present point, 3 decimals.
// Every message goes to the default status as an error.
class VhResultsFrame
{
public:
    // Highest point number a file may hold (the run's marker limit).
    static constexpr int kMaxPointNumber = 1700;

    VhResultsFrame() = default;
    // Deep copy: every present point is copied into a new one.
    VhResultsFrame(const VhResultsFrame& other);
    // Clears this record first, then copies as above.
    VhResultsFrame& operator=(const VhResultsFrame& other);
    ~VhResultsFrame();

    // Writes " Global Coordinates" and then writePoints; false after the first failure
    // ("Error writing header information." for the first line).
    bool write(std::ostream& out) const;
    // Writes the block without the first line: the field line, the column header and one
    // line per present point. Messages: "Error writing header information.", "Error writing
    // frame id.", "Error writing point id.", "Error writing point <n> coordinates."; writing
    // stops at the first failure, which gives false.
    bool writePoints(std::ostream& out) const;
    // Checks that the path can be written (messages from the check), opens it and writes;
    // "Unable to open \"<path>\"." when it cannot be opened. True when all was written.
    bool writeFile(const char* path) const;

    // Reads the form above, replacing the record. On failure the record is left cleared
    // and false is returned; messages: "Error reading header info.", "Error reading frame
    // id.", "Error reading point header.", "Invalid point id <n>." (below 1 or above
    // kMaxPointNumber), "Error reading coordinates for point <n>.", "<path>, line <l>: Invalid
    // floating point value for point <n>." (a coordinate not finite as a float; path may be
    // null). The point list ends at
    // the first word that is not a number (or the end of input); the array is then exactly
    // as long as the last point number read.
    bool read(std::istream& in, const VtStr& path = VtStr());
    // Opens the file and reads it; "Unable to open '<path>'." when it cannot be opened.
    bool readFile(const char* path);

    // Puts a new point at number n (1-based); the array must already hold n entries. A point
    // already there is deleted.
    void setPoint(int n, float x, float y, float z);
    void setPoint(int n, const VtPoint& p);
    // Appends an absent point.
    void appendEmptyPoint();
    // Deletes every point, empties the array, frame id 0.
    void clear();

    int frameId = 0;  // the number written after " Results for Field"
    // Point n (1-based) at index n - 1; null = absent. The record owns the points.
    VtDArray<VtPoint*> points;

private:
    // Cuts the array to count entries (deleting the points beyond) or extends it with absent
    // ones.
    void setPointCount(int count);
};
