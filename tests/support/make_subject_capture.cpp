// Writes the capture of the synthetic humanoid, or of several side by side, into a
// directory: make_subject_capture <directory> [<humanoids>]

#include "tests/support/subject_capture.h"
#include "tests/support/test_services.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const int count = argc == 3 ? std::atoi(argv[2]) : 1;
    if (argc < 2 || argc > 3 || count < 1) {
        std::fprintf(stderr, "Usage: make_subject_capture <directory> [<humanoids>]\n");
        return 1;
    }
    test_support::fillTestSystemServices();
    test_support::fillTestToolkitServices();
    const std::string error = test_support::writeSubjectCapture(
        test_support::subjectCaptureOptions(count), SyntheticSubject::humanoid(count), argv[1]);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
