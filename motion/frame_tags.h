#pragma once

#include "toolkit/list.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

// Tags of a frame: an ordered list of named text values. Names beginning with "$$" are
// internal; "$$tc_" followed by a name holds a named timecode of the frame. A frame owns
// its list through a pointer that is null when the frame has no tags; the pointer forms of
// the operations accept a null list and create or delete it as they add or remove pairs.

// One tag. A value set through setTagValue is never null (it may be empty).
struct VaTagPair
{
    VtStr tag;
    VtStr value;
};

// Tag pairs in insertion order, owned by the list.
class VaTagList : public VtDoubleLinkedList
{
public:
    VaTagList() = default;
    // Copies of the source's pairs; without withTimecodes the "$$tc_" pairs are left out.
    VaTagList(const VaTagList& source, bool withTimecodes);
    // Deletes every pair.
    ~VaTagList();
    VaTagList(const VaTagList&) = delete;
    VaTagList& operator=(const VaTagList&) = delete;

    // Calls fn(pair) for every pair in order.
    template <typename Fn>
    void forEach(Fn fn) const
    {
        for (const VtDLListNode* node = head; node != nullptr; node = node->next) {
            if (!node->deleted) fn(*static_cast<const VaTagPair*>(node->data));
        }
    }
    // The first pair with the tag, or null.
    VaTagPair* find(const VtStr& tag) const;
};

// The prefix of the tags that hold named timecodes: "$$tc_".
extern const char* const kVaTimecodeTagPrefix;

// Copy of the value of the first pair with the tag; the null string when there is none
// (an empty value held in a pair is the empty string).
VtStr getTagValue(const VaTagList& list, const VtStr& tag);
VtStr getTagValue(const VaTagList* list, const VtStr& tag);
// A null value removes the pair (nothing when absent); any other value replaces the
// pair's value or appends the pair at the end. The pointer form creates the list for a
// first pair and deletes a list left empty.
void setTagValue(VaTagList& list, const VtStr& tag, const VtStr& value);
void setTagValue(VaTagList*& list, const VtStr& tag, const VtStr& value);
// The list as one line: items separated by two blanks, each ":" (colon form only), the
// tag, a blank and the value in double quotes with backslashes doubled and quotes
// escaped. A null list gives "".
VtStr printTagList(const VaTagList& list, bool colonForm);
VtStr printTagList(const VaTagList* list, bool colonForm);
// Parses pairs from text (consumed) into list (created for the first pair); later pairs
// with an earlier tag replace its value. In colon form a text whose next item does not
// begin with ':' ends the read without error (a column header gives no pair). Failures
// go to status, followed by "Unable to read tag value pair."; pairs read before stay.
void readTagList(VtStr& text, VaTagList*& list, bool colonForm, VtStatus& status);
// A non-empty name without blank, tab, LF or CR that does not begin with "$$".
bool isValidTagName(const VtStr& name);
// Same pointer or both null: true; one null: false; else the same pairs in order.
bool tagListsEqual(const VaTagList* a, const VaTagList* b);
// Makes destination a copy of source (same list: nothing); without withTimecodes the
// "$$tc_" pairs are not copied. Pointer form: a null source deletes the destination.
void assignTagList(VaTagList& destination, const VaTagList& source, bool withTimecodes);
void assignTagList(VaTagList*& destination, const VaTagList* source, bool withTimecodes);
// setTagValue on destination for every source pair in order. Pointer form: a null source
// does nothing, a null destination becomes a copy of the source.
void mergeTagList(VaTagList& destination, const VaTagList& source);
void mergeTagList(VaTagList*& destination, const VaTagList* source);
// Adds the source pairs whose tags destination lacks ("$$tc_" pairs only with
// withTimecodes); present tags keep their values. Pointer form as mergeTagList.
void addMissingTags(VaTagList& destination, const VaTagList& source, bool withTimecodes);
void addMissingTags(VaTagList*& destination, const VaTagList* source, bool withTimecodes);
// Appends a copy of the pair without looking for an equal tag.
void appendTag(VaTagList& list, const VaTagPair& pair);
// Removes every pair, last first.
void clearTagList(VaTagList& list);
// Removes the last pair, if any.
void removeLastTag(VaTagList& list);
