/*
 * Parses the INCLUDE sections that close a definition file. The outer loop hands each block's text
 * to a callback, which can pass it to the block parser; that one takes the shared keys itself and
 * offers the rest to a second callback. Both loops take a null key as the end of their input.
 */
#include "problem/include_blocks.h"

#include "toolkit/status.h"
#include "toolkit/streams.h"
#include "toolkit/tag_reader.h"

namespace {

void unexpectedKey(const VtStr& key) { VtError("Unexpected key word \"" + key + "\"."); }

}  // namespace

bool readIncludeSections(std::istream& in, VtFunctionRef<bool(const VtStr& text, const VtStr& key)> readBlock)
{
    for (;;) {
        VtStr key;
        VtStr value;
        if (!VtReadTag(in, key, value, nullptr, VtDefaultStatus)) return false;
        if (key.isNull()) return true;
        if (key.compareNoCase("INCLUDE") != 0) {
            unexpectedKey(key);
            return false;
        }
        if (!readBlock(value, key)) return false;
    }
}

bool readIncludeBlock(const VtStr& text, const VtStr& blockKey, VtStr& fileName, VtStr& suffix,
                      VtFunctionRef<VhIncludeKey(const VtStr& key, const VtStr& value)> otherKey)
{
    VtISStream in(text.c_str());
    bool failed = false;
    for (;;) {
        VtStr key;
        VtStr value;
        if (!VtReadTag(in, key, value, nullptr, VtDefaultStatus)) {
            failed = true;
            break;
        }
        if (key.isNull()) {
            // The name is checked at the end because keys may come in any order. The caller must
            // pass in a null fileName, or a missing FILE_NAME goes unnoticed.
            if (fileName.isNull()) {
                VtError("No FILE_NAME specified.");
                failed = true;
            }
            break;
        }
        if (key.compareNoCase("FILE_NAME") == 0) {
            fileName = VtStr(value.c_str());
            fileName.expandSystemPathVariables();
            continue;
        }
        if (key.compareNoCase("BODY_NAME_SUFFIX") == 0) {
            suffix = VtStr(value.c_str());
            continue;
        }
        const VhIncludeKey taken = otherKey(key, value);
        if (taken == VhIncludeKey::Taken) continue;
        if (taken == VhIncludeKey::Unknown) unexpectedKey(key);
        failed = true;
        break;
    }
    if (failed) VtError("Unable to read " + blockKey + " section.");
    return !failed;
}
