#pragma once

#include "system/json_parser.h"
#include "toolkit/array.h"

#include <iosfwd>
#include <map>
#include <string>

// Generic JSON value: null, a number, a string, an array of values or an object of named
// values. A value owns its contents exclusively; copies are deep. There are no booleans.
class VtJSonValue {
public:
    enum Kind { kNull = 0, kNumber = 1, kString = 2, kArray = 3, kObject = 4 };
    using Array = VtDArray<VtJSonValue>;
    // Members ordered by byte-wise name comparison (a prefix comes first).
    using Object = std::map<std::string, VtJSonValue>;

    // Null.
    VtJSonValue() = default;
    explicit VtJSonValue(double number) : m_kind(kNumber) { m_payload.number = number; }
    explicit VtJSonValue(const std::string& text);
    // Deep copy.
    VtJSonValue(const VtJSonValue& other);
    // Takes other's contents; other becomes null.
    VtJSonValue(VtJSonValue&& other) noexcept;
    VtJSonValue& operator=(const VtJSonValue& other);
    VtJSonValue& operator=(VtJSonValue&& other) noexcept;
    ~VtJSonValue() { clear(); }

    // Releases the contents: a string, array or object is freed (recursively) and the value
    // becomes null; a null or a number is left unchanged.
    void clear();
    // Makes the value a deep copy of source (old contents released first; source may lie
    // inside this value).
    void copyFrom(const VtJSonValue& source);
    // Makes the value an array of deep copies of source's elements.
    void copyArray(const Array& source);
    // Makes the value an object of deep copies of source's members.
    void copyObject(const Object& source);

    int kind() const { return m_kind; }
    bool isNull() const { return m_kind == kNull; }
    bool isNumber() const { return m_kind == kNumber; }
    bool isString() const { return m_kind == kString; }
    bool isArray() const { return m_kind == kArray; }
    bool isObject() const { return m_kind == kObject; }

    // Contents; the value must be of the matching kind.
    double number() const { return m_payload.number; }
    const std::string& string() const { return *m_payload.string; }
    std::string& string() { return *m_payload.string; }
    const Array& array() const { return *m_payload.array; }
    Array& array() { return *m_payload.array; }
    const Object& object() const { return *m_payload.object; }
    Object& object() { return *m_payload.object; }

    // Each releases the old contents first.
    void setNull() {
        clear();
        m_kind = kNull;
    }
    void setNumber(double number);
    // A string value already in place keeps its storage and takes the new text.
    void setString(const std::string& text);
    // An empty array / object; returns it for filling.
    Array& setArray();
    Object& setObject();

private:
    union Payload {
        double number;
        std::string* string;
        Array* array;
        Object* object;
    };

    Payload m_payload{0.0};
    int m_kind = kNull;
};

// Shrinking releases the surplus values first; count 0 releases all and frees the block.
// New elements beyond the old count are raw storage that the caller initialises.
template <>
VtJSonValue* VtArray<VtJSonValue>::setCount(int n);

// Releases count values of a block, frees it, sets storage to null and count to 0. A null
// block does nothing.
void freeJSonValueArray(VtJSonValue*& storage, int& count);
// The same operation under the name the client-link code uses.
inline void freeJSonValueArray2(VtJSonValue*& storage, int& count) {
    freeJSonValueArray(storage, count);
}

// Builds a value tree from the parser's text; each handler writes into one target value.
class JSonValueHandler : public VtJSonParser::ValueHandler {
public:
    // Appends a null element to the bound array for each element and reads into it.
    class ArrayReader : public VtJSonParser::ArrayReader {
    public:
        explicit ArrayReader(VtJSonValue::Array& array) : m_array(array) {}
        bool element(VtJSonParser& parser) override;

    private:
        VtJSonValue::Array& m_array;
    };

    // Reads each member into the bound map; a repeated name replaces the earlier value.
    class ObjectReader : public VtJSonParser::ObjectReader {
    public:
        explicit ObjectReader(VtJSonValue::Object& object) : m_object(object) {}
        bool member(const std::string& name, VtJSonParser& parser) override;

    private:
        VtJSonValue::Object& m_object;
    };

    explicit JSonValueHandler(VtJSonValue& target) : m_target(target) {}

    bool number(VtJSonParser& parser, double value) override;
    bool string(VtJSonParser& parser, const std::string& value) override;
    bool array(VtJSonParser& parser) override;
    bool object(VtJSonParser& parser) override;
    bool null(VtJSonParser& parser) override;

private:
    VtJSonValue& m_target;
};

// Reads the parser's next value into value; the parser's result. On failure the value
// holds what was read up to the error.
bool readJSonValue(VtJSonParser& parser, VtJSonValue& value);

// Writes value as compact text: no white space, numbers in the stream's own format,
// object members in name order; '"', '\' and control characters in strings and names are
// written as escapes.
void writeJSonValue(std::ostream& out, const VtJSonValue& value);

// Output adaptor: `out << VtJSonValueRef{value}` writes the value inside a larger expression.
struct VtJSonValueRef {
    const VtJSonValue& value;
};
void writeJSonValue(std::ostream& out, const VtJSonValueRef& holder);
std::ostream& operator<<(std::ostream& out, const VtJSonValueRef& holder);
