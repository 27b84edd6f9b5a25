/*
 * Takes a colour or a timecode rate off the front of a line, erasing only the characters used, so
 * a separator after the item stays for the next parser.
 */
#include "toolkit/composite_parsers.h"

#include "toolkit/colour.h"
#include "toolkit/timecode.h"

#include <cstring>

bool VtParseColor(VtStr& line, int& color)
{
    line.trimLeading();
    int value = 0;
    int start = 0;
    int end = 0;
    if (!VtParseColorText(value, start, end, line.c_str())) {
        VtDefaultStatus.error("Invalid color value.");
        return false;
    }
    // The line was trimmed, so end is also the item's length: "#ff0000 12" leaves " 12".
    line.erase(0, end);
    color = value;
    return true;
}

bool VtParseTimecodeRate(VtStr& line, int& code, VtStatus& status)
{
    line.trimLeading();
    const int length = static_cast<int>(std::strcspn(line.c_str(), " \t\r\n"));
    if (length == 0) {
        status.error("Unsupported timecode rate.");
        return false;
    }
    const int found = VtTimecodeRateFromName(VtStr(line.c_str(), length));
    // Written before the check, so an unknown name changes code too, while an empty item leaves it
    // alone.
    code = found;
    if (found == kVtTimecodeRateNone) {
        status.error("Unsupported timecode rate.");
        return false;
    }
    line.erase(0, length);
    return true;
}

bool VtParseTimecodeRateDefault(VtStr& line, int& code)
{
    return VtParseTimecodeRate(line, code, VtDefaultStatus);
}
