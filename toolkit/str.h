#pragma once

#include <cstdarg>
#include <cstdint>
#include <iosfwd>

class VtAbstractEnv;

// Reference-counted string.
//
// A VtStr is a small handle (representation pointer + offset) on a shared,
// reference-counted character buffer. Copies share the buffer; a handle that
// is about to change shared text first takes a private copy (copy on write).
// The offset lets front removal and suffixes share the buffer without copying.
//
// A null string (no representation) differs from the empty string (a buffer
// holding only the terminator). Unless an operation says otherwise, a null
// string reads as the empty text, and an operation that changes the text gives
// it a representation first.
//
// Positions and lengths are 32-bit ints counted from the handle's offset.
//
// Reference counts are plain (non-atomic) integers: strings are not shared
// across threads, so a string may be used from several threads only when no
// representation is shared between threads.

// Shared representation: an array-allocated buffer whose allocation is the
// size rounded up to a multiple of 4 bytes, plus the count of handles on it.
class VtStrRep
{
public:
    // Buffer holding a copy of the characters; count 0 until a handle takes it.
    explicit VtStrRep(const char* text);
    // Buffer holding the first n characters of text and a terminator.
    VtStrRep(const char* text, int n);
    // Buffer holding a copy of the other buffer from its start; count 0.
    VtStrRep(const VtStrRep& other);
    ~VtStrRep();
    VtStrRep& operator=(const VtStrRep&) = delete;

    // Sets buffer and size from a character pointer without freeing anything.
    void init(const char* text);
    // Frees the buffer, then as init.
    VtStrRep& operator=(const char* text);
    // Frees the buffer; data none, size 0.
    void freeText();

    void addRef() { ++m_refCount; }
    void removeRef() { --m_refCount; }

    // Changes the size (terminator included). Within the same 4-byte granule
    // only the size changes and no terminator is written; otherwise the buffer
    // is reallocated, copied from its start and terminated at
    // min(newSize - 1, old text end).
    void setSize(uint64_t newSize);
    // size + n; no terminator written.
    void grow(int n);
    // size becomes pos + 1, terminator at pos.
    void truncate(int pos);
    // size + n, terminator at the new size - 1.
    void extend(int n);

    int length() const { return static_cast<int>(m_size) - 1; }
    uint64_t size() const { return m_size; }
    char* data() const { return m_data; }
    int32_t refCount() const { return m_refCount; }

private:
    char* m_data = nullptr;
    uint64_t m_size = 0;
    int32_t m_refCount = 0;
};

class VtStr
{
public:
    // The null string.
    VtStr() = default;
    // Null pointer: the null string; otherwise a copy of the text.
    VtStr(const char* text);
    // Null pointer: the null string; otherwise the first n characters (none of
    // them zero) and a terminator.
    VtStr(const char* text, int n);
    // Shares the source's representation and offset.
    VtStr(const VtStr& other);
    ~VtStr();

    // Shares the source's representation; self-assignment does nothing.
    VtStr& operator=(const VtStr& other);
    // Null pointer: null string. A pointer into the own buffer whose text ends
    // at the buffer's terminator only moves the offset; otherwise a new copy.
    VtStr& operator=(const char* text);

    // Releases the representation; the string becomes null.
    void clear();
    // Makes the representation private (copy of the own text, offset 0).
    void detach();
    // Releases the own representation and shares other's representation and offset.
    void assignRep(const VtStr& other);

    // --- Access ---
    bool isNull() const { return m_rep == nullptr; }
    int length() const { return m_rep ? static_cast<int>(m_rep->size() - m_offset) - 1 : 0; }
    int size() const { return length() + 1; }
    // The text (empty for a null string); valid until the string next changes.
    const char* c_str() const { return m_rep ? m_rep->data() + m_offset : ""; }
    VtStrRep* rep() const { return m_rep; }
    // Index in the representation's buffer at which this handle's text begins.
    uint64_t offset() const { return m_offset; }
    bool isValidIndex(int i) const { return i >= 0 && i < length(); }
    // Puts one character at a position (detaches first when shared).
    void setChar(int pos, char c);
    // New[]-allocated copy of the text; the caller frees it with delete[].
    char* dupText() const;
    // Pointer to the terminating zero (null for a null string); aborts the
    // process when the buffer's first zero is not where the size says.
    const char* terminatorPtr() const;

    // --- Changing the text in place (each returns *this) ---
    VtStr& append(const char* text);
    // printf-style into a 1024-byte buffer (at most 1023 characters), appended.
    VtStr& appendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // For n > 0 appends n copies of c; otherwise nothing.
    VtStr& appendFill(int n, char c);
    // Appends n copies of c.
    VtStr& appendChars(int n, char c);
    // Appends text made exactly width characters long (cut or blank-padded).
    VtStr& appendPadded(const char* text, int width);
    // For n > 0 inserts n copies of c at the front.
    VtStr& prependFill(int n, char c);
    VtStr& insert(int pos, const char* text);
    // Inserts n characters of text at pos; text may lie inside the own text.
    VtStr& insert(int pos, const char* text, int n);
    // Grows by n, moves the rest up by n and copies the n bytes in.
    VtStr& insertBytes(int pos, const char* bytes, int n);
    VtStr& insertChar(int pos, char c);
    // Removes n characters at pos. At position 0 this moves the offset only,
    // unless the string is private and the new offset reaches half the buffer.
    VtStr& erase(int pos, int n);
    VtStr& eraseChar(int pos);
    // Removes the characters from a up to, not including, b.
    VtStr& eraseRange(int a, int b);
    // Removes the first occurrence of pattern, if any.
    VtStr& removeFirst(const char* pattern);
    // Replaces the first occurrence of pattern, if any.
    VtStr& replaceFirst(const char* pattern, const char* replacement);
    // Replaces the n characters at pos by text.
    VtStr& replaceAt(int pos, int n, const char* text);
    // Replaces every occurrence of pattern, never rescanning a replacement;
    // an empty pattern leaves the string unchanged.
    VtStr& replaceAll(const char* pattern, const char* replacement);
    // Cuts the text to n characters or pads it with blanks up to n.
    VtStr& setLength(int n);
    // Cuts at pos without detaching; the caller must hold a private representation.
    VtStr& truncateInPlace(int pos);
    // Removes leading white space; with keepLineEnds set, CR and LF stop it.
    VtStr& trimLeading(bool keepLineEnds = false);
    VtStr& trimTrailing();
    // Removes every white-space character.
    VtStr& removeWhiteSpace();
    VtStr& toUpper();
    VtStr& toLower();
    // Replaces the text by printf-style text (at most 1023 characters); the
    // arguments may refer to the own text.
    VtStr& format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Removes the indentation common to all non-empty lines; leading empty
    // lines vanish.
    VtStr& removeCommonIndent();

    // --- Environment-variable expansion (defined with the environment in system/) ---
    // Replaces $NAME references by the environment's values; with stripSlashes
    // set, trailing '/' of each value are dropped first. Unknown names stay.
    VtStr& expandVariables(VtAbstractEnv& env, bool stripSlashes);
    VtStr& expandVariablesFrom(VtAbstractEnv& env);
    VtStr& expandSystemVariables();
    VtStr& expandPathVariables(VtAbstractEnv& env);
    VtStr& expandSystemPathVariables();
    // Replaces a leading path equal to the variable's value by "$" and its name;
    // true when it did.
    bool abbreviateWithVariable(const VtStr& name, VtAbstractEnv& env);
    bool abbreviateWithSystemVariable(const VtStr& name);

    // --- Search and comparison ---
    // True when pattern occurs; its position through pos when given.
    bool find(const char* pattern, int* pos = nullptr) const;
    bool find(char c, int* pos = nullptr) const;
    // The n-th occurrence (n >= 1) of c; false when there are fewer.
    bool findNth(char c, int n, int* pos = nullptr) const;
    bool findLast(char c, int* pos = nullptr) const;
    // Position of the last c, or 2147483647 when there is none.
    int lastIndexOf(char c) const;
    int countChar(char c) const;
    bool findFirstDigit(int* pos = nullptr) const;
    int countTrailingSlashes() const;
    // Skips characters of the delimiter set, then gives start and end
    // (exclusive) of the following token; false and start -1 when only
    // delimiters remain.
    bool findToken(const char* delimiters, int& start, int& end) const;
    int compare(const char* text) const;
    int compareN(const char* text, int n) const;
    // 0 when the text begins with the argument.
    int startsWith(const char* text) const;
    // Case-insensitive over at most n characters: -1, 0 or 1; n < 1 gives 0.
    int compareNoCaseN(const char* text, int n) const;
    // Case-insensitive over the larger length: 0 means equal apart from case.
    int compareNoCase(const char* text) const;
    int startsWithNoCase(const char* text) const;
    // strcoll after the process-wide VtFixLocale.
    int collate(const VtStr& other) const;
    bool endsWith(const char* text) const;

    // A null string equals only a null pointer / another null string.
    bool operator==(const char* text) const;
    bool operator==(const VtStr& other) const;
    bool operator!=(const char* text) const { return !(*this == text); }
    bool operator!=(const VtStr& other) const { return !(*this == other); }
    // strcmp ordering.
    bool operator<(const VtStr& other) const;
    bool operator>(const VtStr& other) const;
    bool operator<=(const VtStr& other) const;
    bool operator>=(const VtStr& other) const;
    bool operator<(const char* text) const;
    bool operator>(const char* text) const;
    bool operator<=(const char* text) const;
    bool operator>=(const char* text) const;

    // --- Conversions (the whole text must be the number) ---
    // strtod; out is written in every case. Infinities and NaN fail unless
    // allowNonFinite is set.
    bool toDouble(double& out, bool allowNonFinite = false) const;
    bool toDouble(double* out, bool allowNonFinite = false) const { return toDouble(*out, allowNonFinite); }
    // toDouble, narrowed to float; out written when given. Without allowNonFinite a
    // number beyond the float range fails as well.
    bool toFloat(float* out = nullptr, bool allowNonFinite = false) const;
    bool toFloat(float& out, bool allowNonFinite = false) const { return toFloat(&out, allowNonFinite); }
    // strtol base 10, no range check.
    bool toLong(long& out) const;
    bool toLong(long* out) const { return toLong(*out); }
    // toLong truncated to 32 bits.
    bool toInt(int& out) const;
    bool toInt(int* out) const { return toInt(*out); }
    // strtol base 16 truncated to 32 bits.
    bool toIntHex(int& out) const;
    bool toIntHex(int* out) const { return toIntHex(*out); }
    // Leading base-10 integer: value written in every case, consumed count on
    // success; false on a range error.
    bool parseLeadingInt(int& value, int& consumed) const;
    // "1"/TRUE/ON/YES and "0"/FALSE/OFF/NO (case ignored); otherwise false
    // with out unchanged.
    bool toBool(bool& out) const;
    bool toBool(bool* out) const { return toBool(*out); }

    // --- Streams ---
    // Reads one white-space-delimited word; unchanged when nothing is left.
    std::istream& readWord(std::istream& in);
    // Reads one whole line of any length, without LF and a trailing CR; the
    // null string at the end of the input.
    std::istream& readLine(std::istream& in);
    // Reads at most n - 1 characters up to delim (which stays in the stream);
    // never null afterwards.
    std::istream& getFromStream(std::istream& in, int n, char delim = '\n');

private:
    void release();
    void setRep(VtStrRep* rep, uint64_t offset);
    void ensureRep();
    void makePrivate();
    bool pointsIntoBuffer(const char* p) const;
    void removeBytes(int pos, int n);
    void vformat(bool appendMode, const char* format, va_list args);

    VtStrRep* m_rep = nullptr;
    uint64_t m_offset = 0;
};

bool operator==(const char* text, const VtStr& s);
bool operator!=(const char* text, const VtStr& s);
bool operator<(const char* text, const VtStr& s);
bool operator>(const char* text, const VtStr& s);
bool operator<=(const char* text, const VtStr& s);
bool operator>=(const char* text, const VtStr& s);

// Writes the text; a null string writes nothing and sets the bad flag.
std::ostream& operator<<(std::ostream& out, const VtStr& s);
// Reads one word (VtStr::readWord).
std::istream& operator>>(std::istream& in, VtStr& s);

VtStr operator+(const VtStr& a, const char* b);
VtStr operator+(const VtStr& a, const VtStr& b);
VtStr operator+(const char* a, const VtStr& b);

// Copy set to exactly n characters (cut or blank-padded).
VtStr VtStrLeft(const VtStr& s, int n);
// n > 0: copy sharing the buffer at the last n characters (n <= length);
// n <= 0: a new empty string, also for a null source.
VtStr VtStrRight(const VtStr& s, int n);
// Without the first n characters.
VtStr VtStrFrom(const VtStr& s, int n);
// Without the last n characters.
VtStr VtStrDropLast(const VtStr& s, int n);
// len > 0: len characters from pos, blank-padded; len <= 0: copy of s.
VtStr VtStrMid(const VtStr& s, int pos, int len);
// At most len characters from pos; never null.
VtStr VtStrSubstring(const VtStr& s, int pos, int len);
// Copy with n characters removed at pos.
VtStr VtStrErase(const VtStr& s, int pos, int n);
// First token as a new string; null when s is null or holds only delimiters.
VtStr VtStrFirstToken(const VtStr& s, const char* delimiters);
// Takes the first token off source (up to and including the delimiter that
// ends it); null when none is left. Source becomes null after its last token.
VtStr VtStrNextToken(VtStr& source, const char* delimiters);
// Takes the first line off source (without the LF); null for a null source.
// Source becomes null after a last line without LF.
VtStr VtStrTakeLine(VtStr& source);
// Copy with $NAME references expanded from env (no slash stripping).
VtStr VtStrExpandVariables(const VtStr& s, VtAbstractEnv& env);
// New string formatted into a 1024-byte buffer (at most 1023 characters).
VtStr VtStrVFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Once per process: with LANG set to a name with an encoding suffix, switches
// every locale category to "POSIX" and rewrites LANG; reports an unset LANG.
void VtFixLocale();
