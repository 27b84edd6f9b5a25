/*
 * Holds one frame, that is an id, a row of float values, an optional master timecode and a list of
 * tags, and converts it to and from a text record and a binary record of fixed size. The master
 * timecode lives in members, while timecodes of other names are kept as text in the tag list and
 * travel with it. Reading and skipping a binary record share one parser, which uses up the whole
 * record even when its content is bad, so the stream stands at the next one unless it ran short.
 * Readers report on the default status and writers on the status they are given. A failed read
 * empties the values and drops the master timecode.
 */
#include "motion/frame.h"

#include "toolkit/check.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char* const kMasterName = "master";
// Second line of a text record without tags. It must not begin with ':' after white space, since
// readText takes that as the sign of a tag line.
const char* const kColumnHeader = "    Value      #   Description";
constexpr int kFrameLinePrefix = 19; // " Results for frame "
constexpr int kMaxSkippedLine = 80;

bool isMaster(const VtStr& name)
{
    return name == kMasterName;
}

VtStr timecodeTag(const VtStr& name)
{
    return VtStr(kVaTimecodeTagPrefix) + name;
}

// Compares addresses with the message that was newest before the work began, so an error that was
// there already does not count as a new one.
bool newestIsNewError(const VtStatus::Message* mark)
{
    const VtStatus::Message* first = VtDefaultStatus.first();
    return first != nullptr && first != mark && first->isError();
}

// One text line read without allocating for lines of ordinary length.
class LineText
{
public:
    // The next line without LF and trailing CR; false when the stream fails.
    bool read(std::istream& in)
    {
        // text() prefers m_long whenever it is set, so what an earlier long line left has to go.
        m_long.clear();
        in.getline(m_short, sizeof m_short);
        // A full buffer and a stream at its end both set the fail state; the count of 255 stored
        // characters tells them apart. A line of 300 characters comes in as 255 plus 45, after the
        // fail bit has been taken back.
        if (in.fail() && !in.bad() && in.gcount() == static_cast<std::streamsize>(sizeof m_short) - 1) {
            // Longer than the buffer: take the rest as a string.
            in.clear(in.rdstate() & ~std::ios::failbit);
            VtStr rest;
            rest.readLine(in);
            if (in.fail()) return false;
            m_long = VtStr(m_short) + rest;
        } else if (in.fail()) {
            return false;
        }
        if (m_long.isNull()) {
            const size_t n = std::strlen(m_short);
            if (n > 0 && m_short[n - 1] == '\r') m_short[n - 1] = '\0';
        }
        return true;
    }
    // The pointer leads into this object, so it is good until the next read.
    const char* text() const { return m_long.isNull() ? m_short : m_long.c_str(); }

private:
    char m_short[256];
    VtStr m_long;
};

// A fixed set, independent of the locale. Unlike std::isspace it may be given negative characters.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Returns -1 unless both characters are digits, which the lower bounds in parseFrameLineTimecode
// then catch.
int twoDigits(const char* p)
{
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// Parses the timecode text of a frame line (trimmed, n characters); the plain
// "HH:MM:SS:FF" form without a string.
bool parseFrameLineTimecode(const char* text, int n, VtPackedTimecode& result)
{
    // The length test comes first and makes the fixed positions valid to read. "01:02:03:04" has
    // 11 characters with colons at 2, 5 and 8.
    if (n == 11 && text[2] == ':' && text[5] == ':' && text[8] == ':') {
        const int h = twoDigits(text), m = twoDigits(text + 3), s = twoDigits(text + 6), f = twoDigits(text + 9);
        if (h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0 && s <= 59 && f >= 0 && f <= 156) {
            result = VtPackTimecode(h, m, s, f, 0);
            return true;
        }
    }
    // Other forms, and plain ones with a part out of range, are left for the general parser to
    // accept or refuse.
    return VtParsePackedTimecode(VtStr(text, n), result, false);
}

// Reads a white-space-delimited number as strtof reads it (so "nan" and "inf" too),
// without the string the stream's own float extraction allocates. A word that is not a
// number whole sets the fail state.
void readFloatWord(std::istream& in, float& value)
{
    const std::istream::sentry ready(in); // skips white space
    if (!ready) return;
    std::streambuf* buffer = in.rdbuf();
    char word[64];
    int n = 0;
    int c = buffer->sgetc();
    // One place stays free for the zero that strtof needs.
    while (c != std::char_traits<char>::eof() && !isSpace(static_cast<char>(c)) && n < static_cast<int>(sizeof word) - 1) {
        word[n++] = static_cast<char>(c);
        // Looks at the next character without taking it, so the white space that ends the word
        // stays in the stream.
        c = buffer->snextc();
    }
    // Reading through the buffer bypasses the stream's own bookkeeping, so the end has to be noted
    // by hand.
    if (c == std::char_traits<char>::eof()) in.setstate(std::ios::eofbit);
    word[n] = '\0';
    char* end = nullptr;
    const float read = std::strtof(word, &end);
    // strtof stops at the first character it cannot use: for "1.5x" end points at the x, which is
    // not the end of the word. value keeps its old content on failure.
    if (n == 0 || end != word + n) {
        in.setstate(std::ios::failbit);
        return;
    }
    value = read;
}

// Most significant byte first, whatever the machine's own order: 258 becomes 0, 0, 1, 2. The
// unsigned copy keeps the shifts well defined for negative values.
void putInt32(char* p, int32_t value)
{
    const auto u = static_cast<uint32_t>(value);
    p[0] = static_cast<char>(u >> 24);
    p[1] = static_cast<char>(u >> 16);
    p[2] = static_cast<char>(u >> 8);
    p[3] = static_cast<char>(u);
}

// The bytes have to be unsigned, or one above 127 would spread its sign over the higher bits.
uint32_t getUInt32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Reads a binary record field by field, so that no record-sized buffer is needed. The
// whole record is always consumed; a short stream wins over any other failure.
class BinaryRecordReader
{
public:
    BinaryRecordReader(std::istream& in, int recordSize) : m_in(in), m_remaining(recordSize) {}

    int remaining() const { return m_remaining; }
    // Reads n bytes (n <= remaining()).
    void read(void* to, int n)
    {
        if (n <= 0) return;
        // After a short read no more is asked of the stream, but m_remaining goes on falling, so
        // the parser's size tests work as before. The buffers then hold no meaningful data; finish
        // returns false and the results are discarded.
        if (!m_failed) {
            m_in.read(static_cast<char*>(to), n);
            if (!m_in) m_failed = true;
        }
        m_remaining -= n;
    }
    // Consumes the rest of the record; true when every byte arrived.
    bool finish()
    {
        if (!m_failed && m_remaining > 0) {
            m_in.ignore(m_remaining);
            // ignore sets just the end-of-file bit when the input stops early, so the count has to
            // be compared.
            if (m_in.gcount() != m_remaining) m_failed = true;
        }
        m_remaining = 0;
        // Makes a record cut short in its padding visible to code that tests the stream.
        if (m_failed) m_in.setstate(std::ios::failbit);
        return !m_failed;
    }

private:
    std::istream& m_in;
    int m_remaining;
    bool m_failed = false;
};

// The parsed content of a binary record, and the first failure met.
struct BinaryParse
{
    const char* error = nullptr;   // fixed message, or null
    int invalidFrameId = 0;        // set with error "Invalid frame id %d."
};

// Parses one binary record into frame (values, master timecode and tags), or only checks
// it when frame is null.
BinaryParse parseBinaryRecord(std::istream& in, int count, bool withTimecode, int recordSize,
                              VaFrame* frame, bool& streamOk, int32_t& frameId,
                              bool& hasTimecode, VtPackedTimecode& timecode, std::vector<VaTagPair>& pairs)
{
    BinaryParse parse;
    BinaryRecordReader reader(in, recordSize);
    // Keeps the first message; later parts are skipped once it is set.
    auto fail = [&](const char* message) {
        if (parse.error == nullptr) parse.error = message;
    };
    unsigned char head[10];
    hasTimecode = false;
    // The record size is checked before every read, because the reader expects its caller not to
    // ask for more than remains.
    if (reader.remaining() < 4) {
        fail("Unable to read frame id.");
    } else {
        reader.read(head, 4);
        frameId = static_cast<int32_t>(getUInt32(head));
        if (frameId < 1 || frameId > VaFrame::kMaxFrameId) {
            fail("Invalid frame id %d.");
            parse.invalidFrameId = frameId;
        }
    }
    if (parse.error == nullptr && withTimecode) {
        if (reader.remaining() < 1) {
            fail("Unable to read existence of timecode.");
        } else {
            reader.read(head + 4, 1);
            if (head[4] != 0) {
                static const char* const kPartMessages[5] = {
                    "Unable to read timecode (hour).", "Unable to read timecode (minute).",
                    "Unable to read timecode (second).", "Unable to read timecode (frame).",
                    "Unable to read timecode (frame_rate)."};
                // The number of bytes left picks the message: with 2 left, hour and minute are
                // there, and entry 2 names the second as the missing part.
                const int available = reader.remaining() < 5 ? reader.remaining() : 5;
                reader.read(head + 5, available);
                if (available < 5) {
                    fail(kPartMessages[available]);
                } else {
                    hasTimecode = true;
                    timecode = VtPackTimecode(head[5], head[6], head[7], head[8], head[9]);
                }
            }
        }
    }
    if (parse.error == nullptr) {
        // In 64 bits, so that a large count cannot overflow when multiplied by 4.
        const int64_t valueBytes = int64_t(count) * 4;
        if (reader.remaining() < valueBytes) {
            fail("Unable to read sys var value.");
        } else if (frame != nullptr) {
            VtDArray<VaVar>& values = frame->values();
            values.resize(count);
            // The raw bytes go straight into the array and are then turned to the machine's order
            // in place. This relies on VaVar being exactly one 4-byte float; a further member
            // would break it.
            reader.read(values.data(), static_cast<int>(valueBytes));
            auto* bytes = reinterpret_cast<unsigned char*>(values.data());
            for (int i = 0; i < count; ++i) {
                const uint32_t bits = getUInt32(bytes + 4 * i);
                // Copying the bits avoids treating the memory of a float as an integer.
                std::memcpy(&values[i].value, &bits, 4);
            }
        } else {
            // When only checking, the values still have to be passed over to reach the tag block
            // behind them.
            unsigned char discard[256];
            int64_t left = valueBytes;
            while (left > 0) {
                const int n = left < 256 ? static_cast<int>(left) : 256;
                reader.read(discard, n);
                left -= n;
            }
        }
    }
    // Fewer than 2 bytes left means a record without a tag block, which is not an error.
    if (parse.error == nullptr && reader.remaining() >= 2) {
        unsigned char lengthBytes[2];
        reader.read(lengthBytes, 2);
        const int blockLength = (lengthBytes[0] << 8) | lengthBytes[1];
        if (blockLength == 0) {
            // The length counts the byte with the number of pairs, so 1 stands for an empty list
            // and 0 cannot occur in a well-formed block.
            fail("Unable to read the number of tag values.");
        } else if (reader.remaining() >= blockLength) {
            unsigned char pairCount = 0;
            reader.read(&pairCount, 1);
            std::vector<char> block;
            if (blockLength > 1) {
                block.resize(static_cast<size_t>(blockLength - 1));
                reader.read(block.data(), blockLength - 1);
            }
            size_t at = 0;
            for (int p = 0; p < pairCount && parse.error == nullptr; ++p) {
                const void* tagEnd = std::memchr(block.data() + at, 0, block.size() - at);
                if (at >= block.size() || tagEnd == nullptr) {
                    fail("Unable to read the tag.");
                    break;
                }
                // Tag and value each end in a zero byte. For the bytes A 0 x y 0 the tag length is
                // 1, the value starts at 2 with length 2, and the next pair would start at 5.
                const size_t tagLength = static_cast<const char*>(tagEnd) - (block.data() + at);
                const size_t valueAt = at + tagLength + 1;
                const void* valueEnd =
                    valueAt < block.size() ? std::memchr(block.data() + valueAt, 0, block.size() - valueAt) : nullptr;
                if (valueEnd == nullptr) {
                    fail("Unable to read the tag value.");
                    break;
                }
                const size_t valueLength = static_cast<const char*>(valueEnd) - (block.data() + valueAt);
                if (frame != nullptr) {
                    // Collected and not stored in the frame yet, because finish may still find
                    // that the stream ran short.
                    pairs.push_back(VaTagPair{VtStr(block.data() + at, static_cast<int>(tagLength)),
                                              VtStr(block.data() + valueAt, static_cast<int>(valueLength))});
                }
                at = valueAt + valueLength + 1;
            }
        }
    }
    // Reached after every outcome above, which is what keeps the stream in step with the records.
    streamOk = reader.finish();
    return parse;
}

// Reports the outcome of a parsed binary record on the default status; true on success.
bool reportBinaryParse(bool streamOk, int recordSize, const BinaryParse& parse)
{
    // Comes first because a content error may have been derived from bytes that did not arrive.
    if (!streamOk) {
        VtErrorf("Error reading %d bytes.", recordSize);
        return false;
    }
    if (parse.error == nullptr) return true;
    // The one message with a place for a number. It is recognized by its text, so this literal and
    // the one in parseBinaryRecord have to stay the same.
    if (std::strcmp(parse.error, "Invalid frame id %d.") == 0) {
        VtErrorf("Invalid frame id %d.", parse.invalidFrameId);
    } else {
        VtError(parse.error);
    }
    return false;
}

} // namespace

// --- VaVar ---------------------------------------------------------------------

void VaVar::writeText(std::ostream& out, int id, VtStatus& status) const
{
    // Formatted in a local buffer, so the stream's own width and precision settings have no effect
    // on the record.
    char text[48];
    int n = std::snprintf(text, sizeof text, "    %9.8g", static_cast<double>(value));
    out.write(text, n);
    if (out.fail()) {
        status.error("Unable to write system variable value.");
        return;
    }
    n = std::snprintf(text, sizeof text, " %3d\n", id);
    out.write(text, n);
    if (out.fail()) status.error("Unable to write system variable id.");
}

void VaVar::readText(std::istream& in, int expectedId)
{
    float read = 0.0f;
    int id = 0;
    readFloatWord(in, read);
    in >> id;
    if (in.fail()) {
        VtError("Error reading file");
        return;
    }
    // Reading goes on after a wrong id: the line is finished and the value taken.
    // VaFrame::readText finds the new error afterwards and gives the frame up.
    if (id != expectedId) VtErrorf("Invalid id for system variable %d.", expectedId);
    // Passes over a description behind the id, up to 80 characters or the line end.
    in.ignore(kMaxSkippedLine, '\n');
    value = read;
}

// Takes the same characters from the stream as readText, but does not compare the id.
void VaVar::skipText(std::istream& in)
{
    float read = 0.0f;
    int id = 0;
    readFloatWord(in, read);
    in >> id;
    if (in.fail()) {
        VtError("Error reading file");
        return;
    }
    in.ignore(kMaxSkippedLine, '\n');
}

// --- VaFrame -------------------------------------------------------------------

VaFrame::VaFrame(int frameId, int count) : m_values(count > 0 ? count : 0), m_frameId(frameId) {}

VaFrame::VaFrame(int frameId, const VtArray<VaVar>& values) : m_values(values), m_frameId(frameId) {}

VaFrame::VaFrame(int frameId, const VtArray<float>& values) : m_values(values.count()), m_frameId(frameId)
{
    for (int i = 0; i < values.count(); ++i) m_values[i].value = values[i];
}

VaFrame::VaFrame(const VaFrame& other)
    : m_values(other.m_values), m_frameId(other.m_frameId), m_master(other.m_master),
      m_hasMaster(other.m_hasMaster), m_masterFraction(other.m_masterFraction)
{
    // The destructor deletes m_tags, so two frames must not share one list.
    if (other.m_tags != nullptr) m_tags = new VaTagList(*other.m_tags, true);
}

VaFrame& VaFrame::operator=(const VaFrame& other)
{
    if (this == &other) return *this;
    m_values = other.m_values;
    m_frameId = other.m_frameId;
    copyTagsAndMasterTimecode(other);
    return *this;
}

// The frame id and the values stay as they are, which lets operator= build on this for the
// remaining fields.
void VaFrame::copyTagsAndMasterTimecode(const VaFrame& other)
{
    if (this == &other) return;
    assignTagList(m_tags, other.m_tags, true);
    m_master = other.m_master;
    m_hasMaster = other.m_hasMaster;
    m_masterFraction = other.m_masterFraction;
}

VaFrame::~VaFrame()
{
    m_values.resize(0);
    m_hasMaster = false;
    m_frameId = -1;
    delete m_tags;
    m_tags = nullptr;
}

// The frame id and the tags stay. isEmpty does not look at them, so it gives true afterwards.
void VaFrame::clear()
{
    m_values.resize(0);
    m_hasMaster = false;
}

bool VaFrame::isEmpty() const
{
    return !m_hasMaster && m_values.count() == 0;
}

bool VaFrame::operator==(const VaFrame& other) const
{
    if (m_frameId != other.m_frameId || !tagListsEqual(m_tags, other.m_tags)) return false;
    // Compared only when both frames have a master timecode, since m_master keeps its last value
    // after removal. The fraction is not compared.
    if (m_hasMaster != other.m_hasMaster || (m_hasMaster && m_master != other.m_master)) return false;
    if (m_values.count() != other.m_values.count()) return false;
    for (int i = 0; i < m_values.count(); ++i) {
        if (!(m_values[i].value == other.m_values[i].value)) return false;
    }
    return true;
}

void VaFrame::fill(float x)
{
    for (VaVar& v : m_values) v.value = x;
}

void VaFrame::setValues(const VtArray<const VaAnalyzedValue*>& records)
{
    // Fewer records than values are accepted; the values beyond them stay unchanged.
    MOKAR_CHECK(records.count() <= m_values.count());
    for (int i = 0; i < records.count(); ++i) m_values[i].value = records[i]->value;
}

void VaFrame::reorderValues(const VtArray<int>& table)
{
    // The table holds one-based positions in the old order: values 10, 20, 30 with the table 3, 1
    // become 30, 10. A position may occur twice, and the new length is that of the table, so the
    // result is built apart from the source.
    VtDArray<VaVar> reordered(table.count());
    for (int i = 0; i < table.count(); ++i) {
        MOKAR_CHECK(table[i] >= 1 && table[i] <= m_values.count());
        reordered[i] = m_values[table[i] - 1];
    }
    m_values = std::move(reordered);
}

void VaFrame::resizeValues(int n)
{
    const int old = m_values.count();
    m_values.resize(n > 0 ? n : 0);
    // Slots that were there keep their values; new ones get 0 explicitly.
    for (int i = old; i < m_values.count(); ++i) m_values[i].value = 0.0f;
}

bool VaFrame::hasTimecode(const VtStr& name) const
{
    if (isMaster(name)) return m_hasMaster;
    const VtStr text = getTagValue(m_tags, timecodeTag(name));
    if (text.isNull()) return false;
    VtPackedTimecode timecode = 0;
    // A tag whose text does not parse counts as no timecode, as it does in the overload that
    // returns one.
    return VtParsePackedTimecodeFraction(text, timecode, nullptr, nullptr, false);
}

// Gives 0 when there is no such timecode; hasTimecode or the overload with a bool result tells
// whether there is one.
VtPackedTimecode VaFrame::timecode(const VtStr& name) const
{
    VtPackedTimecode result = 0;
    float fraction = 0.0f;
    timecode(name, result, fraction);
    return result;
}

// On false both output arguments keep what the caller put in them.
bool VaFrame::timecode(const VtStr& name, VtPackedTimecode& timecode, float& fraction) const
{
    if (isMaster(name)) {
        if (!m_hasMaster) return false;
        timecode = m_master;
        fraction = m_masterFraction;
        return true;
    }
    const VtStr text = getTagValue(m_tags, timecodeTag(name));
    if (text.isNull()) return false;
    // A negative start value shows afterwards whether the text had a fraction; without one the
    // result is 0.
    float parsedFraction = -1.0f;
    VtPackedTimecode parsed = 0;
    if (!VtParsePackedTimecodeFraction(text, parsed, &parsedFraction, nullptr, false)) return false;
    timecode = parsed;
    fraction = parsedFraction < 0.0f ? 0.0f : parsedFraction;
    return true;
}

float VaFrame::timecodeFraction(const VtStr& name) const
{
    VtPackedTimecode timecode = 0;
    float fraction = 0.0f;
    // The local variable hides the method of the same name, so the call needs this.
    return this->timecode(name, timecode, fraction) ? fraction : 0.0f;
}

void VaFrame::setTimecode(const VtStr& name, VtPackedTimecode timecode, float fraction)
{
    if (isMaster(name)) {
        m_master = timecode;
        m_masterFraction = fraction;
        m_hasMaster = true;
        return;
    }
    // Kept as text in the tag list, so that a named timecode is written and read with the tags and
    // needs no field in either record.
    setTagValue(m_tags, timecodeTag(name), VtPackedTimecodeToString(timecode, false, false, fraction));
}

void VaFrame::removeTimecode(const VtStr& name)
{
    if (isMaster(name)) {
        // Dropping the flag is enough, because m_master is used only where the flag is set or has
        // been compared.
        m_hasMaster = false;
        return;
    }
    // A null value stands for a missing tag, which is how the timecode getters see it.
    setTagValue(m_tags, timecodeTag(name), VtStr());
}

void VaFrame::timecodeNames(std::set<VtStr>& names) const
{
    // Inserted whether or not this frame has a master timecode; namedTimecodeNames leaves it out.
    names.insert(VtStr(kMasterName));
    namedTimecodeNames(names);
}

void VaFrame::namedTimecodeNames(std::set<VtStr>& names) const
{
    if (m_tags == nullptr) return;
    // The name is what follows the prefix, the reverse of timecodeTag.
    const int prefixLength = static_cast<int>(std::strlen(kVaTimecodeTagPrefix));
    m_tags->forEach([&](const VaTagPair& pair) {
        if (pair.tag.startsWith(kVaTimecodeTagPrefix) == 0) names.insert(VtStrFrom(pair.tag, prefixLength));
    });
}

void VaFrame::interpolateMasterTimecode(const VaFrame& a, const VaFrame& b, float t)
{
    const float fa = a.m_masterFraction;
    // Fractions are measured from a's timecode. When b's differs it is taken to be the next one,
    // one whole step further, so b must not lie more than a single frame ahead.
    const float fb = b.m_masterFraction + (a.m_master != b.m_master ? 1.0f : 0.0f);
    const float f = fa * (1.0f - t) + fb * t;
    // With fractions 0.5 and 0.25 on adjoining timecodes, t = 0.5 gives 0.5 * 0.5 + 1.25 * 0.5 =
    // 0.875, still on a's. t = 0.8 gives 0.1 + 1.0 = 1.1, which becomes b's with 0.1.
    if (f >= 1.0f) {
        setTimecode(VtStr(kMasterName), b.m_master, f - 1.0f);
    } else {
        setTimecode(VtStr(kMasterName), a.m_master, f);
    }
}

void VaFrame::mergeTags(const VaFrame& other, const std::set<VtStr>* excluded)
{
    if (other.m_tags == nullptr) return;
    // Copied first, so that merging a frame into itself walks the pairs it started with.
    VaTagList source(*other.m_tags, true);
    source.forEach([&](const VaTagPair& pair) {
        // Tested against the tag as it stands in other, before a suffix is added.
        if (excluded != nullptr && excluded->count(pair.tag) != 0) return;
        VtStr name = pair.tag;
        // A value already here is not overwritten. If "A" and "A2" are taken, the pair goes in as
        // "A3"; the number is put behind the original tag and not behind the last attempt.
        for (int suffix = 2; !getTagValue(m_tags, name).isNull(); ++suffix) {
            name = VtStr("").appendFormat("%s%d", pair.tag.c_str(), suffix);
        }
        setTagValue(m_tags, name, pair.value);
    });
}

// Counts a terminating zero for each tag and each value, as writeBinary puts them out: tag "AB"
// with value "x" takes 3 + 2 = 5 bytes.
int VaFrame::tagTextBytes() const
{
    int bytes = 0;
    if (m_tags != nullptr) {
        m_tags->forEach([&](const VaTagPair& pair) { bytes += pair.tag.length() + 1 + pair.value.length() + 1; });
    }
    return bytes;
}

// The common end of failed reads. Frame id and tags are left, so they may already come from the
// record that failed.
void VaFrame::failRead()
{
    m_values.resize(0);
    m_hasMaster = false;
}

bool VaFrame::readTextFrameId(std::istream& in)
{
    // The fixed words are passed over by count and not compared, so they must keep the length that
    // writeText gives them.
    in.ignore(kFrameLinePrefix);
    int frameId = 0;
    in >> frameId;
    if (in.fail()) {
        VtError("Error reading file.");
        failRead();
        return false;
    }
    // Tested before the member is set, so an id out of range does not replace the old one.
    if (frameId < 1 || frameId > kMaxFrameId) {
        VtErrorf("Invalid frame id %d.", frameId);
        failRead();
        return false;
    }
    m_frameId = frameId;
    return true;
}

// --- Text record -----------------------------------------------------------------

void VaFrame::writeText(std::ostream& out, VtStatus& status) const
{
    char text[64];
    int n = std::snprintf(text, sizeof text, " Results for frame %4d", m_frameId);
    out.write(text, n);
    if (out.fail()) {
        status.error("Unable to write frame number.");
        return;
    }
    if (m_hasMaster) {
        const VtTimecode tc = VtUnpackTimecode(m_master);
        // Hours to frames are written; the frame rate part and the fraction of the master timecode
        // have no place in the text record.
        n = std::snprintf(text, sizeof text, " %02d:%02d:%02d:%02d", tc.hours, tc.minutes, tc.seconds, tc.frames);
        out.write(text, n);
        if (out.fail()) {
            status.error("Unable to write timecode.");
            return;
        }
    }
    out.put('\n');
    // The tag list takes the place of the column header, so the values start after two lines in
    // both cases, as skipText expects.
    if (m_tags != nullptr) {
        out << printTagList(m_tags, true).c_str();
    } else {
        out << kColumnHeader;
    }
    out.put('\n');
    if (out.fail()) {
        status.error("Unable to write system variable header.");
        return;
    }
    for (int i = 0; i < m_values.count(); ++i) {
        // Ids count from 1, and VaVar::readText checks them against the position when reading
        // back.
        m_values[i].writeText(out, i + 1, status);
        if (out.fail()) {
            status.error("Unable to write system variable.");
            return;
        }
    }
}

void VaFrame::readText(std::istream& in, int count)
{
    MOKAR_CHECK(count >= 0);
    // Noted before anything is read. The helpers report through the status, and this is what
    // separates their errors from older ones.
    const VtStatus::Message* mark = VtDefaultStatus.first();
    m_hasMaster = false;
    if (!readTextFrameId(in)) return;
    LineText line;
    // What follows the id on the first line: nothing, or a timecode.
    if (!line.read(in)) {
        VtError("Error reading file.");
        failRead();
        return;
    }
    const char* begin = line.text();
    const char* end = begin + std::strlen(begin);
    while (begin < end && isSpace(*begin)) ++begin;
    while (end > begin && isSpace(end[-1])) --end;
    // An empty rest is valid and means the frame has no master timecode.
    if (end > begin) {
        VtPackedTimecode timecode = 0;
        if (!parseFrameLineTimecode(begin, static_cast<int>(end - begin), timecode)) {
            VtError(VtStr("Unable to convert \"") + VtStr(begin, static_cast<int>(end - begin)) + "\" to timecode.");
            failRead();
            return;
        }
        m_master = timecode;
        m_hasMaster = true;
    }
    if (!line.read(in)) {
        VtError("Unexpected end of file encountered.");
        failRead();
        return;
    }
    const char* tags = line.text();
    while (isSpace(*tags)) ++tags;
    // A ':' as the first character that is not white space marks a tag line. Any other text is
    // taken for the column header and ignored, without touching m_tags.
    if (*tags == ':') {
        VtStr text(line.text());
        readTagList(text, m_tags, true, VtDefaultStatus);
        if (newestIsNewError(mark)) {
            failRead();
            return;
        }
    }
    if (in.fail()) {
        VtError("Error reading file.");
        failRead();
        return;
    }
    resizeValues(count);
    fill(0.0f);
    for (int k = 1; k <= count; ++k) {
        m_values[k - 1].readText(in, k);
        if (newestIsNewError(mark)) {
            // The second message tells how far reading got: a failure at id 5 names 4 as the last
            // variable that was read.
            if (k == 1) {
                VtError("Unable to read first system variable.");
            } else {
                VtErrorf("Unable to the read system variable after system variable id %d.", k - 1);
            }
            failRead();
            return;
        }
    }
}

// Moves over the same lines as readText but stores nothing. The range of the frame id, the
// timecode and the tags are not checked here.
void VaFrame::skipText(std::istream& in, int count)
{
    const VtStatus::Message* mark = VtDefaultStatus.first();
    in.ignore(kFrameLinePrefix);
    int frameId = 0;
    in >> frameId;
    if (in.fail()) {
        VtError("Error reading file.");
        return;
    }
    LineText line;
    if (!line.read(in)) {
        VtError("Error reading file.");
        return;
    }
    if (!line.read(in)) {
        VtError("Unexpected end of file encountered.");
        return;
    }
    for (int k = 1; k <= count; ++k) {
        VaVar::skipText(in);
        if (newestIsNewError(mark)) {
            if (k == 1) {
                VtError("Unable to read first system variable.");
            } else {
                VtErrorf("Unable to the read system variable after system variable id %d.", k - 1);
            }
            return;
        }
    }
}

// --- Binary record -----------------------------------------------------------------

bool VaFrame::writeBinary(std::ostream& out, int recordSize, bool withTimecode, VtStatus& status) const
{
    const int pairCount = m_tags != nullptr ? m_tags->count : 0;
    const int tagBytes = tagTextBytes();
    // The id takes 4 bytes, the flag 1 and the timecode parts 5. Without a master timecode the
    // parts are left out and the values move forward, as parseBinaryRecord expects from the flag.
    const int64_t valueOffset = withTimecode ? (m_hasMaster ? 10 : 5) : 4;
    // The 3 bytes are the block length and the number of pairs. Two values with a master timecode
    // and no tags need 10 + 8 + 3 = 21 bytes.
    const int64_t needed = valueOffset + int64_t(m_values.count()) * 4 + 3 + tagBytes;
    // The number of pairs has one byte and the block length two, hence 255 and 65535. Nothing has
    // been written yet when a frame is refused here.
    if (recordSize < needed || pairCount > 255 || 1 + tagBytes > 65535) {
        status.errorf("Unable to write frame %d.", m_frameId);
        return false;
    }
    char head[10] = {};
    putInt32(head, m_frameId);
    if (withTimecode) {
        head[4] = m_hasMaster ? 1 : 0;
        if (m_hasMaster) {
            const VtTimecode tc = VtUnpackTimecode(m_master);
            for (int i = 0; i < 5; ++i) head[5 + i] = static_cast<char>(tc[i] & 0xff);
        }
    }
    out.write(head, valueOffset);
    char chunk[256];
    int inChunk = 0;
    for (const VaVar& v : m_values) {
        uint32_t bits = 0;
        // Copies the bits of the float, so NaN and infinity are written like other values.
        std::memcpy(&bits, &v.value, 4);
        putInt32(chunk + inChunk, static_cast<int32_t>(bits));
        inChunk += 4;
        // The chunk size is a multiple of 4, so it fills up exactly at the end of a value.
        if (inChunk == sizeof chunk) {
            out.write(chunk, inChunk);
            inChunk = 0;
        }
    }
    if (inChunk > 0) out.write(chunk, inChunk);
    const int blockLength = 1 + tagBytes;
    const char blockHead[3] = {static_cast<char>(blockLength >> 8), static_cast<char>(blockLength & 0xff),
                               static_cast<char>(pairCount & 0xff)};
    out.write(blockHead, 3);
    if (m_tags != nullptr) {
        m_tags->forEach([&](const VaTagPair& pair) {
            // The extra byte is the terminating zero, which the parser searches for to find the
            // end of each text.
            out.write(pair.tag.c_str(), pair.tag.length() + 1);
            out.write(pair.value.c_str(), pair.value.length() + 1);
        });
    }
    static const char kZeros[256] = {};
    // Fills up to recordSize, so that the record takes the size its reader will consume.
    for (int64_t left = recordSize - needed; left > 0;) {
        const int n = left < 256 ? static_cast<int>(left) : 256;
        out.write(kZeros, n);
        left -= n;
    }
    // A stream failure shows in the result alone; unlike a frame that does not fit, it adds no
    // message.
    return !out.fail();
}

void VaFrame::readBinary(std::istream& in, int count, bool withTimecode, int recordSize)
{
    MOKAR_CHECK(count >= 0 && recordSize >= 0);
    m_hasMaster = false;
    bool streamOk = false;
    int32_t frameId = 0;
    bool hasTimecode = false;
    VtPackedTimecode timecode = 0;
    std::vector<VaTagPair> pairs;
    const BinaryParse parse = parseBinaryRecord(in, count, withTimecode, recordSize, this, streamOk, frameId,
                                                hasTimecode, timecode, pairs);
    // Pairs read before a failure inside the tag block stay; nothing stays from a short stream.
    if (streamOk) {
        // Set one at a time in the list the frame already has, so tags that the record does not
        // name stay.
        for (const VaTagPair& pair : pairs) setTagValue(m_tags, pair.tag, pair.value);
    }
    if (!reportBinaryParse(streamOk, recordSize, parse)) {
        // Needed because the parser reads the values straight into this frame and may have failed
        // after that.
        failRead();
        return;
    }
    // Id and timecode are taken over only now, so a failed read leaves the old id in place.
    m_frameId = frameId;
    m_hasMaster = hasTimecode;
    m_master = timecode;
    m_masterFraction = 0.0f;
}

void VaFrame::skipBinary(std::istream& in, int count, bool withTimecode, int recordSize)
{
    MOKAR_CHECK(count >= 0 && recordSize >= 0);
    bool streamOk = false;
    int32_t frameId = 0;
    bool hasTimecode = false;
    VtPackedTimecode timecode = 0;
    std::vector<VaTagPair> pairs;
    // With a null frame the parser makes the same checks but stores no values and collects no
    // pairs.
    const BinaryParse parse = parseBinaryRecord(in, count, withTimecode, recordSize, nullptr, streamOk, frameId,
                                                hasTimecode, timecode, pairs);
    // The result is not needed here; the outcome reaches the caller through the default status.
    reportBinaryParse(streamOk, recordSize, parse);
}
