/*
 * Stores, edits, compares, prints and parses ordered lists of tag pairs. Each pair is a heap
 * object reached through a list node, so adding allocates one and removing has to delete it after
 * unlinking the node. The pointer forms settle null lists first and leave the rest to the
 * reference forms. Lookup and setTagValue act on the first pair with a tag, while appendTag and
 * the copy helpers let repeated tags stand.
 */
#include "motion/frame_tags.h"

#include "toolkit/token_parsers.h"

const char* const kVaTimecodeTagPrefix = "$$tc_";

namespace {

const char* const kTokenDelimiters = " \t\n\r";

// A result of 0 from startsWith means that the text does begin with the prefix, as with strcmp.
bool isTimecodeTag(const VtStr& tag)
{
    return tag.startsWith(kVaTimecodeTagPrefix) == 0;
}

// Appends without looking for equal tags, so the order and any repeated tags of the source
// survive.
void copyPairs(VaTagList& destination, const VaTagList& source, bool withTimecodes)
{
    source.forEach([&](const VaTagPair& pair) {
        if (withTimecodes || !isTimecodeTag(pair.tag)) appendTag(destination, pair);
    });
}

// Deletes a list left without pairs.
void dropIfEmpty(VaTagList*& list)
{
    if (list != nullptr && list->count == 0) {
        delete list;
        list = nullptr;
    }
}

VtStr escapedValue(const VtStr& value)
{
    VtStr text(value.c_str());
    // Backslashes are doubled before quotes are escaped; in the other order the backslash put
    // before each quote would itself be doubled. The value a"b becomes a\"b.
    text.replaceAll("\\", "\\\\");
    text.replaceAll("\"", "\\\"");
    return text;
}

// A head message other than the mark taken earlier means something was reported since; an older
// error still at the head does not count.
bool newestIsError(const VtStatus& status, const VtStatus::Message* mark)
{
    const VtStatus::Message* first = status.first();
    return first != nullptr && first != mark && first->isError();
}

} // namespace

VaTagList::VaTagList(const VaTagList& source, bool withTimecodes)
{
    copyPairs(*this, source, withTimecodes);
}

VaTagList::~VaTagList()
{
    clearTagList(*this);
}

VaTagPair* VaTagList::find(const VtStr& tag) const
{
    for (const VtDLListNode* node = head; node != nullptr; node = node->next) {
        // A node marked deleted can still be linked, so it has to be skipped.
        if (node->deleted) continue;
        auto* pair = static_cast<VaTagPair*>(node->data);
        if (pair->tag == tag) return pair;
    }
    return nullptr;
}

VtStr getTagValue(const VaTagList& list, const VtStr& tag)
{
    const VaTagPair* pair = list.find(tag);
    return pair != nullptr ? pair->value : VtStr();
}

VtStr getTagValue(const VaTagList* list, const VtStr& tag)
{
    return list != nullptr ? getTagValue(*list, tag) : VtStr();
}

// Only the first match is touched, so a later pair with the same tag stays. An empty string is
// stored like other text and does not remove the pair.
void setTagValue(VaTagList& list, const VtStr& tag, const VtStr& value)
{
    for (VtDLListNode* node = list.head; node != nullptr; node = node->next) {
        if (node->deleted) continue;
        auto* pair = static_cast<VaTagPair*>(node->data);
        if (pair->tag != tag) continue;
        if (value.isNull()) {
            // Unlinking does not free the pair, so it is deleted separately; the return below
            // keeps the loop from stepping on from the removed node.
            list.remove(node);
            delete pair;
        } else {
            pair->value = value;
        }
        return;
    }
    if (!value.isNull()) list.append(new VaTagPair{tag, value});
}

void setTagValue(VaTagList*& list, const VtStr& tag, const VtStr& value)
{
    if (list == nullptr) {
        // Nothing can be removed from a missing list, and allocating one would just leave it
        // empty.
        if (value.isNull()) return;
        list = new VaTagList;
    }
    setTagValue(*list, tag, value);
    dropIfEmpty(list);
}

VtStr printTagList(const VaTagList& list, bool colonForm)
{
    VtStr text("");
    bool first = true;
    // Tags a and b with values 1 and 2 print as a "1"  b "2", or as :a "1"  :b "2" in colon form.
    list.forEach([&](const VaTagPair& pair) {
        if (!first) text.append("  ");
        first = false;
        if (colonForm) text.append(":");
        text.append(pair.tag.c_str());
        text.append(" \"");
        text.append(escapedValue(pair.value).c_str());
        text.append("\"");
    });
    return text;
}

VtStr printTagList(const VaTagList* list, bool colonForm)
{
    return list != nullptr ? printTagList(*list, colonForm) : VtStr("");
}

void readTagList(VtStr& text, VaTagList*& list, bool colonForm, VtStatus& status)
{
    const VtStatus::Message* mark = status.first();
    while (!text.isNull() && text.length() > 0) {
        text.trimLeading(false);
        if (colonForm) {
            if (text.c_str()[0] != ':') break;
            text.erase(0, 1);
        }
        VtStr tag;
        if (!VtParseToken(text, kTokenDelimiters, tag, status)) {
            status.error("Unable to read tag.");
            break;
        }
        if (tag.c_str()[0] == '"') {
            status.error(VtStr("Invalid tag: \"") + tag + "\"");
            break;
        }
        if (!text.isNull()) text.trimLeading(false);
        // A tag at the end of the text is an error in plain form, but in colon form it ends the
        // read silently.
        if (text.isNull() || text.length() == 0) {
            if (!colonForm) status.error(VtStr("No value exists for tag: \"") + tag + "\"");
            break;
        }
        // Two colon items in a row mean the first has no value: for :a :b the read stops after a,
        // stores nothing for it and leaves the text at :b.
        if (colonForm && text.c_str()[0] == ':') break;
        VtStr value;
        const bool read = text.c_str()[0] == '"' ? VtParseQuoted(text, value, status)
                                                 : VtParseToken(text, kTokenDelimiters, value, status);
        if (!read) {
            status.error(VtStr("Unable to read value for tag \"") + tag + "\".");
            break;
        }
        // Without this test a null value would make setTagValue remove an earlier pair with the
        // tag. Creating the list here keeps the pointer null when no pair was read.
        if (!value.isNull()) {
            if (list == nullptr) list = new VaTagList;
            setTagValue(*list, tag, value);
        }
    }
    if (newestIsError(status, mark)) status.error("Unable to read tag value pair.");
}

bool isValidTagName(const VtStr& name)
{
    if (name.length() == 0 || name.startsWith("$$") == 0) return false;
    for (const char* c = name.c_str(); *c != '\0'; ++c) {
        if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r') return false;
    }
    return true;
}

bool tagListsEqual(const VaTagList* a, const VaTagList* b)
{
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    if (a->count != b->count) return false;
    const VtDLListNode* na = a->head;
    const VtDLListNode* nb = b->head;
    while (true) {
        while (na != nullptr && na->deleted) na = na->next;
        while (nb != nullptr && nb->deleted) nb = nb->next;
        // Once one side runs out, the lists are equal just when the other has run out too. Order
        // counts, so a, b and b, a differ.
        if (na == nullptr || nb == nullptr) return na == nb;
        const auto* pa = static_cast<const VaTagPair*>(na->data);
        const auto* pb = static_cast<const VaTagPair*>(nb->data);
        if (pa->tag != pb->tag || pa->value != pb->value) return false;
        na = na->next;
        nb = nb->next;
    }
}

void assignTagList(VaTagList& destination, const VaTagList& source, bool withTimecodes)
{
    // Clearing would destroy the source if both were one list. Such a call keeps the timecode
    // pairs even without withTimecodes.
    if (&destination == &source) return;
    clearTagList(destination);
    copyPairs(destination, source, withTimecodes);
}

void assignTagList(VaTagList*& destination, const VaTagList* source, bool withTimecodes)
{
    if (destination == source) return;
    if (source == nullptr) {
        delete destination;
        destination = nullptr;
        return;
    }
    if (destination == nullptr) {
        destination = new VaTagList(*source, withTimecodes);
        return;
    }
    assignTagList(*destination, *source, withTimecodes);
}

void mergeTagList(VaTagList& destination, const VaTagList& source)
{
    // A tag that the source repeats ends with its last value, since each pass overwrites the one
    // before.
    source.forEach([&](const VaTagPair& pair) { setTagValue(destination, pair.tag, pair.value); });
}

void mergeTagList(VaTagList*& destination, const VaTagList* source)
{
    if (source == nullptr) return;
    if (destination == nullptr) {
        destination = new VaTagList(*source, true);
        return;
    }
    mergeTagList(*destination, *source);
}

void addMissingTags(VaTagList& destination, const VaTagList& source, bool withTimecodes)
{
    source.forEach([&](const VaTagPair& pair) {
        if (!withTimecodes && isTimecodeTag(pair.tag)) return;
        // An empty value counts as present and is kept. If the source repeats a tag, its first
        // value wins, because the later ones find the tag set.
        if (getTagValue(destination, pair.tag).isNull()) setTagValue(destination, pair.tag, pair.value);
    });
}

void addMissingTags(VaTagList*& destination, const VaTagList* source, bool withTimecodes)
{
    if (source == nullptr) return;
    if (destination == nullptr) {
        destination = new VaTagList(*source, withTimecodes);
        return;
    }
    addMissingTags(*destination, *source, withTimecodes);
}

void appendTag(VaTagList& list, const VaTagPair& pair)
{
    list.append(new VaTagPair(pair));
}

void clearTagList(VaTagList& list)
{
    while (list.count > 0) removeLastTag(list);
}

void removeLastTag(VaTagList& list)
{
    VtDLListNode* last = list.lastNode();
    // The list hands back the node's data on removal; the cast restores the type so that both
    // strings of the pair are destroyed.
    if (last != nullptr) delete static_cast<VaTagPair*>(list.remove(last));
}
