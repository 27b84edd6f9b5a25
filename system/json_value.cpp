/*
 * Holds JSON values as a tagged union that owns its string, array or object on the heap, fills
 * such trees from the parser and writes them out as text. Reading recurses: a handler bound to one
 * target value creates a slot for each element or member and binds a new handler to it. Copies are
 * built in a temporary and then moved in, because the source may lie inside the value being
 * replaced. The kind decides what clear() deletes, so payload and kind must always agree.
 */
#include "system/json_value.h"

#include <cstdio>
#include <ostream>
#include <utility>

namespace {

// Writes text between double quotes; '"', '\' and control characters become escapes so
// that the reader gets the same text back.
void writeQuoted(std::ostream& out, const std::string& text) {
    out << '"';
    // Start of the text not yet written. Plain characters only extend the run, which goes out in
    // one block before the next escape or at the end.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8, do not compare as below 0x20 where
        // char is signed.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.write(text.data() + run, static_cast<std::streamsize>(i - run));
        run = i + 1;
        switch (c) {
            case '"': out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            default: {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out << escape;
                break;
            }
        }
    }
    out.write(text.data() + run, static_cast<std::streamsize>(text.size() - run));
    out << '"';
}

}  // namespace

VtJSonValue::VtJSonValue(const std::string& text) : m_kind(kString) {
    m_payload.string = new std::string(text);
}

VtJSonValue::VtJSonValue(const VtJSonValue& other) { copyFrom(other); }

VtJSonValue::VtJSonValue(VtJSonValue&& other) noexcept
    : m_payload(other.m_payload), m_kind(other.m_kind) {
    // Ownership has passed to this value; as null, the source has nothing left for clear() to
    // delete.
    other.m_payload.number = 0.0;
    other.m_kind = kNull;
}

VtJSonValue& VtJSonValue::operator=(const VtJSonValue& other) {
    copyFrom(other);
    return *this;
}

VtJSonValue& VtJSonValue::operator=(VtJSonValue&& other) noexcept {
    if (this == &other) return *this;
    // Detach other before releasing: it may be a member or element of this value.
    const Payload payload = other.m_payload;
    const int kind = other.m_kind;
    other.m_payload.number = 0.0;
    other.m_kind = kNull;
    clear();
    m_payload = payload;
    m_kind = kind;
    return *this;
}

void VtJSonValue::clear() {
    switch (m_kind) {
        case kString: delete m_payload.string; break;
        case kArray: delete m_payload.array; break;
        case kObject: delete m_payload.object; break;
        // Null and numbers own nothing and stay as they are, kind included; move assignment and
        // the setters below overwrite both right afterwards.
        default: return;
    }
    m_payload.number = 0.0;
    m_kind = kNull;
}

void VtJSonValue::copyFrom(const VtJSonValue& source) {
    if (this == &source) return;
    // Build the copy first: source may lie inside this value.
    VtJSonValue copy;
    switch (source.m_kind) {
        case kNumber:
            copy.m_payload.number = source.m_payload.number;
            break;
        case kString:
            copy.m_payload.string = new std::string(*source.m_payload.string);
            break;
        case kArray: {
            const Array& from = *source.m_payload.array;
            Array* array = new Array();
            copy.m_payload.array = array;
            // Set before the elements are copied, so that clear() would already free the array
            // while it is being filled.
            copy.m_kind = kArray;
            array->resize(from.count());
            for (int i = 0; i < from.count(); ++i) (*array)[i].copyFrom(from[i]);
            break;
        }
        case kObject:
            copy.m_payload.object = new Object();
            copy.m_kind = kObject;
            for (const auto& member : *source.m_payload.object) {
                // Copying the pair uses the copy constructor of its value, which leads back to
                // copyFrom for nested values. Members come in the source's order, so the end is
                // the fitting place to insert each.
                copy.m_payload.object->emplace_hint(copy.m_payload.object->end(), member);
            }
            break;
        default:
            break;
    }
    copy.m_kind = source.m_kind;
    *this = std::move(copy);
}

void VtJSonValue::copyArray(const Array& source) {
    // source may be the array held by this value or one deeper in its tree; it must stay intact
    // until it has been copied.
    VtJSonValue copy;
    copy.setArray() = source;
    *this = std::move(copy);
}

void VtJSonValue::copyObject(const Object& source) {
    VtJSonValue copy;
    copy.setObject() = source;
    *this = std::move(copy);
}

void VtJSonValue::setNumber(double number) {
    clear();
    m_payload.number = number;
    m_kind = kNumber;
}

void VtJSonValue::setString(const std::string& text) {
    // Reuses the string already held; its assignment also copes with text being that very string.
    if (m_kind == kString) {
        *m_payload.string = text;
        return;
    }
    std::string* copy = new std::string(text);  // text may belong to this value's tree
    clear();
    m_payload.string = copy;
    m_kind = kString;
}

VtJSonValue::Array& VtJSonValue::setArray() {
    // Even an array is replaced by a new empty one, so references to the former array or its
    // elements end here.
    clear();
    m_payload.array = new Array();
    m_kind = kArray;
    return *m_payload.array;
}

VtJSonValue::Object& VtJSonValue::setObject() {
    clear();
    m_payload.object = new Object();
    m_kind = kObject;
    return *m_payload.object;
}

template <>
VtJSonValue* VtArray<VtJSonValue>::setCount(int n) {
    if (n == m_count) return m_data;
    if (n <= 0) {
        resize(0);
        return m_data;
    }
    if (n < m_count) {
        // The surplus elements may own heap data, so they are destroyed before the block is
        // changed to the smaller count.
        destroyRange(m_data, n, m_count);
        changeBlock(n);
    } else {
        growTo(n);
    }
    return m_data;
}

void freeJSonValueArray(VtJSonValue*& storage, int& count) {
    VtFreeElementBlock(storage, count);
}

bool JSonValueHandler::number(VtJSonParser&, double value) {
    m_target.setNumber(value);
    return true;
}

bool JSonValueHandler::string(VtJSonParser&, const std::string& value) {
    m_target.setString(value);
    return true;
}

bool JSonValueHandler::array(VtJSonParser& parser) {
    // Starting from an empty array makes a read replace old content instead of adding to it. If
    // the read fails midway, the elements read so far remain in the target.
    ArrayReader reader(m_target.setArray());
    return parser.readArray(reader);
}

bool JSonValueHandler::object(VtJSonParser& parser) {
    ObjectReader reader(m_target.setObject());
    return parser.readObject(reader);
}

bool JSonValueHandler::null(VtJSonParser&) {
    m_target.setNull();
    return true;
}

bool JSonValueHandler::ArrayReader::element(VtJSonParser& parser) {
    m_array.resize(m_array.count() + 1);
    // The handler writes straight into the new last slot. This relies on m_array not being resized
    // until readValue returns; nested arrays grow only their own storage.
    JSonValueHandler handler(m_array[m_array.count() - 1]);
    return parser.readValue(handler);
}

bool JSonValueHandler::ObjectReader::member(const std::string& name, VtJSonParser& parser) {
    // A repeated name finds the member already there, so the last one wins: {"a":1,"a":2} leaves
    // 2.
    JSonValueHandler handler(m_object[name]);
    return parser.readValue(handler);
}

// Stops right after the value and leaves any text behind it to the caller. On an error found
// before the handler is called, such as an unclosed string, value keeps its old content.
bool readJSonValue(VtJSonParser& parser, VtJSonValue& value) {
    JSonValueHandler handler(value);
    return parser.readValue(handler);
}

void writeJSonValue(std::ostream& out, const VtJSonValue& value) {
    switch (value.kind()) {
        case VtJSonValue::kNull:
            out << "null";
            break;
        case VtJSonValue::kNumber:
            // The precision and format flags set on the stream apply.
            out << value.number();
            break;
        case VtJSonValue::kString:
            writeQuoted(out, value.string());
            break;
        case VtJSonValue::kArray: {
            out << '[';
            const VtJSonValue::Array& array = value.array();
            for (int i = 0; i < array.count(); ++i) {
                if (i > 0) out << ',';
                writeJSonValue(out, array[i]);
            }
            out << ']';
            break;
        }
        case VtJSonValue::kObject: {
            out << '{';
            bool first = true;
            for (const auto& [name, member] : value.object()) {
                if (!first) out << ',';
                first = false;
                writeQuoted(out, name);
                out << ':';
                writeJSonValue(out, member);
            }
            out << '}';
            break;
        }
        default:
            break;
    }
}

void writeJSonValue(std::ostream& out, const VtJSonValueRef& holder) {
    writeJSonValue(out, holder.value);
}

std::ostream& operator<<(std::ostream& out, const VtJSonValueRef& holder) {
    writeJSonValue(out, holder.value);
    return out;
}
