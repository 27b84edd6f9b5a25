/*
 * Turns tag and value pairs of a text file into list entries, reading one character at a time.
 * readParamFile calls the line-counting reader until it returns 0 and stores each pair with the
 * path and the line its tag began on. One VtTagLines object carries the count from call to call,
 * so it must start with the file and stay with it.
 */
#include "params/param_file.h"

#include "system/system_services.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

VtStr toStr(const std::string& text) { return VtStr(text.c_str()); }

}  // namespace

int readTagValueLine(FILE* file, VtStr& tag, VtStr& value)
{
    VtTagLines lines;
    return readTagValueLine(file, tag, value, lines);
}

int readTagValueLine(FILE* file, VtStr& tag, VtStr& value, VtTagLines& lines)
{
    // Between pairs: blanks, line ends and comment lines.
    int c = std::getc(file);
    for (;;) {
        if (c == ' ' || c == '\n') {
            if (c == '\n') ++lines.read;
            c = std::getc(file);
        } else if (c == '#') {
            // Leaves the line end in c for the branch above to count: two comment lines before a
            // pair give read 2 and entry 3.
            do c = std::getc(file);
            while (c != '\n' && c != EOF);
        } else {
            break;
        }
    }
    if (c == EOF) return 0;
    lines.entry = lines.read + 1;

    std::string text;
    while (c != ':' && c != '\n' && c != EOF) {
        text.push_back(static_cast<char>(c));
        c = std::getc(file);
    }
    tag = toStr(text);
    if (c != ':') {
        if (c == '\n') ++lines.read;
        std::fprintf(stderr, "No colon after tag %s\n", tag.c_str());
        value = "";
        return 1;
    }

    do c = std::getc(file);
    while (c == ' ');
    text.clear();
    while (c != '\n' && c != EOF) {
        text.push_back(static_cast<char>(c));
        c = std::getc(file);
    }
    if (c == '\n') ++lines.read;
    // Spaces inside the value stay, as does a further ':' or '#'. An empty text gives npos, hence
    // length 0.
    const std::size_t end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
    value = toStr(text);
    return 1;
}

void readParamFile(VtDArray<ProblemParamEntry>& list, const VtStr& path)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        const VtStr message = "Cannot read " + path + ": " + std::strerror(errno);
        VtTerminate(message.c_str());
    }
    ProblemParamEntry entry;
    entry.source.path = path;
    VtTagLines lines;
    while (readTagValueLine(file, entry.tag, entry.value, lines) == 1) {
        entry.source.line = lines.entry;
        list.append(entry);
    }
    std::fclose(file);
}
