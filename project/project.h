#pragma once

#include "math/point.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "toolkit/str.h"
#include "toolkit/tag_tree.h"

#include <cstdint>
#include <map>
#include <string>

// The project record: the data files of one capture and subject, a few tracker settings,
// the extra entries the reader did not know (user values) and the files a temporary
// project holds. Every change made through a setter is noted in the changed-entries list.
// So far the record has the entries the tracking program sets; project files are not read
// or written yet.
class VhProject
{
public:
    // An empty project: null names, the default settings, no user values.
    VhProject() = default;

    // --- Entries: each setter records its change name when the value differs ---
    // Raw data, glob id, motion and graphics model names are stored without ".gz" / ".Z".
    void setProblemDefinitionFile(const VtStr& path);
    void setCalibrationFile(const VtStr& path);
    void setBodyDefinitionFile(const VtStr& path);
    void setLimitsFile(const VtStr& path);
    void setSearchParametersFile(const VtStr& path);
    void setGraphicsModelFile(const VtStr& path);
    void setGraphicScalingFile(const VtStr& path);
    void setPatternFile(const VtStr& path);
    void setRawDataFile(const VtStr& path);
    void setGlobIdFile(const VtStr& path);
    void setMotionFile(const VtStr& path);
    void setMaxPointError(float value);
    // Marks also when the radius was unset; the radius becomes present.
    void setMarkerRadius(float value);
    void setMinVisibility(int value);
    void setFloorY(float value);
    // A null path stays null; any other is made absolute against the working directory.
    // Marks "File Name" when the result differs.
    void setFileName(const VtStr& path);

    const VtStr& fileName() const { return m_fileName; }
    const VtStr& problemDefinitionFile() const { return m_problemDefinitionFile; }
    const VtStr& calibrationFile() const { return m_calibrationFile; }
    const VtStr& bodyDefinitionFile() const { return m_bodyDefinitionFile; }
    const VtStr& limitsFile() const { return m_limitsFile; }
    const VtStr& searchParametersFile() const { return m_searchParametersFile; }
    const VtStr& graphicsModelFile() const { return m_graphicsModelFile; }
    const VtStr& graphicScalingFile() const { return m_graphicScalingFile; }
    const VtStr& patternFile() const { return m_patternFile; }
    const VtStr& rawDataFile() const { return m_rawDataFile; }
    const VtStr& globIdFile() const { return m_globIdFile; }
    const VtStr& motionFile() const { return m_motionFile; }
    float maxPointError() const { return m_maxPointError; }
    const VtNullable<float>& markerRadius() const { return m_markerRadius; }
    int minVisibility() const { return m_minVisibility; }
    float floorY() const { return m_floorY; }

    // The names of the entries changed since the project was made, read or saved, in the
    // order of their first change, joined by ", "; null when none.
    const VtStr& changedEntries() const { return m_changedEntries; }
    // Adds the name unless the list already holds it (as a substring).
    void markChanged(const char* name);

    // Files that belong to a temporary project (a snapshot's files inside the tracker
    // directory).
    VtDArray<VtStr>& temporaryFiles() { return m_temporaryFiles; }
    const VtDArray<VtStr>& temporaryFiles() const { return m_temporaryFiles; }

    // --- User values: entries the reader did not know, as a tag tree ---
    void setUserValue(const VtStr& path, const VtStr& value);
    // The value at the dotted path; the empty string (not null) when absent or null.
    VtStr userValue(const VtStr& path) const;
    // The root's direct children with a value, by name; a repeated name gets 2, 3, ...
    std::map<std::string, VtStr> userValueMap() const;
    // Sets every value at its path, in key order.
    void setUserValues(const std::map<std::string, VtStr>& values);

    // --- Names derived from the file name ---
    // The last component of the file name without a trailing ".prj"; null without a name.
    VtStr baseName() const;
    // The raw data file's directory ("." without one) when set; else the file name's
    // directory, "/" and the base name; null when neither gives one.
    VtStr rootDirectory() const;
    // The entry (or R/B.gid, R/B.raw when it is null) after the compressed-name lookup;
    // null without a base name, also when the entry is set.
    VtStr defaultGlobIdFile() const;
    VtStr defaultRawDataFile() const;

    // --- Saving ---
    // Project files are not supported yet: both leave "Project files are not supported
    // yet." as an error in the default status and return false; nothing changes.
    bool save();
    bool saveTemporary(const VtStr& path) const;

    // Tangent kinds of a curve key end.
    enum TangentKind : int32_t { TangentNone = 0, TangentSpline = 1, TangentFixed = 2,
                                 TangentFlat = 3, TangentLinear = 4 };

    // The tangents of one key; only a fixed end carries a value.
    template <typename T>
    struct KeyTangents
    {
        bool bothEnds = false;  // one TYPE was given for both ends
        int32_t inKind = TangentNone;
        int32_t outKind = TangentNone;
        T inValue{};
        T outValue{};
    };

    // One key of a function curve over frame numbers.
    template <typename T>
    struct FCurveKey
    {
        int32_t frameId = 0;
        T value{};
        VtNullable<KeyTangents<T>> tangents;
    };

    // Keyed values of one marker (marker locals as VtPoint, marker weights as float).
    template <typename T>
    struct MarkerPropertyFCurve
    {
        int32_t markerId = 0;
        VtDArray<FCurveKey<T>> keys;
    };

    // Keyed floats of one system variable, named as in the problem definition.
    struct SysVarPropertyFCurve
    {
        VtStr sysVarName;
        VtDArray<FCurveKey<float>> keys;
    };

private:
    void setPath(VtStr& member, const VtStr& path, const char* changeName);

    VtStr m_fileName;
    VtStr m_problemDefinitionFile;
    VtStr m_calibrationFile;
    VtStr m_bodyDefinitionFile;
    VtStr m_limitsFile;
    VtStr m_searchParametersFile;
    VtStr m_graphicsModelFile;
    VtStr m_graphicScalingFile;
    VtStr m_patternFile;
    VtStr m_rawDataFile;
    VtStr m_globIdFile;
    VtStr m_motionFile;
    float m_maxPointError = 0.4f;
    VtNullable<float> m_markerRadius;
    int m_minVisibility = 2;
    float m_floorY = 0.0f;
    VtStr m_changedEntries;
    VtDArray<VtStr> m_temporaryFiles;
    VtTagNode m_userValues;
};

// Per-body search parameter files of a project.
struct VhBodySearchParamsPaths
{
    struct Entry
    {
        VtStr bodyName;
        VtStr searchParamsFile;
    };
};

// Equality as the project compares its entries: strings by text (null equals only null),
// numbers exactly, optional tangents by presence; a tangent value counts only when its
// end is of the fixed kind.
bool operator==(const VhProject::KeyTangents<float>& a, const VhProject::KeyTangents<float>& b);
bool operator==(const VhProject::KeyTangents<VtPoint>& a,
                const VhProject::KeyTangents<VtPoint>& b);
bool operator==(const VhProject::FCurveKey<float>& a, const VhProject::FCurveKey<float>& b);
bool operator==(const VhProject::FCurveKey<VtPoint>& a, const VhProject::FCurveKey<VtPoint>& b);
bool operator==(const VhProject::MarkerPropertyFCurve<float>& a,
                const VhProject::MarkerPropertyFCurve<float>& b);
bool operator==(const VhProject::MarkerPropertyFCurve<VtPoint>& a,
                const VhProject::MarkerPropertyFCurve<VtPoint>& b);
bool operator==(const VhProject::SysVarPropertyFCurve& a, const VhProject::SysVarPropertyFCurve& b);
bool operator==(const VhBodySearchParamsPaths::Entry& a, const VhBodySearchParamsPaths::Entry& b);
