/*
 * Reads points from the front of a text line. The list parser calls the point parser until no text
 * is left, and both shorten the caller's line as they go.
 */
#include "math/point_parsers.h"

#include "toolkit/token_parsers.h"

bool VtParsePoint(VtStr& line, VtPoint& result, VtStatus& status)
{
    static const char* const kMessages[3] = {"Invalid X component", "Invalid Y component", "Invalid Z component"};
    float xyz[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 3; ++k) {
        if (!VtParseFloat(line, xyz[k], status)) {
            VtDefaultStatus.error(kMessages[k]);
            return false;
        }
    }
    result.x = xyz[0];
    result.y = xyz[1];
    result.z = xyz[2];
    return true;
}

bool VtParsePointList(VtStr& line, VtDoubleLinkedList& list)
{
    // Trimming here and after each point lets the length test see trailing blanks as the end of
    // the line, not as another point.
    line.trimLeading();
    while (line.length() > 0) {
        VtPoint point{};
        if (!VtParsePoint(line, point, VtDefaultStatus)) return false;
        list.append(new VtPoint(point));
        line.trimLeading();
    }
    return true;
}
