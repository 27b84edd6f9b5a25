#pragma once

#include "toolkit/array.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <istream>
#include <map>

// Random access by name to a keyword file in the tag syntax (value entries
// and sections nested up to kMaxSectionDepth levels). A section is read only when a reader
// first looks inside it; every message names the entry by its dotted path.
//
// Usual order for a single value: enterValue, takeValue, token parsers on
// valueBuffer, checkValueConsumed, leaveSection. For a section: count or
// has, enterSection (or enterValue), expectSection, its own entries,
// reportUnknownValues, leaveSection. Every successful enter is paired with
// one leave.

// One value of a key: a single value or a section.
class VhScannerValue
{
public:
    VhScannerValue() = default;
    // Deletes the owned stream and, recursively, every child value.
    virtual ~VhScannerValue();
    VhScannerValue(const VhScannerValue&) = delete;
    VhScannerValue& operator=(const VhScannerValue&) = delete;

    // Reads the section's entries into children unless already done. False
    // when the syntax is broken (error on VtDefaultStatus); the entries read
    // before the error stay, and the section is not read again.
    bool parse();

    // Entries of a section by key (byte order), each key's values in file order.
    std::map<VtStr, VtDArray<VhScannerValue*>> children;
    // A single value's text, or a section's body until it is parsed.
    VtStr text;
    // The key under which the parent section holds this value (its map key); null for the
    // root. Paths are built from it, so a path costs its depth, not its siblings.
    const VtStr* key = nullptr;
    // The stream the section is parsed from, and whether it belongs to the value.
    std::istream* stream = nullptr;
    bool ownsStream = false;
    bool isValue = false;
    bool used = false;
    bool parsed = false;
    // 1-based line of the entry's tag in the source; 0 when not known (the root, or a source
    // that cannot tell its position).
    int line = 0;
};

class VhScanner : public VhScannerValue
{
public:
    using Value = VhScannerValue;

    // Deepest nesting of sections that is parsed; a section below it gives
    // "Sections are nested deeper than 256 levels." on VtDefaultStatus and
    // holds no entries.
    static constexpr int kMaxSectionDepth = 256;

    // Root section over the caller's stream, which must outlive the scanner.
    explicit VhScanner(std::istream& source);
    ~VhScanner() override = default;

    // The values of the key in the current entry (parsing it first); null
    // when the key is absent or the parse failed.
    VtDArray<Value*>* find(const VtStr& key);
    bool has(const VtStr& key);
    int count(const VtStr& key);

    // Enters the key's only value. No value gives "No value specified for
    // <path>.", several "Multiple values specified for <path>." (errors on
    // status); false, nothing entered.
    bool enterValue(const VtStr& key, VtStatus& status);
    bool enterValueDefault(const VtStr& key);
    // Enters the key's value at index (from 0), which the caller made sure exists.
    void enterSection(const VtStr& key, int index);
    // Copies the current single value into the value buffer; a section gives
    // "Invalid value specified for <path>." on status and false.
    bool takeValue(VtStatus& status);
    // Warns "Extra characters after value for <path>." on status when more
    // than blanks and '#' comment lines is left in the value buffer.
    void checkValueConsumed(VtStatus& status);
    // True for a section; a single value gives "<path> specifies a single
    // value, but should be a section." on VtDefaultStatus and false.
    bool expectSection();
    // Warns "Unknown value: <path>." on VtDefaultStatus for every key of the
    // current entry whose first value was never entered, in key order.
    bool reportUnknownValues();
    // Leaves the current entry (the root is never left).
    void leaveSection();

    // Keys of the open entries below the root joined by "." (empty at the root).
    VtStr currentPath() const;
    // currentPath(), "." when that is not empty, then the key.
    VtStr keyPath(const VtStr& key) const;
    // The current entry, parsed; null when parsing it failed now.
    Value* currentSection();
    // The source line of the current entry (0: not known), for messages.
    int currentLine() const { return current()->line; }

    // The open entries, the root first; the last one is the current entry.
    VtDArray<Value*> stack;
    // The text of the current single value, taken by takeValue; readers
    // parse from it.
    VtStr valueBuffer;

private:
    Value* current() const { return stack[stack.count() - 1]; }
    // Parses the current section unless done; false when that failed.
    bool parseCurrent();

};
