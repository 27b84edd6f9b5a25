/*
 * Turns a keyword stream into a tree of named entries and lets readers walk it by key. The root
 * section sits at the bottom of a stack whose last item is the current entry; find parses that
 * entry on first use, the enter methods push one of its values, and leaveSection pops it. Entering
 * also marks a value as used, which reportUnknownValues later relies on to name keys nobody asked
 * for. Single values leave the tree through valueBuffer, filled by takeValue and checked by
 * checkValueConsumed once the token parsers are done.
 */
#include "toolkit/scanner.h"

#include "toolkit/file_line.h"
#include "toolkit/streams.h"
#include "toolkit/tag_reader.h"
#include "toolkit/token_parsers.h"

// --- VhScannerValue ------------------------------------------------------------------

VhScannerValue::~VhScannerValue()
{
    if (ownsStream) delete stream;
    for (auto& entry : children) {
        for (VhScannerValue* value : entry.second) delete value;
    }
}

bool VhScannerValue::parse()
{
    if (parsed) return true;
    // Body line k of a section is line + k; the root counts from where its source stands.
    VtTagLines lines;
    int base = line;
    bool known = line > 0;
    if (stream == nullptr) {
        // Reads the body text in place; text is kept unchanged until the end.
        stream = new VtISStream(text.c_str());
        ownsStream = true;
    } else {
        const int start = VtStreamLine(*stream);
        lines.read = start > 0 ? start - 1 : 0;
        base = 0;
        known = start > 0;
    }
    for (;;) {
        VtStr tag;
        VtStr value;
        bool isValueEntry = false;
        if (!VtReadTag(*stream, tag, value, &isValueEntry, VtDefaultStatus, lines)) {
            // A broken section counts as parsed too: this call reports the failure, and later ones
            // return true with the entries read so far.
            parsed = true;
            return false;
        }
        if (tag.isNull()) {
            text.clear();
            parsed = true;
            return true;
        }
        VhScannerValue* child = new VhScannerValue;
        child->text = value;
        child->isValue = isValueEntry;
        child->line = known ? base + lines.entry : 0;
        const auto slot = children.try_emplace(tag).first;
        // Map nodes do not move when further keys are added, so the pointer holds for as long as
        // the map entry does.
        child->key = &slot->first;
        slot->second.append(child);
    }
}

// --- VhScanner -----------------------------------------------------------------------

VhScanner::VhScanner(std::istream& source)
{
    stream = &source;
    used = true;
    stack.append(this);
}

VtDArray<VhScanner::Value*>* VhScanner::find(const VtStr& key)
{
    Value* entry = current();
    // A single value holds no entries; its text is not read as a section.
    if (entry->isValue) return nullptr;
    if (!parseCurrent()) return nullptr;
    auto it = entry->children.find(key);
    return it == entry->children.end() ? nullptr : &it->second;
}

bool VhScanner::has(const VtStr& key)
{
    return find(key) != nullptr;
}

int VhScanner::count(const VtStr& key)
{
    const VtDArray<Value*>* values = find(key);
    return values == nullptr ? 0 : values->count();
}

bool VhScanner::enterValue(const VtStr& key, VtStatus& status)
{
    VtDArray<Value*>* values = find(key);
    const int n = values == nullptr ? 0 : values->count();
    if (n == 0) {
        status.error("No value specified for " + keyPath(key) + ".");
        return false;
    }
    if (n > 1) {
        status.error("Multiple values specified for " + keyPath(key) + ".");
        return false;
    }
    Value* value = (*values)[0];
    value->used = true;
    stack.append(value);
    return true;
}

bool VhScanner::enterValueDefault(const VtStr& key)
{
    return enterValue(key, VtDefaultStatus);
}

void VhScanner::enterSection(const VtStr& key, int index)
{
    VtDArray<Value*>* values = find(key);
    // A bad index pushes nothing, and a leaveSection that follows would then pop the parent, so
    // take the index from below count(key).
    if (values == nullptr || index < 0 || index >= values->count()) return;
    Value* value = (*values)[index];
    value->used = true;
    stack.append(value);
}

bool VhScanner::takeValue(VtStatus& status)
{
    const Value* entry = current();
    if (!entry->isValue) {
        status.error("Invalid value specified for " + currentPath() + ".");
        return false;
    }
    valueBuffer = entry->text;
    return true;
}

void VhScanner::checkValueConsumed(VtStatus& status)
{
    if (valueBuffer.isNull()) return;
    VtSkipBlanksAndComments(valueBuffer, true);
    if (valueBuffer.length() > 0) status.warning("Extra characters after value for " + currentPath() + ".");
}

bool VhScanner::expectSection()
{
    if (!current()->isValue) return true;
    VtDefaultStatus.error(currentPath() + " specifies a single value, but should be a section.");
    return false;
}

bool VhScanner::reportUnknownValues()
{
    const Value* entry = current();
    for (const auto& [key, values] : entry->children) {
        // Only the first value is looked at, so a key with several values is reported once at
        // most, and not at all once its first was entered.
        if (values.count() > 0 && !values[0]->used) VtDefaultStatus.warning("Unknown value: " + keyPath(key) + ".");
    }
    return true;
}

void VhScanner::leaveSection()
{
    if (stack.count() > 1) stack.resize(stack.count() - 1);
}

VtStr VhScanner::currentPath() const
{
    VtStr path("");
    for (int i = 1; i < stack.count(); ++i) {
        const VtStr* key = stack[i]->key;
        if (i > 1) path.append(".");
        if (key != nullptr) path.append(key->c_str());
    }
    return path;
}

VtStr VhScanner::keyPath(const VtStr& key) const
{
    VtStr path = currentPath();
    if (path.length() > 0) path.append(".");
    path.append(key.c_str());
    return path;
}

VhScanner::Value* VhScanner::currentSection()
{
    Value* entry = current();
    if (!entry->isValue && !parseCurrent()) return nullptr;
    return entry;
}

bool VhScanner::parseCurrent()
{
    Value* entry = current();
    if (entry->parsed) return true;
    // Every level parses a copy of its body, so the work grows with the square
    // of the depth: deeper sections are refused, once.
    if (stack.count() - 1 > kMaxSectionDepth) {
        VtDefaultStatus.errorf("Sections are nested deeper than %d levels.", kMaxSectionDepth);
        // Depth counts from the root at 0, so 256 is still parsed and 257 refused. Marking the
        // entry parsed keeps the message from repeating; later lookups find no children.
        entry->parsed = true;
        return false;
    }
    return entry->parse();
}
