/*
 * Parses the comma-separated number lists of the options into frame indices, marker flags, frame
 * ids or camera flags. One pointer walks the text: readNumber consumes digits, then the caller
 * expects a comma or the end, so spaces and trailing commas are refused. User numbers start at 1
 * and become zero-based indices, except frame ids, which are kept as given. Frame list errors exit
 * the process; the camera parser leaves that to its error function, and the others report and
 * return failure.
 */
#include "driver/shell/option_lists.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace {

bool isDigit(char c)
{
    // isdigit is undefined for negative values other than EOF, which a plain char can hold.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Reads the digits at *p, advancing p; values beyond the int range become INT_MAX.
int readNumber(const char*& p)
{
    long long value = 0;
    while (isDigit(*p)) {
        // Growth stops once the value passes INT_MAX, but digits are still consumed: 99999999999
        // stops at 9999999999 and comes back as INT_MAX instead of wrapping.
        if (value <= INT_MAX) value = value * 10 + (*p - '0');
        ++p;
    }
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// Sets flags[first - 1 .. last - 1], growing the array with zeros to last entries.
void growFlags(VtDArray<int>& flags, int count)
{
    // Never shrinks, since a lower camera number must not drop flags set before.
    if (flags.count() < count) flags.resize(count, 0);
}

}  // namespace

void parseFrameList(const char* optionName, FrameList& list, const char* text)
{
    std::vector<int> frames;
    const char* p = text;
    for (;;) {
        if (!isDigit(*p)) frameListSyntaxError(optionName, "expecting digit");
        const int frame = readNumber(p);
        if (frame < 3) frameListSyntaxError(optionName, "invalid frame");
        // back() holds the previous frame less 1, so back() + 1 is that frame: after 5, stored as
        // 4, another 5 is refused and 6 is accepted.
        if (!frames.empty() && frame <= frames.back() + 1)
            frameListSyntaxError(optionName, "frames must be in ascending order");
        frames.push_back(frame - 1);
        if (*p == '\0') break;
        if (*p != ',') frameListSyntaxError(optionName, "expecting ','");
        ++p;
    }
    // Replaces the list as a whole, so a repeated option does not append, and the cursor restarts
    // with the new list.
    list.frameIndices = std::move(frames);
    list.cursor = 0;
}

void printFrameLists(std::FILE* out, const FrameList& reref, const FrameList& reinit)
{
    std::fputs("Reref frames: ", out);
    for (int index : reref.frameIndices) std::fprintf(out, "%d ", index + 1);
    std::fputs("\nReinit frames: ", out);
    for (int index : reinit.frameIndices) std::fprintf(out, "%d ", index + 1);
    std::fputs("\n", out);
}

void frameListSyntaxError(const char* optionName, const char* message)
{
    std::fprintf(stderr, "Invalid frame list syntax for -%s option - %s\n", optionName, message);
    std::exit(1);
}

bool parseIntList(const char* text, IntListHandler& handler)
{
    const char* p = text;
    for (;;) {
        if (!isDigit(*p)) {
            handler.error("expecting digit");
            return false;
        }
        if (!handler.add(readNumber(p))) return false;
        if (*p == '\0') return true;
        if (*p != ',') {
            handler.error("expecting ','");
            return false;
        }
        ++p;
    }
}

void markerListSyntaxError(const char* optionName, std::FILE* stream, const char* text)
{
    std::fprintf(stream, "Invalid marker id list syntax for -%s option - %s\n", optionName, text);
}

void MarkerListHandler::error(const char* text)
{
    markerListSyntaxError(m_optionName, m_stream, text);
}

bool MarkerListHandler::add(int id)
{
    if (id < 1 || id > kMaxMarkerIds) {
        error("invalid marker id");
        return false;
    }
    // The flags belong to the caller and outlive the handler, so an id repeated in a second
    // -inactive is caught as well.
    if (m_flags[id - 1]) {
        error("marker id specified twice");
        return false;
    }
    m_flags[id - 1] = 1;
    return true;
}

bool parseMarkerList(const char* optionName, const char* text, int* flags, std::FILE* stream)
{
    // An empty list is valid here and flags nothing; parseIntList would refuse it.
    if (*text == '\0') return true;
    MarkerListHandler handler(optionName, stream, flags);
    return parseIntList(text, handler);
}

VtDArray<int> parseFrameIds(const char* optionText, const char* text, std::FILE* stream)
{
    // Errors go to the stream; every number is kept, and one below 1 stops the parse.
    class Handler : public IntListHandler
    {
    public:
        Handler(std::FILE* stream, VtDArray<int>& ids) : m_stream(stream), m_ids(ids) {}
        void error(const char* text) override { std::fprintf(m_stream, "%s\n", text); }
        bool add(int id) override {
            m_ids.append(id);
            if (id >= 1) return true;
            std::fputs("Invalid frame id\n", m_stream);
            return false;
        }

    private:
        std::FILE* m_stream;
        VtDArray<int>& m_ids;
    };

    VtDArray<int> ids;
    Handler handler(stream, ids);
    if (parseIntList(text, handler)) return ids;
    std::fprintf(stream, "Invalid value for %s\n", optionText);
    // Ids gathered before the error are dropped, so that a failure gives an empty array.
    return VtDArray<int>();
}

void cameraListSyntaxError(const char* optionName, const char* message)
{
    std::fprintf(stderr, "Invalid camera list syntax for -%s option - %s\n", optionName, message);
    std::exit(1);
}

// For 2-4,7 the flags at indices 1, 2, 3 and 6 are set. On failure, flags set before the error
// stay.
bool parseCameraList(const char* optionName, const char* text, VtDArray<int>& flags,
                     CameraListErrorFn error)
{
    const auto fail = [&](const char* message) {
        error(optionName, message);
        return false;
    };
    const char* p = text;
    if (!isDigit(*p)) return fail("expecting digit");
    while (isDigit(*p)) {
        const int camera = readNumber(p);
        // Checked before the array grows, so that kMaxCameraNumber bounds its size.
        if (camera < 1 || camera > kMaxCameraNumber) return fail("invalid camera");
        growFlags(flags, camera);
        if (flags[camera - 1]) return fail("camera specified twice");
        flags[camera - 1] = 1;
        if (*p == '-') {
            ++p;
            if (!isDigit(*p)) return fail("expecting digit");
            const int last = readNumber(p);
            if (last < camera) return fail("invalid range");
            if (last > kMaxCameraNumber) return fail("invalid camera");
            growFlags(flags, last);
            for (int c = camera; c <= last; ++c) flags[c - 1] = 1;
        }
        if (*p == '\0') return true;
        if (*p != ',') return fail("expecting ','");
        ++p;
        if (!isDigit(*p)) return fail("expecting digit");
    }
    return true;
}

bool cameraFlagsWithin(const VtDArray<int>& flags, int cameraCount)
{
    // Only flags past the last camera matter: with 8 cameras, a list naming camera 10 fails, while
    // an array of 8 or fewer entries passes without a look.
    for (int c = cameraCount; c < flags.count(); ++c)
        if (flags[c]) return false;
    return true;
}
