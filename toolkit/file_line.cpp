/*
 * Builds messages that name a line of a file, and finds the line of a stream's read position by
 * reading again from the start and counting newlines.
 */
#include "toolkit/file_line.h"

VtStr VtFileLineMessage(const VtFileLine& where, const VtStr& message)
{
    if (where.line <= 0) return message;
    VtStr text;
    if (where.path.isNull()) {
        text.format("Line %d: ", where.line);
    } else {
        text.format("%s, line %d: ", where.path.c_str(), where.line);
    }
    text.append(message.c_str());
    return text;
}

int VtStreamLine(std::FILE* file)
{
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_SET) != 0) return 0;
    int line = 1;
    for (long k = 0; k < position; ++k) {
        const int c = std::fgetc(file);
        if (c == EOF) break;
        if (c == '\n') ++line;
    }
    // fseek also clears the end-of-file mark that fgetc may have set.
    std::fseek(file, position, SEEK_SET);
    return line;
}

int VtStreamLine(std::istream& in)
{
    const std::ios::iostate state = in.rdstate();
    // tellg answers -1 on a failed stream, so the flags are set aside here.
    in.clear();
    const std::streampos position = in.tellg();
    int line = 0;
    if (position != std::streampos(-1) && in.seekg(0)) {
        // Counted again from the start: only refusals ask, never a frame.
        line = 1;
        for (std::streamoff k = 0; k < std::streamoff(position); ++k) {
            const int c = in.get();
            if (c == std::istream::traits_type::eof()) break;
            if (c == '\n') ++line;
        }
        // Reading past the end sets failbit, and seekg does nothing while that stands.
        in.clear();
        in.seekg(position);
    }
    in.clear(state);
    return line;
}
