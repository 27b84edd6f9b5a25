#include "toolkit/fcurve_file.h"

#include "toolkit/data_header.h"
#include "toolkit/replacing_file.h"
#include "toolkit/streams.h"
#include "toolkit/tag_reader.h"
#include "toolkit/token_parsers.h"
#include "toolkit/toolkit_services.h"

#include <fstream>
#include <string>
#include <utility>

namespace {

using KeyInfo = VtFCurve::KeyInfo;

// Tells whether an error was pushed on a status since a mark was taken, so
// that an error left there by an earlier caller does not fail this read.
class ErrorMark
{
public:
    explicit ErrorMark(const VtStatus& status) : m_status(status), m_first(status.first()) {}
    bool failed() const
    {
        const VtStatus::Message* first = m_status.first();
        return first && first != m_first && first->isError();
    }

private:
    const VtStatus& m_status;
    const VtStatus::Message* m_first;
};

const char* typeWord(int type)
{
    switch (type) {
    case VtInterpolationFixed:
        return "fixed";
    case VtInterpolationFlat:
        return "flat";
    case VtInterpolationLinear:
        return "linear";
    default:
        // Unknown codes are written as the type a key without TYPE reads as.
        return "spline";
    }
}

int typeFromWord(const VtStr& word)
{
    if (word == "spline")
        return VtInterpolationSpline;
    if (word == "fixed")
        return VtInterpolationFixed;
    if (word == "flat")
        return VtInterpolationFlat;
    if (word == "linear")
        return VtInterpolationLinear;
    return VtInterpolationNone;
}

void writeNumber(VtTagWriter& writer, const char* name, float value)
{
    writer.stream() << writer.indent().c_str() << name << ": " << value << '\n';
}

void writeTangentLines(VtTagWriter& writer, int type, float slope)
{
    writer.writeValue("TYPE", typeWord(type));
    if (type == VtInterpolationFixed)
        writeNumber(writer, "VALUE", slope);
}

bool parseFloat(const VtStr& text, float& result)
{
    VtStr line = text;
    return VtParseFloatDefault(line, result);
}

// Extra entries of a file are kept under their tags exactly as written: a tag
// is not taken as a tree path, so dots and trailing digits in it have no
// meaning and the entry writes back as it was read.

// The first top-level child named exactly tag, or null.
VtTagNode* findExtraEntry(VtTagNode& extra, const VtStr& tag)
{
    for (VtTagNode& child : extra.children())
        if (child.name() == tag)
            return &child;
    return nullptr;
}

// A value entry: as VtTagNode::setValue on a path of the single component tag.
void setExtraEntry(VtTagNode& extra, const VtStr& tag, const VtStr& value)
{
    VtTagNode* node = findExtraEntry(extra, tag);
    if (value.length() == 0) {
        if (node && node->value() != value)
            extra.removeChild(&node);
        return;
    }
    if (node && node->value() == value)
        return;
    // The value node is made under a fixed plain name, then renamed to the tag.
    VtTagNode holder;
    holder.setValue("entry", value);
    VtTagNode& entry = holder.children().front();
    entry.setName(tag);
    if (node)
        *node = std::move(entry);
    else
        extra.children().push_back(std::move(entry));
}

// A block entry: a new block node named tag, appended even when one exists.
VtTagNode* appendExtraBlock(VtTagNode& extra, const VtStr& tag)
{
    extra.children().emplace_back();
    VtTagNode* node = &extra.children().back();
    node->setName(tag);
    return node;
}

// Walks the entries of a stream with VtReadTag on the default status.
class EntryReader
{
public:
    explicit EntryReader(std::istream& in) : m_in(in) {}

    // Reads the next entry into tag, value and isValue; false at the end of
    // the input and after a syntax error (then failed()).
    bool next()
    {
        tag = VtStr();
        value = VtStr();
        isValue = false;
        if (!VtReadTag(m_in, tag, value, &isValue, VtDefaultStatus)) {
            m_failed = true;
            return false;
        }
        return !tag.isNull();
    }
    bool failed() const { return m_failed; }

    VtStr tag;
    VtStr value;
    bool isValue = false;

private:
    std::istream& m_in;
    bool m_failed = false;
};

enum class TangentMode
{
    Shared,
    In,
    Out,
};

// Sets the side(s) of the mode: both sides in shared mode (the lock stays),
// otherwise the one side, which unlocks the key.
template <typename T>
void setTangentField(TangentMode mode, KeyInfo& key, T& inField, T& outField, T value)
{
    if (mode == TangentMode::Shared) {
        inField = outField = value;
    } else {
        key.locked = false;
        (mode == TangentMode::In ? inField : outField) = value;
    }
}

// Reads the body of a TANGENTS (shared), IN or OUT block into key.
bool readTangents(const VtStr& body, TangentMode mode, KeyInfo& key)
{
    VtISStream in(body.c_str());
    EntryReader entries(in);
    while (entries.next()) {
        const VtStr& tag = entries.tag;
        const VtStr& value = entries.value;
        if (tag == "TYPE") {
            const int type = typeFromWord(value);
            if (type == VtInterpolationNone) {
                VtErrorf("Unexpected value of %s for %s.", value.c_str(), tag.c_str());
                return false;
            }
            setTangentField(mode, key, key.inType, key.outType, static_cast<int32_t>(type));
        } else if (tag == "VALUE") {
            float slope = 0.0f;
            if (!parseFloat(value, slope)) {
                VtErrorf("Unable to read value for %s.", tag.c_str());
                return false;
            }
            setTangentField(mode, key, key.inSlope, key.outSlope, slope);
        } else if (mode == TangentMode::Shared && !entries.isValue && (tag == "IN" || tag == "OUT")) {
            if (!readTangents(value, tag == "IN" ? TangentMode::In : TangentMode::Out, key)) {
                VtErrorf("Unable to read %s section.", tag.c_str());
                return false;
            }
        }
    }
    return !entries.failed();
}

// Reads the body of a KEY block; appends the key to keys when it is complete.
void readKey(const VtStr& body, VtDArray<KeyInfo>& keys)
{
    KeyInfo key;
    bool hasTime = false;
    bool hasValue = false;
    VtISStream in(body.c_str());
    EntryReader entries(in);
    while (entries.next()) {
        const VtStr& tag = entries.tag;
        const VtStr& value = entries.value;
        if (tag == "TIME" || tag == "VALUE") {
            const bool isTime = tag == "TIME";
            if (!parseFloat(value, isTime ? key.time : key.value)) {
                VtErrorf("Unable to read value for %s.", tag.c_str());
                return;
            }
            (isTime ? hasTime : hasValue) = true;
        } else if (tag == "TANGENTS") {
            if (!readTangents(value, TangentMode::Shared, key)) {
                VtErrorf("Unable to read %s section.", tag.c_str());
                return;
            }
        }
    }
    if (entries.failed())
        return;
    if (!hasTime)
        VtError("No TIME specified.");
    else if (!hasValue)
        VtError("No VALUE specified.");
    else
        keys.append(key);
}

} // namespace

VtFCurveData::VtFCurveData() : m_record(new Record) {}

VtFCurveData::VtFCurveData(const VtFCurveData& other) : m_record(new Record(*other.m_record)) {}

VtFCurveData& VtFCurveData::operator=(const VtFCurveData& other)
{
    if (this != &other)
        *m_record = *other.m_record;
    return *this;
}

VtFCurveData::~VtFCurveData()
{
    delete m_record;
}

const VtStr& VtFCurveData::name() const
{
    return m_record->name;
}

void VtFCurveData::setName(const VtStr& name)
{
    m_record->name = name;
}

VtDArray<VtFCurve::KeyInfo>& VtFCurveData::keys()
{
    return m_record->keys;
}

const VtDArray<VtFCurve::KeyInfo>& VtFCurveData::keys() const
{
    return m_record->keys;
}

void VtFCurveData::clearKeys()
{
    m_record->keys.resize(0);
}

void VtFCurveData::setExtraValue(const VtStr& path, const VtStr& value)
{
    m_record->extra.setValue(path, value);
}

void VtFCurveData::setExtraSubtree(const VtStr& path, const VtTagNode& node)
{
    m_record->extra.setSubtree(path, node);
}

VtTagNode* VtFCurveData::findExtra(const VtStr& path)
{
    return const_cast<VtTagNode*>(std::as_const(*this).findExtra(path));
}

const VtTagNode* VtFCurveData::findExtra(const VtStr& path) const
{
    const VtTagNode* node = m_record->extra.find(path);
    if (node && node->value().isNull() && node->children().empty())
        return nullptr;
    return node;
}

void VtFCurveData::writeHeader(std::ostream& out) const
{
    VtWriteDataFileHeader(out, kIdentifier, kVersion);
}

void VtFCurveData::write(std::ostream& out, int level) const
{
    VtTagWriter writer(out, VtStr(std::string(level > 0 ? 2 * static_cast<size_t>(level) : 0, ' ').c_str()));
    const Record& r = *m_record;
    if (!r.name.isNull()) {
        writer.writeValue("NAME", r.name);
        if (!out)
            return;
    }
    for (const KeyInfo& key : r.keys) {
        writer.beginBlock("KEY");
        writeNumber(writer, "TIME", key.time);
        writeNumber(writer, "VALUE", key.value);
        writer.beginBlock("TANGENTS");
        if (key.locked) {
            writeTangentLines(writer, key.inType, key.inSlope);
        } else {
            writer.beginBlock("IN");
            writeTangentLines(writer, key.inType, key.inSlope);
            writer.endBlock();
            writer.beginBlock("OUT");
            writeTangentLines(writer, key.outType, key.outSlope);
            writer.endBlock();
        }
        writer.endBlock();
        writer.endBlock();
        if (!out)
            return;
    }
    r.extra.writeChildren(writer);
}

bool VtFCurveData::writeFile(std::ostream& out) const
{
    writeHeader(out);
    if (!out) {
        VtError("Unable to write header.");
        return false;
    }
    write(out, 0);
    out.flush();
    if (!out) {
        VtError("Unable to write fcurve data.");
        return false;
    }
    return true;
}

bool VtFCurveData::save(const VtStr& path) const
{
    if (!VtToolkitCheckWritable(path, VtDefaultStatus))
        return false;
    VtReplacingFile out(path);
    if (!out.is_open()) {
        VtErrorf("Unable to create \"%s\".", path.c_str());
        return false;
    }
    const ErrorMark mark(VtDefaultStatus);
    writeFile(out);
    if (mark.failed() || !out.commit()) {
        VtErrorf("Unable to save \"%s\".", path.c_str());
        return false;
    }
    return true;
}

bool VtFCurveData::readHeader(std::istream& in, VtStatus* status)
{
    VtStatus local;
    VtStatus& target = status ? *status : local;
    const ErrorMark mark(target);
    VtReadDataFileHeader(in, kIdentifier, target, kVersion);
    return status == nullptr || !mark.failed();
}

bool VtFCurveData::isFCurveFile(const VtStr& path, VtStatus* status)
{
    std::ifstream in(path.c_str());
    if (!in.is_open())
        return false;
    return readHeader(in, status);
}

bool VtFCurveData::read(std::istream& in)
{
    if (!readHeader(in, &VtDefaultStatus))
        return false;
    // Everything is read into locals and taken over only at the end, so a
    // failed read leaves the record as it was.
    VtStr name;
    VtDArray<KeyInfo> keys;
    VtTagNode extra = m_record->extra;
    EntryReader entries(in);
    while (entries.next()) {
        const VtStr& tag = entries.tag;
        const VtStr& value = entries.value;
        const bool isValue = entries.isValue;
        if (isValue && tag == "NAME") {
            name = value;
        } else if (!isValue && tag == "KEY") {
            const ErrorMark mark(VtDefaultStatus);
            readKey(value, keys);
            if (mark.failed()) {
                VtError("Unable to read KEY section.");
                return false;
            }
        } else if (isValue) {
            if (tag.length() == 0) {
                VtError("Expecting tag name before ':' character.");
                return false;
            }
            setExtraEntry(extra, tag, value);
        } else {
            VtTagNode* node = appendExtraBlock(extra, tag);
            VtISStream body(value.c_str());
            if (!node->read(body)) {
                VtError("Unable to read value for " + tag + ".");
                return false;
            }
        }
    }
    if (entries.failed())
        return false;
    m_record->name = name;
    m_record->keys = keys;
    m_record->extra = extra;
    return true;
}

bool VtFCurveData::load(const VtStr& path)
{
    if (!VtToolkitCheckReadable(path, VtDefaultStatus))
        return false;
    std::ifstream in(path.c_str());
    if (!in.is_open()) {
        VtErrorf("Unable to open \"%s\".", path.c_str());
        return false;
    }
    const ErrorMark mark(VtDefaultStatus);
    read(in);
    if (mark.failed()) {
        VtErrorf("Unable to read \"%s\".", path.c_str());
        return false;
    }
    return true;
}

bool VtFCurveData::operator==(const VtFCurveData& other) const
{
    const VtDArray<KeyInfo>& a = m_record->keys;
    const VtDArray<KeyInfo>& b = other.m_record->keys;
    if (a.count() != b.count())
        return false;
    for (int i = 0; i < a.count(); ++i) {
        const KeyInfo& x = a[i];
        const KeyInfo& y = b[i];
        if (x.time != y.time || x.value != y.value || x.locked != y.locked || x.inType != y.inType ||
            x.outType != y.outType)
            return false;
        if (x.inType == VtInterpolationFixed && x.inSlope != y.inSlope)
            return false;
        if (x.outType == VtInterpolationFixed && x.outSlope != y.outSlope)
            return false;
    }
    return m_record->extra == other.m_record->extra;
}
