/*
 * Keeps tagged text entries as a tree in memory, with reading, editing by dotted path, writing and
 * loading of raw byte buffers. Reading takes one entry at a time from VtReadTag and runs again
 * over the text of each block, so nesting in the text becomes nesting of nodes. The editing calls
 * share one path walker and one rule for splitting an index off a name. Children are held by value
 * in vectors, so adding or removing nodes can invalidate pointers into the changed vector. Output
 * goes through VtTagWriter, whose indent carries the block depth between the opening and closing
 * calls.
 */
#include "toolkit/tag_tree.h"

#include "toolkit/status.h"
#include "toolkit/replacing_file.h"
#include "toolkit/streams.h"
#include "toolkit/tag_reader.h"
#include "toolkit/toolkit_services.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Walks the components of a dotted path, skipping empty ones.
class PathCursor
{
public:
    explicit PathCursor(const VtStr& path) : m_text(path.c_str()), m_length(path.length()) {}

    // A path with at least one component that does not end in '.'.
    bool valid() const { return m_length > 0 && m_text[m_length - 1] != '.' && hasComponent(); }

    // The next component; false when none is left.
    bool next(const char*& start, int& length)
    {
        // Dots are skipped before a component, not after it, so m_pos rests on the dot or end
        // behind the last one returned. "a..b" gives "a" and then "b".
        while (m_pos < m_length && m_text[m_pos] == '.')
            ++m_pos;
        if (m_pos >= m_length)
            return false;
        const int begin = m_pos;
        while (m_pos < m_length && m_text[m_pos] != '.')
            ++m_pos;
        start = m_text + begin;
        length = m_pos - begin;
        return true;
    }

    // True when no component follows the one last returned.
    bool atLast() const
    {
        // Looks ahead on a copy of m_pos, so asking does not change what next() returns.
        int pos = m_pos;
        while (pos < m_length && m_text[pos] == '.')
            ++pos;
        return pos >= m_length;
    }

private:
    bool hasComponent() const
    {
        for (int i = 0; i < m_length; ++i)
            if (m_text[i] != '.')
                return true;
        return false;
    }

    // Points into the text of the path given to the constructor and owns nothing, so that path
    // must outlive the cursor and stay unchanged during the walk.
    const char* m_text;
    int m_length;
    int m_pos = 0;
};

// A plain range test does not depend on the locale and is defined for negative char values, which
// std::isdigit is not.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Name length and 0-based index of a component (see VtTagPathSplitIndex).
void splitComponent(const char* text, int length, int& nameLength, int& index)
{
    nameLength = length;
    index = 0;
    // Walks back over the trailing digits. For "clip12" it stops at 4, which gives the name
    // "clip", number 12 and index 11.
    int digitsStart = length;
    while (digitsStart > 0 && isDigit(text[digitsStart - 1]))
        --digitsStart;
    // Without trailing digits there is no index, and a component made only of digits is itself the
    // name: "12" means the first child called "12".
    if (digitsStart == length || digitsStart == 0)
        return;
    long long number = 0;
    for (int i = digitsStart; i < length; ++i) {
        number = number * 10 + (text[i] - '0');
        // Clamping in each round keeps the next multiplication by ten far inside long long,
        // however many digits the component has, and lets the result fit an int.
        if (number > INT_MAX)
            number = INT_MAX;
    }
    // Numbers count from 1, so a zero is no index and stays in the name: "clip0" looks for the
    // first child called "clip0".
    if (number == 0)
        return;
    nameLength = digitsStart;
    index = static_cast<int>(number - 1);
}

// The component is a slice of the path without its own terminator, so the length decides where it
// ends. Testing the lengths first also keeps memcmp inside both texts.
bool nameEquals(const VtStr& name, const char* text, int length)
{
    return name.length() == length && std::memcmp(name.c_str(), text, static_cast<size_t>(length)) == 0;
}

// The carriage return counts as a blank so that a '{' before a CR LF line end is still seen as the
// last thing on its line.
bool isBlankChar(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// True when a line of the value has a '{' followed only by blanks, or by blanks and a
// comment: inside a block such a line is taken as the opening of a nested block.
bool opensBlock(const VtStr& value)
{
    // Each '{' is tried, not just the first of a line: in "a { b {" the first is followed by text,
    // but the second ends the line and gives true. "a { b }" gives false.
    for (const char* p = value.c_str(); *p; ++p) {
        if (*p != '{')
            continue;
        const char* q = p + 1;
        while (isBlankChar(*q))
            ++q;
        if (*q == '\0' || *q == '\n' || *q == '#')
            return true;
    }
    return false;
}

} // namespace

// --- VtTagWriter ---

VtTagWriter::VtTagWriter(std::ostream& out, const VtStr& indent) : m_out(&out)
{
    setIndent(indent);
}

VtTagWriter::VtTagWriter(std::ostream* out, const VtStr& indent) : m_out(out)
{
    setIndent(indent);
}

void VtTagWriter::setIndent(const VtStr& indent)
{
    // Never null, so that writing it never touches the stream state.
    m_indent = indent.isNull() ? VtStr("") : indent;
}

void VtTagWriter::writeValue(const VtStr& name, const VtStr& value)
{
    std::ostream& out = *m_out;
    if (m_indent.length() > 0 && opensBlock(value)) {
        VtErrorf("Cannot write the value \"%s\" of %s inside a block: a line ending in '{' "
                 "would be read as a block.",
                 value.c_str(), name.c_str());
        // With the bad flag set, later output to this stream has no effect, so a caller that tests
        // the stream sees the failure instead of output that silently lacks one entry.
        out.setstate(std::ios::badbit);
        return;
    }
    out << m_indent.c_str() << name << ": ";
    // Non-empty lines joined by a continuation backslash; continuation lines
    // are not indented.
    const char* p = value.c_str();
    // Stays true until a non-empty line is written, so leading empty lines produce no
    // continuation. A value of "a", an empty line and "b" comes out as "a\" and, on the next line,
    // "b".
    bool first = true;
    while (*p) {
        const char* lineEnd = std::strchr(p, '\n');
        const size_t n = lineEnd ? static_cast<size_t>(lineEnd - p) : std::strlen(p);
        if (n > 0) {
            if (!first)
                out << "\\\n";
            out.write(p, static_cast<std::streamsize>(n));
            first = false;
        }
        p += n;
        if (*p == '\n')
            ++p;
    }
    out << '\n';
}

void VtTagWriter::writeQuoted(const VtStr& name, const VtStr& text)
{
    std::ostream& out = *m_out;
    out << m_indent.c_str() << name << ": ";
    VtWriteQuoted(out, text);
    out << '\n';
}

void VtTagWriter::writePoint(const VtStr& name, float x, float y, float z)
{
    std::ostream& out = *m_out;
    out << m_indent.c_str() << name << ": " << x << ' ' << y << ' ' << z << '\n';
}

void VtTagWriter::writeHex(const VtStr& name, uint64_t value, bool prefix)
{
    std::ostream& out = *m_out;
    out << m_indent.c_str() << name << ": ";
    if (prefix)
        out << "0x";
    // A 64-bit value has at most 16 hexadecimal digits, which fit with the terminator. Formatting
    // here keeps the digits independent of the base and case flags set on the stream.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(value));
    out << digits << std::dec << '\n';
}

void VtTagWriter::writeTimecode(const VtStr& name, VtPackedTimecode timecode, bool withRate)
{
    // Passes through writeValue, as writePath does, so the converted text gets the same line
    // joining and the same check for a '{' inside a block.
    writeValue(name, VtPackedTimecodeToStringSimple(timecode, withRate));
}

void VtTagWriter::writePath(const VtStr& name, const VtStr& path)
{
    writeValue(name, VtToolkitAbbreviateDataPath(path));
}

void VtTagWriter::writeBlock(const VtStr& name, const VtStr& body)
{
    // The body is written between the two calls because writeText takes the indent as beginBlock
    // left it. Indentation already in the body's lines is kept behind it.
    beginBlock(name);
    writeText(body);
    endBlock();
}

void VtTagWriter::writeText(const VtStr& text)
{
    std::ostream& out = *m_out;
    const char* p = text.c_str();
    while (*p) {
        const char* lineEnd = std::strchr(p, '\n');
        const size_t n = lineEnd ? static_cast<size_t>(lineEnd - p) : std::strlen(p);
        if (n > 0) {
            out << m_indent.c_str();
            out.write(p, static_cast<std::streamsize>(n));
            out << '\n';
        }
        p += n;
        if (*p == '\n')
            ++p;
    }
}

void VtTagWriter::beginBlock(const VtStr& name)
{
    *m_out << m_indent.c_str() << name << " {\n";
    m_indent.append("  ");
}

void VtTagWriter::endBlock()
{
    // Shortened before the brace is written, so that "}" lines up with the line that opened the
    // block. The length test keeps the erase in range when setIndent has left fewer than two
    // characters.
    m_indent.erase(0, m_indent.length() < 2 ? m_indent.length() : 2);
    *m_out << m_indent.c_str() << "}\n";
}

void VtWriteQuoted(std::ostream& out, const VtStr& text)
{
    out << '"';
    for (const char* p = text.c_str(); *p; ++p) {
        if (*p == '\\' || *p == '"')
            out << '\\';
        out << *p;
    }
    out << '"';
}

// --- Paths ---

void VtTagPathSplitIndex(const VtStr& component, VtStr& name, int& index)
{
    int nameLength = 0;
    splitComponent(component.c_str(), component.length(), nameLength, index);
    name = nameLength == component.length() ? component : VtStr(component.c_str(), nameLength);
}

VtStr VtTagPathParent(const VtStr& path)
{
    // "a.b.c" gives "a.b", while "a" and ".a" give an empty text. "a..b" gives "a.", which
    // PathCursor rejects for its final dot, so append strips such dots before using the result.
    int pos = 0;
    if (!path.findLast('.', &pos) || pos == 0)
        return VtStr("");
    return VtStr(path.c_str(), pos);
}

// --- VtTagNode ---

VtTagNode::VtTagNode() = default;

// m_checkWord is not copied: a new node gets it from its initializer, and the assignments leave it
// as it is.
VtTagNode::VtTagNode(const VtTagNode& other)
    : m_name(other.m_name), m_value(other.m_value), m_children(other.m_children)
{}

VtTagNode& VtTagNode::operator=(const VtTagNode& other)
{
    if (this != &other) {
        // Copy first: other may lie inside this node's children.
        std::vector<VtTagNode> children(other.m_children);
        m_name = other.m_name;
        m_value = other.m_value;
        m_children = std::move(children);
    }
    return *this;
}

// Only the children are moved. Name and value are copied, so the source keeps both.
VtTagNode::VtTagNode(VtTagNode&& other) noexcept
    : m_name(other.m_name), m_value(other.m_value), m_children(std::move(other.m_children))
{}

VtTagNode& VtTagNode::operator=(VtTagNode&& other) noexcept
{
    if (this != &other) {
        // The children are taken into a local first because other may be one of this node's
        // descendants. The old children, and other with them, are destroyed by the last
        // assignment, after its name and value have been read.
        std::vector<VtTagNode> children(std::move(other.m_children));
        m_name = other.m_name;
        m_value = other.m_value;
        m_children = std::move(children);
    }
    return *this;
}

VtTagNode::~VtTagNode() = default;

bool VtTagNode::read(std::istream& in)
{
    return readEntries(in, 0);
}

bool VtTagNode::readEntries(std::istream& in, int depth)
{
    for (;;) {
        // Fresh for each entry: VtReadTag leaves tag unchanged at the end of the input, so one
        // kept from the previous round would not be null and the end would go unnoticed.
        VtStr tag;
        VtStr value;
        bool isValue = false;
        if (!VtReadTag(in, tag, value, &isValue, VtDefaultStatus))
            return false;
        // A failed read while taking the entry (input ending inside a
        // continued line, say) drops it; a null tag is the end of the input.
        if (in.fail() || tag.isNull())
            return true;
        // Entries with empty text are dropped here, so a tag with nothing after it leaves no node.
        if (value.length() == 0)
            continue;
        VtTagNode child;
        child.m_name = tag;
        if (isValue) {
            child.m_value = value;
            m_children.push_back(std::move(child));
            continue;
        }
        // Each level re-reads its block's body, so the depth is bounded to keep
        // both the stack and the work on hostile input in check.
        if (depth >= kMaxBlockDepth) {
            VtErrorf("Tag blocks are nested deeper than %d levels.", kMaxBlockDepth);
            return false;
        }
        VtISStream body(value.c_str());
        // The child is stored before the result is tested, so entries read ahead of an error
        // inside a nested block stay in the tree. A block whose body held only comments has no
        // children and is dropped.
        const bool ok = child.readEntries(body, depth + 1);
        if (!child.m_children.empty())
            m_children.push_back(std::move(child));
        if (!ok)
            return false;
    }
}

VtTagNode* VtTagNode::findChild(const char* component, int length)
{
    int nameLength = 0;
    int index = 0;
    splitComponent(component, length, nameLength, index);
    for (VtTagNode& child : m_children) {
        // The index falls only when the name matches, since && skips the decrement otherwise. For
        // "clip2" it starts at 1, the first "clip" takes it to 0 and the second is returned.
        if (nameEquals(child.m_name, component, nameLength) && index-- == 0)
            return &child;
    }
    return nullptr;
}

VtTagNode* VtTagNode::find(const VtStr& path)
{
    PathCursor cursor(path);
    if (!cursor.valid())
        return nullptr;
    VtTagNode* node = this;
    const char* component = nullptr;
    int length = 0;
    while (node && cursor.next(component, length))
        node = node->findChild(component, length);
    return node;
}

const VtTagNode* VtTagNode::find(const VtStr& path) const
{
    // The cast is sound because the other find changes nothing, and the result becomes const again
    // on return.
    return const_cast<VtTagNode*>(this)->find(path);
}

int VtTagNode::count(const VtStr& path) const
{
    PathCursor cursor(path);
    if (!cursor.valid())
        return 0;
    VtTagNode* node = const_cast<VtTagNode*>(this);
    const char* component = nullptr;
    int length = 0;
    while (cursor.next(component, length)) {
        // The last component is compared whole, with no index split off: "clip2.track" counts the
        // "track" children of the second "clip", but "clip2" alone counts children literally named
        // "clip2".
        if (cursor.atLast()) {
            int n = 0;
            for (const VtTagNode& child : node->m_children)
                if (nameEquals(child.m_name, component, length))
                    ++n;
            return n;
        }
        node = node->findChild(component, length);
        if (!node)
            return 0;
    }
    return 0;
}

VtTagNode* VtTagNode::findOrCreate(const VtStr& path)
{
    PathCursor cursor(path);
    if (!cursor.valid())
        return nullptr;
    VtTagNode* node = this;
    const char* component = nullptr;
    int length = 0;
    while (cursor.next(component, length)) {
        int nameLength = 0;
        int index = 0;
        splitComponent(component, length, nameLength, index);
        // Counts the children of that name passed so far. If the search fails it holds their
        // total, which is where the appending loop starts: for "clip3" with one "clip" present it
        // runs from 1 to 2 and adds two nodes.
        int matches = 0;
        VtTagNode* found = nullptr;
        for (VtTagNode& child : node->m_children) {
            if (nameEquals(child.m_name, component, nameLength) && matches++ == index) {
                found = &child;
                break;
            }
        }
        if (!found) {
            // Append block nodes of that name until the index exists.
            const VtStr name(component, nameLength);
            for (; matches <= index; ++matches) {
                // May reallocate the vector, so pointers to this node's earlier children, and to
                // nodes below them, must not be used afterwards.
                node->m_children.emplace_back();
                node->m_children.back().m_name = name;
            }
            found = &node->m_children.back();
        }
        node = found;
    }
    return node;
}

VtTagNode* VtTagNode::append(const VtStr& path)
{
    PathCursor cursor(path);
    if (!cursor.valid())
        return nullptr;
    // Empty components are ignored, so the parent path is taken without the
    // dots that end it.
    VtStr parentPath = VtTagPathParent(path);
    int end = parentPath.length();
    while (end > 0 && parentPath.c_str()[end - 1] == '.')
        --end;
    VtTagNode* parent = this;
    if (end > 0) {
        parent = findOrCreate(VtStr(parentPath.c_str(), end));
        if (!parent)
            return nullptr;
    }
    // Starting at -1 makes a path without a dot take its name from offset 0. The name is not
    // split, so appending "a.clip2" adds a child named "clip2" and not a second "clip".
    int pos = -1;
    path.findLast('.', &pos);
    parent->m_children.emplace_back();
    parent->m_children.back().m_name = VtStr(path.c_str() + pos + 1);
    return &parent->m_children.back();
}

void VtTagNode::setValue(const VtStr& path, const VtStr& value)
{
    if (value.length() == 0) {
        // Only an existing node can be removed; a missing one is not created
        // just to be removed again (nor left behind as an empty block).
        VtTagNode* node = find(path);
        if (node && node->m_value != value)
            remove(path);
        return;
    }
    VtTagNode* node = findOrCreate(path);
    // An equal value returns early, so the node's children and pointers to them are left alone.
    if (!node || node->m_value == value)
        return;
    // Assigned before the children are cleared, because value may refer to the text of one of
    // them.
    node->m_value = value;
    node->m_children.clear();
}

void VtTagNode::setValuef(const VtStr& path, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A format that yields no characters ends in the removing branch of setValue.
    setValue(path, VtStr(text));
}

void VtTagNode::setSubtree(const VtStr& path, const VtTagNode& node)
{
    // node may lie inside this tree: take its contents before changing it.
    if (!node.isBlock()) {
        // A copy rather than a reference, since setValue may reallocate the vector that holds
        // node.
        const VtStr value = node.m_value;
        setValue(path, value);
        return;
    }
    std::vector<VtTagNode> children(node.m_children);
    VtTagNode* target = findOrCreate(path);
    if (!target)
        return;
    // The null value makes the target a block whatever it was before. Its name still comes from
    // the path, not from node.
    target->m_value = VtStr();
    target->m_children = std::move(children);
}

void VtTagNode::remove(const VtStr& path)
{
    PathCursor cursor(path);
    if (!cursor.valid())
        return;
    // Holds the nodes from this one down to the target, so "a.b.c" gives four entries. Nothing is
    // erased until the whole path has been found.
    std::vector<VtTagNode*> chain{this};
    const char* component = nullptr;
    int length = 0;
    while (cursor.next(component, length)) {
        VtTagNode* child = chain.back()->findChild(component, length);
        if (!child)
            return;
        chain.push_back(child);
    }
    // Erasing from a parent's children leaves the parent itself (held by the
    // grandparent) in place, so the chain stays valid upwards.
    for (size_t i = chain.size() - 1; i > 0; --i) {
        std::vector<VtTagNode>& siblings = chain[i - 1]->m_children;
        // Siblings lie contiguously in the vector, so the pointer difference is the child's
        // position. The loop stops at the first parent that still has children, and since i ends
        // at 1 this node itself is never removed.
        siblings.erase(siblings.begin() + (chain[i] - siblings.data()));
        if (!siblings.empty())
            break;
    }
}

void VtTagNode::removeChild(VtTagNode** child)
{
    if (!child)
        return;
    // The range test leaves the children alone when the pointer is not one of them. The caller's
    // pointer is nulled in either case, because after an erase it would name the next sibling or
    // the end.
    VtTagNode* node = *child;
    if (node && !m_children.empty() && node >= m_children.data()
        && node < m_children.data() + m_children.size())
        m_children.erase(m_children.begin() + (node - m_children.data()));
    *child = nullptr;
}

void VtTagNode::clear()
{
    // A null value makes a former value node an empty block, not a value node with empty text.
    m_value = VtStr();
    m_children.clear();
}

void VtTagNode::write(VtTagWriter& writer) const
{
    if (isBlock()) {
        writer.beginBlock(m_name);
        writeChildren(writer);
        writer.endBlock();
        return;
    }
    if (m_value.endsWith("\\"))
        writer.writeValue(m_name, m_value + " ");
    else
        writer.writeValue(m_name, m_value);
}

void VtTagNode::writeChildren(VtTagWriter& writer) const
{
    for (const VtTagNode& child : m_children)
        child.write(writer);
}

namespace {

// Rounds down to an even number of blanks, so five characters give four. With only blanks in the
// indent, the two that endBlock takes from the front are equal to the two that beginBlock added at
// the back.
VtStr writerIndent(const VtStr& indent)
{
    VtStr blanks("");
    if (!indent.isNull())
        blanks.appendFill(indent.length() / 2 * 2, ' ');
    return blanks;
}

} // namespace

void VtTagNode::writeChildrenTo(std::ostream& out, const VtStr& indent) const
{
    VtTagWriter writer(out, writerIndent(indent));
    writeChildren(writer);
}

void VtTagNode::writeTo(std::ostream& out, const VtStr& indent) const
{
    VtTagWriter writer(out, writerIndent(indent));
    write(writer);
}

bool VtTagNode::operator==(const VtTagNode& other) const
{
    // Comparing the vectors calls this operator for each pair of children, so the whole subtree is
    // compared unless a difference ends it early.
    return this == &other
        || (m_name == other.m_name && m_value == other.m_value && m_children == other.m_children);
}

// --- Byte buffer ---

void VtGrowBuffer(VtByteBuffer& buffer, char*& cursor, size_t n)
{
    // n is the room wanted after the cursor, not after the old end: with the cursor at 100 in a
    // 128-byte area, n = 50 gives 150 bytes. A null buffer or cursor counts as nothing used.
    const size_t used = buffer.begin && cursor ? static_cast<size_t>(cursor - buffer.begin) : 0;
    // Allocated before the old area is freed, so the bytes can be copied and the buffer is
    // untouched if new throws. Other pointers into the old area are invalid after the call.
    char* area = new char[used + n];
    if (used > 0)
        std::memcpy(area, buffer.begin, used);
    delete[] buffer.begin;
    buffer.begin = area;
    buffer.end = area + used + n;
    cursor = area + used;
}

bool VtReadFileIntoBuffer(VtByteBuffer& buffer, const VtStr& path)
{
    if (!VtToolkitCheckReadable(path, VtDefaultStatus))
        return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        VtError("Unable to open file.");
        return false;
    }
    // Starts at -1 so that a failed seek and a failed ftell are caught by the same test.
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        length = std::ftell(file);
    if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        VtError("Unable to read file.");
        return false;
    }
    // An empty file still gets an area, with begin equal to end, which the holder must free. No
    // zero follows the last byte, so the contents are not a terminated string.
    char* area = new char[static_cast<size_t>(length)];
    const size_t got = std::fread(area, 1, static_cast<size_t>(length), file);
    std::fclose(file);
    if (got != static_cast<size_t>(length)) {
        // A short read would hand back a buffer with a stale tail.
        delete[] area;
        VtError("Unable to read file.");
        return false;
    }
    buffer.begin = area;
    buffer.end = area + length;
    return true;
}

bool VtWriteBufferToFile(const VtByteBuffer& buffer, const VtStr& path)
{
    if (!VtToolkitCheckWritable(path, VtDefaultStatus))
        return false;
    VtReplacingFile file(path, std::ios::binary);
    if (!file.is_open()) {
        VtError("Unable to create file.");
        return false;
    }
    // Everything up to end is written, including space after a user's cursor, so end must mark the
    // last filled byte. A null begin writes no bytes, yet the file is still committed.
    const size_t n = buffer.begin ? static_cast<size_t>(buffer.end - buffer.begin) : 0;
    if (n > 0) file.write(buffer.begin, static_cast<std::streamsize>(n));
    // commit() flushes: a full disk shows up there.
    if (!file.commit()) {
        VtError("Unable to write file.");
        return false;
    }
    return true;
}
