#pragma once

#include "toolkit/str.h"
#include "toolkit/timecode.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

// Writer of the tagged-entry syntax read by VtReadTag: value entries
// (name, ": ", value) and blocks (name, " {", entries, "}"), each line led by
// the indent, which grows by two blanks per open block. A null name sets the
// stream's bad flag, so nothing more is written.
class VtTagWriter
{
public:
    // A writer on out (which must outlive it) with the given indent (null: none).
    explicit VtTagWriter(std::ostream& out, const VtStr& indent = VtStr(""));
    explicit VtTagWriter(std::ostream* out, const VtStr& indent = VtStr(""));

    std::ostream& stream() { return *m_out; }
    const VtStr& indent() const { return m_indent; }
    void setIndent(const VtStr& indent);

    // name: value. The non-empty lines of a multi-line value are joined by a
    // backslash and a line feed; an empty value writes "name: " alone. Inside a
    // block (non-empty indent) a value with a line ending in '{' (blanks or a
    // comment may follow) would read back as a block: it is not written, an
    // error naming it goes on the default status and the stream's bad flag is set.
    void writeValue(const VtStr& name, const VtStr& value);
    // name: "text", with backslashes doubled and double quotes escaped.
    void writeQuoted(const VtStr& name, const VtStr& text);
    // name: x y z, as the stream formats floats. Takes any point with float
    // members x, y, z (VtPoint of the math library).
    template <class Point>
    void writePoint(const VtStr& name, const Point& point)
    {
        writePoint(name, point.x, point.y, point.z);
    }
    void writePoint(const VtStr& name, float x, float y, float z);
    // name: value in lower-case hexadecimal ("0x" first with prefix); the
    // stream is left in decimal.
    void writeHex(const VtStr& name, uint64_t value, bool prefix);
    // name: the timecode as "HH:MM:SS:FF" (with "/rate" when withRate is set).
    void writeTimecode(const VtStr& name, VtPackedTimecode timecode, bool withRate);
    // name: path, a leading data directory written as its variable.
    void writePath(const VtStr& name, const VtStr& path);
    // name {, each non-empty line of body one level deeper, }.
    void writeBlock(const VtStr& name, const VtStr& body);
    // Each non-empty line of text on its own line after the indent.
    void writeText(const VtStr& text);
    // Opens a block (indent, name, " {") and adds two blanks to the indent.
    void beginBlock(const VtStr& name);
    // Drops the indent's first two characters and closes the block ("}").
    void endBlock();

private:
    std::ostream* m_out;
    VtStr m_indent;
};

// Writes text in double quotes with backslashes doubled and double quotes
// escaped, without name or line end.
void VtWriteQuoted(std::ostream& out, const VtStr& text);

// Paths into a tag tree: components separated by '.', empty components
// ignored; a path must not end in '.'. A component "name<n>" (n >= 1, the
// component not all digits) selects the n-th child called name.

// Splits a path component into its name and a 0-based index (0 without one).
void VtTagPathSplitIndex(const VtStr& component, VtStr& name, int& index);
// The text before the path's last '.'; empty when there is none or when that
// '.' is the first character.
VtStr VtTagPathParent(const VtStr& path);

// In-memory tree of tag entries. A value node has a non-null value and no
// children; a block node has a null value and holds children by value, in
// file order (several may share a name). Pointers handed out into a tree are
// valid until the children of their parent change.
class VtTagNode
{
public:
    static constexpr uint64_t kCheckWord = 0x1122eeff;
    // Deepest nesting of blocks that read accepts.
    static constexpr int kMaxBlockDepth = 256;

    // Empty node: null name and value, no children.
    VtTagNode();
    // Deep copy.
    VtTagNode(const VtTagNode& other);
    VtTagNode& operator=(const VtTagNode& other);
    VtTagNode(VtTagNode&& other) noexcept;
    VtTagNode& operator=(VtTagNode&& other) noexcept;
    ~VtTagNode();

    uint64_t checkWord() const { return m_checkWord; }
    const VtStr& name() const { return m_name; }
    void setName(const VtStr& name) { m_name = name; }
    const VtStr& value() const { return m_value; }
    bool isBlock() const { return m_value.isNull(); }
    std::vector<VtTagNode>& children() { return m_children; }
    const std::vector<VtTagNode>& children() const { return m_children; }

    // Appends the entries of the stream to the children: value entries with a
    // value, blocks with at least one entry. False after a syntax error (on
    // the default status) and after blocks nested deeper than kMaxBlockDepth;
    // the entries read before it stay.
    bool read(std::istream& in);

    // The node at the path below this one; null for an empty path or a
    // missing component.
    VtTagNode* find(const VtStr& path);
    const VtTagNode* find(const VtStr& path) const;
    // Number of children named exactly like the last component (no index)
    // below the node reached by the others; 0 when that node is missing.
    int count(const VtStr& path) const;
    // find, creating missing nodes: block nodes of a component's name are
    // appended until its index exists. Null for an empty path.
    VtTagNode* findOrCreate(const VtStr& path);
    // A new block node named by the last component (taken as it is), appended
    // to the node at the parent path (created when missing; this node when
    // there is none). Null when the path has no last component.
    VtTagNode* append(const VtStr& path);
    // Sets the value of the node at the path (created when missing) when it
    // differs: a non-empty value replaces value and children; an empty one
    // removes the node (and parents left empty). An empty value on a missing
    // node changes nothing.
    void setValue(const VtStr& path, const VtStr& value);
    // setValue with printf-style text (at most 1023 characters).
    void setValuef(const VtStr& path, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The node at the path (created when missing) takes node's contents: the
    // children of a block (value null), or the value as by setValue.
    void setSubtree(const VtStr& path, const VtTagNode& node);
    // Removes the node at the path; parents left without children are removed
    // in turn, up the path. A missing path changes nothing.
    void remove(const VtStr& path);
    // Removes *child when it is one of this node's children and sets *child
    // to null.
    void removeChild(VtTagNode** child);
    // Value null, no children; the name stays.
    void clear();

    // Writes the node: a block as name " {", its children one level deeper
    // and "}"; a value node with writeValue (a blank after a final backslash,
    // so that it is not read as a continuation).
    void write(VtTagWriter& writer) const;
    void writeChildren(VtTagWriter& writer) const;
    // As write / writeChildren on a writer whose indent is two blanks per two
    // characters of indent (none for null).
    void writeChildrenTo(std::ostream& out, const VtStr& indent) const;
    void writeTo(std::ostream& out, const VtStr& indent) const;

    // The same node, or equal names, values and children (in order).
    bool operator==(const VtTagNode& other) const;
    bool operator!=(const VtTagNode& other) const { return !(*this == other); }

private:
    // read for entries inside depth enclosing blocks.
    bool readEntries(std::istream& in, int depth);
    // The child of this node selected by a path component; null when missing.
    VtTagNode* findChild(const char* component, int length);

    uint64_t m_checkWord = kCheckWord;
    VtStr m_name;
    VtStr m_value;
    std::vector<VtTagNode> m_children;
};

// A byte area allocated with new[]: begin up to end, the end of the space.
// How far it is filled is a cursor held by the user. The holder frees the
// area with delete[] begin.
struct VtByteBuffer
{
    char* begin = nullptr;
    char* end = nullptr;
};

// Moves the buffer to a new area of (cursor - begin) + n bytes holding the
// bytes before the cursor; the cursor keeps its offset. Bytes after the cursor
// are not kept.
void VtGrowBuffer(VtByteBuffer& buffer, char*& cursor, size_t n);
// Reads the whole file into a new area of exactly its length (the buffer must
// be empty). False with errors on the default status when it cannot.
bool VtReadFileIntoBuffer(VtByteBuffer& buffer, const VtStr& path);
// Creates or truncates the file and writes begin to end. False with errors on
// the default status when it cannot.
bool VtWriteBufferToFile(const VtByteBuffer& buffer, const VtStr& path);
