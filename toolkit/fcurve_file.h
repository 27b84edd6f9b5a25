#pragma once

#include "toolkit/array.h"
#include "toolkit/function_curve.h"
#include "toolkit/status.h"
#include "toolkit/str.h"
#include "toolkit/tag_tree.h"

#include <istream>
#include <ostream>

// Contents of a function curve file ("Quarn Studios FCurve File", version 1):
// an optional name, the keys with their tangents, and every other top-level
// entry kept as a tag tree so that a write puts it back unchanged. Errors go
// to the default status; a read that fails leaves the record as it was.
class VtFCurveData
{
public:
    static constexpr const char* kIdentifier = "Quarn Studios FCurve File";
    static constexpr float kVersion = 1.0f;

    // Null name, no keys, empty extra tree.
    VtFCurveData();
    VtFCurveData(const VtFCurveData& other);
    VtFCurveData& operator=(const VtFCurveData& other);
    ~VtFCurveData();

    // The name; null when the file has none.
    const VtStr& name() const;
    void setName(const VtStr& name);
    // The key records in file order, for reading and filling.
    VtDArray<VtFCurve::KeyInfo>& keys();
    const VtDArray<VtFCurve::KeyInfo>& keys() const;
    void clearKeys();

    // Edits and look-ups of the extra entries by tag path (VtTagNode rules);
    // findExtra gives null also for an empty block node.
    void setExtraValue(const VtStr& path, const VtStr& value);
    void setExtraSubtree(const VtStr& path, const VtTagNode& node);
    VtTagNode* findExtra(const VtStr& path);
    const VtTagNode* findExtra(const VtStr& path) const;

    // The two header lines.
    void writeHeader(std::ostream& out) const;
    // Name, keys and extra entries, indented two blanks per level.
    void write(std::ostream& out, int level) const;
    // Header and body at level 0; false (with a message) when the stream failed.
    bool writeFile(std::ostream& out) const;
    // Writes the file at path; false (with messages) when it could not.
    bool save(const VtStr& path) const;

    // Reads and checks the header; messages go to status (none when null).
    // False when that added an error.
    static bool readHeader(std::istream& in, VtStatus* status);
    static bool readHeader(std::istream& in, VtStatus& status) { return readHeader(in, &status); }
    // Whether the file opens and starts with this format's header.
    static bool isFCurveFile(const VtStr& path, VtStatus* status);
    static bool isFCurveFile(const VtStr& path, VtStatus& status) { return isFCurveFile(path, &status); }
    // Header and body; the record changes only when the whole read succeeds.
    bool read(std::istream& in);
    // Reads the file at path; false (with messages) when it could not.
    bool load(const VtStr& path);

    // Same keys (slopes compared only on fixed sides) and extra trees; the
    // names are not compared.
    bool operator==(const VtFCurveData& other) const;
    bool operator!=(const VtFCurveData& other) const { return !(*this == other); }

private:
    struct Record
    {
        VtStr name;
        VtDArray<VtFCurve::KeyInfo> keys;
        VtTagNode extra;
    };

    Record* m_record;
};
