// rawconv [-old] <input rawdata file> <output glob data file>: converts a raw data file into a
// glob data file (with -old, the header holds the camera count only).

#include "tools/rawconv/raw_conversion.h"

#include "system/system_services.h"
#include "toolkit/status.h"
#include "toolkit/toolkit_services.h"

#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    // The file checks of the compressed streams.
    VtSetToolkitServices(VtSystemToolkitServices());
    const bool oldHeader = argc > 1 && std::strcmp(argv[1], "-old") == 0;
    const int first = oldHeader ? 2 : 1;
    if (argc - first != 2) {
        std::cerr << "Usage: rawconv [-old] <input rawdata file> <output glob data file>\n";
        return 1;
    }
    const RawConversionEnd end = convertRawToGlobData(argv[first], argv[first + 1], !oldHeader, std::cerr);
    if (end == RawConversionEnd::CannotCreateOutput) return 1;
    if (VtDefaultStatus.hasMessages()) {
        const bool failed = !VtDefaultStatus.isWarning();
        VtStatusPrint(std::cerr, VtDefaultStatus) << "\n";
        VtDefaultStatus.clear();
        return failed ? 1 : 0;
    }
    return 0;
}
