#pragma once

#include "toolkit/status.h"
#include "toolkit/str.h"

// A cursor over a zero-terminated block text in memory (the text a tag reader collected for
// one block: lines starting at their first non-blank character, each ended by a line feed),
// for the sections that are scanned in place instead of being read tag by tag. Keywords are
// exact and case-sensitive; only the space character counts as a blank before an entry or a
// value. The text is the caller's and must outlive the cursor.
//
// A section reader loops: skipSpaces, then tries its keys (atKeyword, readNameEntry,
// openBlock, ...), ends at atSectionEnd and otherwise passes the entry over with
// skipUnknownEntry. Every failure pushes its messages on the given status and returns
// false (or Failed).

// The result of trying one key at the cursor.
enum class VtCursorEntry {
    NotHere,  // the key does not stand at the cursor; nothing consumed
    Read,     // the entry was read
    Failed,   // the key stood there but its value failed (messages on the status)
};

class VtTextCursor
{
public:
    explicit VtTextCursor(const char* text) : m_pos(text) {}

    const char* position() const { return m_pos; }
    void setPosition(const char* position) { m_pos = position; }
    char peek() const { return *m_pos; }
    bool atEnd() const { return *m_pos == '\0'; }
    // At "}" or the end of the text: where an entry loop ends.
    bool atSectionEnd() const { return *m_pos == '}' || *m_pos == '\0'; }

    // Skips space characters (never tabs or line ends).
    void skipSpaces();
    // True when keyword stands at the cursor, not followed by a letter, digit or '_'.
    bool atKeyword(const char* keyword) const;

    // "KEY: name": the keyword, ":" right after it, spaces, a name (readName), then the line
    // end is consumed. A bad name adds "Invalid value for <key>." on top of its message.
    VtCursorEntry readNameEntry(const char* keyword, VtStr& name, VtStatus& status);
    // A name: every character up to the line end except blanks, tabs and a backslash before
    // a line end; it may be empty. Blanks and tabs may follow it up to the line end, which is
    // left at the cursor; anything else after it gives "Names cannot contain spaces.".
    bool readName(VtStr& name, VtStatus& status);
    // "KEY {": the keyword, spaces, "{", then only spaces and an optional "#" comment up to
    // the line end, which is consumed. False, nothing consumed, when it does not match.
    bool openBlock(const char* keyword);
    // "KEY: n": a decimal int after spaces ("Invalid int value." then "Unable to read
    // <key>." when there are no digits or it leaves the 32-bit range); the rest of the line
    // is skipped, a backslash before the line end continuing it.
    VtCursorEntry readIntEntry(const char* keyword, int& value, VtStatus& status);

    // After a closing "}" or a value that ends a line: spaces, an optional "#" comment, then
    // the line end (consumed) or the end of the text; otherwise "Invalid character ('c')
    // trailing '}'.".
    bool checkLineEnd(VtStatus& status);
    // Where a section named key stopped: a "}" is consumed with checkLineEnd; anything else
    // fails, at the end of the text with "Hit end of file without reading '}'.". Every
    // failure ends with "Error at end of <key> section.".
    bool closeSection(const char* key, VtStatus& status);
    // An entry no key matched: an identifier followed by ":" (the rest of the line, with
    // continuations, is skipped) or by an opener (the block up to its matching "}" is
    // skipped); anything else, an empty line included, gives "No ':' or '{' following tag
    // '<identifier>'.".
    bool skipUnknownEntry(VtStatus& status);
    // The text of a block whose opener was just consumed, up to (not including) the line of
    // its matching "}"; the cursor then stands after that line. On an error (the block-text
    // messages, naming key) text is null and the cursor stays.
    bool takeBlockText(const char* key, VtStr& text, VtStatus& status);

    // After spaces, a float as strtof converts it (which skips any white space, line ends
    // included); "0" or "1" right before a space or line end is taken without conversion.
    // Nothing convertible: "Invalid float value." and value 0.
    bool readFloat(float& value, VtStatus& status);
    // count floats in a row; the first failure sets all of them to 0.
    bool readFloats(float* values, int count, VtStatus& status);
    // After spaces, a 1-based index: a digit 1 to 9, then digits, at most 9 in all;
    // otherwise "Invalid vertex index value." and the cursor stays.
    bool readVertexIndex(int& index, VtStatus& status);

private:
    const char* m_pos;
};
