// Writes the capture of the synthetic humanoid into the directory given as the only
// argument: make_subject_capture <directory>

#include "tests/support/subject_capture.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make_subject_capture <directory>\n");
        return 1;
    }
    const std::string error = test_support::writeSubjectCapture(
        test_support::subjectCaptureOptions(), SyntheticSubject::humanoid(), argv[1]);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
