/*
 * Works out the file and directory names a project uses where it has no entry of its own, and
 * saves the project. The usual order is the explicit entry, then a file found on disk or named by
 * the subject's file list, then a path built from the data directory and the subject or project
 * name. Many results are only proposals whose existence is not checked. lookUpFileList reads the
 * list again at each call and reports into the default status, so asking for a default can push
 * messages; some callers take them back. The layout methods build names for a layout the caller
 * picks, and applyScalingPathStyle lets the environment alter some of them.
 */
#include "project/project.h"

#include "project/subject_file_list.h"
#include "project/project_file.h"
#include "project/project_paths.h"
#include "system/environment.h"
#include "system/file_utils.h"
#include "toolkit/status.h"

#include <initializer_list>
#include <iostream>

namespace {

// The texts of the names that cannot be determined.
constexpr const char* kNoEstimate = "Unable to determine a reasonable default 3d estimate file name.";
constexpr const char* kNoLimits = "Unable to determine a reasonable default limits file name.";
constexpr const char* kNoProbDef = "Unable to determine a reasonable default probdef file name.";
constexpr const char* kNoScaleDef = "Unable to determine a reasonable default scaledef file name.";
// Goes with a file list that could not be read; kNoScaleDef above is for a missing subject, a
// missing project directory or an unknown layout.
constexpr const char* kNoScaleDefRead = "Unable to determine a reasonable default scale def file name.";
constexpr const char* kNoUnscaled = "Unable to determine a reasonable default unscaled file name.";
constexpr const char* kNoSearchParams = "Unable to determine a reasonable default search params file name.";
constexpr const char* kNoPrediction = "Unable to determine a reasonable default sysvar prediction file name.";
constexpr const char* kNoGraphicsModel = "Unable to determine a reasonable default graphics model file name.";

// Pieces joined as they are; a null piece adds nothing.
VtStr cat(std::initializer_list<VtStr> pieces)
{
    // Starts from an empty text, so the result is not null even when a piece is. A caller that
    // wants null for an unknown name has to test the pieces before joining them.
    VtStr text("");
    for (const VtStr& piece : pieces) text.append(piece.c_str());
    return text;
}

// The pieces joined behind this bring their own leading slash.
VtStr D(VtAppDirectories* directories = nullptr) { return dataDirectoryNoSlash(directories); }

// The directory of a name; null for a null name.
VtStr dirOf(const VtStr& path) { return directoryOrNull(path); }

// The field of a subject's file list that a default rule reads.
using ListedField = VtFileTimestamp VhProblemSpecification::*;

// What the subject's file list says about one field.
struct ListLookup
{
    // The outcomes in the order they are tested: no subject name, no list located, a list that
    // failed to read, a list without the field, a list with it. They are kept apart because the
    // rules below fall back differently for each.
    enum Outcome { NoSubject, NoList, ReadError, FieldEmpty, FieldSet };
    Outcome outcome = NoSubject;
    VtStr value;  // the field when set
};

// Finds and reads the subject's file list (afresh, into the default status). A read
// error adds "Unable to read the subject file list "<path>"." and the kind's message.
ListLookup lookUpFileList(const VhProject& project, ListedField field, const char* kind)
{
    ListLookup lookup;
    const VtStr subject = project.subjectName();
    // No message for a missing subject or a missing list: whether that is an error is left to the
    // caller. Only a failed read reports here.
    if (subject.isNull()) return lookup;
    const VtStr path =
        locateProblemSpecificationFile(project.problemSpecificationFile(), D(), subject);
    if (path.isNull()) {
        lookup.outcome = ListLookup::NoList;
        return lookup;
    }
    VhProblemSpecification fileList;
    if (!readProblemSpecification(fileList, path, VtDefaultStatus)) {
        // Pushed after the reader's own messages, so the newest message tells which default failed
        // and the older ones tell why.
        VtError("Unable to read the subject file list \"" + path + "\".");
        VtError(kind);
        lookup.outcome = ListLookup::ReadError;
        return lookup;
    }
    // The member pointer picks the field, which lets one lookup serve the limits, probdef,
    // scaledef, model and other rules.
    lookup.value = (fileList.*field).path;
    lookup.outcome = lookup.value.isNull() ? ListLookup::FieldEmpty : ListLookup::FieldSet;
    return lookup;
}

// The default rule of the files a subject file list names: the entry, else that file's
// field, else the fallbacks (without a file list, and with one that lacks the field).
VtStr listedFileRule(const VhProject& project, const VtStr& entry, ListedField field, const char* kind,
               const VtStr& noList, const VtStr& fieldEmpty)
{
    // An entry wins before the list is opened, so a broken list does no harm to a project that
    // names the file itself.
    if (!entry.isNull()) return entry;
    const ListLookup lookup = lookUpFileList(project, field, kind);
    switch (lookup.outcome) {
    // The missing subject is reported here, whereas a read error has already been reported by the
    // lookup and must not be reported twice.
    case ListLookup::NoSubject: VtError(kind); return VtStr();
    case ListLookup::NoList: return noList;
    case ListLookup::ReadError: return VtStr();
    case ListLookup::FieldEmpty: return fieldEmpty;
    case ListLookup::FieldSet: return lookup.value;
    }
    return VtStr();
}

// The directory of a file default, or the fixed directory when the default is null; the
// messages the file default pushed are taken back then, those from before stay.
template <typename FileDefault>
VtStr directoryOrFallback(FileDefault fileDefault, const VtStr& fallback)
{
    // The newest message is remembered before the default runs, since it marks the point to which
    // the status is rolled back. When a file is found, messages pushed on the way stay.
    const VtStatus::Message* before = VtDefaultStatus.first();
    const VtStr file = fileDefault();
    if (!file.isNull()) return dirOf(file);
    VtDefaultStatus.removeNewerThan(before);
    return fallback;
}

VtStr defaultCaptureFile(const VhProject& project, const VtStr& entry, const char* extension)
{
    const VtStr base = project.baseName();
    // The base name is required even when there is an entry: a project without one gets null here
    // whatever the entry says.
    if (base.isNull()) return VtStr();
    if (!entry.isNull()) return VtFileFindCompressed(entry);
    const VtStr root = project.rootDirectory();
    if (root.isNull()) return VtStr();
    // For root "/cap" and base "walk01" the raw data name is "walk01.raw" under "/cap", looked up
    // in the same way as an explicit entry.
    return VtFileFindCompressed(VtFileJoin(root, base + extension));
}

bool readFloat(const VtStr& text, float& value)
{
    // Empty text is refused before the conversion, so value keeps what the caller put in it.
    if (text.length() == 0) return false;
    return text.toFloat(value);
}

}  // namespace

// --- Subject and user values ---

VtStr VhProject::subjectName() const
{
    // The specification file comes before the definition file, and the problem type is used as it
    // is. From a file name the last four characters go, taken as a dot and three letters:
    // "walker.pdf" gives "walker". Names of three characters or fewer have nothing to give and
    // yield null.
    VtStr component;
    if (!m_problemSpecificationFile.isNull())
        component = VtFileBaseName(m_problemSpecificationFile);
    else if (!m_problemDefinitionFile.isNull())
        component = VtFileBaseName(m_problemDefinitionFile);
    else
        return m_problemType;
    if (component.isNull() || component.length() <= 3) return VtStr();
    return VtStrDropLast(component, 4);
}

void VhProject::setFrameRate(const VtStr& value) { setUserValue("FRAME_RATE", value); }
void VhProject::setTimecodeRate(const VtStr& value) { setUserValue("TIMECODE_RATE", value); }
// False when the stored text is empty or no number; value is meaningful only after true.
bool VhProject::frameRate(float& value) const { return readFloat(userValue("FRAME_RATE"), value); }
bool VhProject::timecodeRate(float& value) const { return readFloat(userValue("TIMECODE_RATE"), value); }

VtStr VhProject::AdditionalCamera::backgroundImagePath() const
{
    // For a sequence this is the directory joined with the template, not the file of one frame.
    return singleImage ? backgroundImage : VtFileJoin(imagesDirectory, imageTemplate);
}

bool VhProject::AdditionalCamera::hasNoBackgroundImage() const
{
    // A sequence counts as a background even when its directory and template are null.
    return singleImage && backgroundImage.isNull();
}

void VhProject::AdditionalCamera::resetBackgroundImages()
{
    // Only the image fields are cleared; the camera's movie and its shared settings stay. The step
    // becomes 0 here, while reading a BACKGROUND_IMAGES block puts 1 in for a missing STEP.
    singleImage = true;
    backgroundImage = imagesDirectory = imageTemplate = VtStr();
    start = end = step = 0;
}

// --- Capture files ---

VtStr VhProject::defaultRawDataFile() const { return defaultCaptureFile(*this, m_rawDataFile, ".raw"); }
VtStr VhProject::defaultGlobIdFile() const { return defaultCaptureFile(*this, m_globIdFile, ".gid"); }

VtStr VhProject::defaultRawDataDirectory() const
{
    const VtStr directory = dirOf(defaultRawDataFile());
    // Falls back to the project's root when no raw data file can be named; rawDataFileDirectory
    // below gives null in that case. The two glob id methods differ in the same way.
    return directory.isNull() ? rootDirectory() : directory;
}

VtStr VhProject::rawDataFileDirectory() const { return dirOf(defaultRawDataFile()); }

VtStr VhProject::defaultGlobIdDirectory() const
{
    const VtStr directory = dirOf(defaultGlobIdFile());
    return directory.isNull() ? rootDirectory() : directory;
}

VtStr VhProject::globIdFileDirectory() const { return dirOf(defaultGlobIdFile()); }

VtStr VhProject::defaultPpfFile() const
{
    // Named after the body definition file but placed in defaultBodyDefDirectory, which is the
    // subject directory when the file's own directory does not exist. Without a usable base name
    // the project's own name is used.
    if (!m_bodyDefinitionFile.isNull()) {
        VtStr base;
        VtFileSplit(m_bodyDefinitionFile, nullptr, &base);
        if (!base.isNull()) return cat({defaultBodyDefDirectory(), "/", base, ".ppf"});
    }
    return defaultSiblingFile(".ppf");
}

VtStr VhProject::defaultThreeDDataFile() const
{
    if (!m_threeDDataFile.isNull()) return m_threeDDataFile;
    const VtStr root = rootDirectory();
    return root.isNull() ? VtStr() : cat({root, "/", baseName(), ".3d"});
}

VtStr VhProject::defaultThreeDDataDirectory() const
{
    return m_threeDDataFile.isNull() ? rootDirectory() : dirOf(m_threeDDataFile);
}

VtStr VhProject::defaultEstimateFile() const
{
    if (!m_estimatedPosition.isNull()) return m_estimatedPosition;
    const VtStr subject = subjectName();
    if (subject.isNull()) {
        VtError(kNoEstimate);
        return VtStr();
    }
    // For subject "walker" this ends in "/probspec/walker/walker.3d"; the file need not exist.
    return cat({D(), "/probspec/", subject, "/", subject, ".3d"});
}

VtStr VhProject::defaultEstimateDirectory() const
{
    // Without an entry this is the project's root, not the probspec directory that
    // defaultEstimateFile builds.
    return m_estimatedPosition.isNull() ? rootDirectory() : dirOf(m_estimatedPosition);
}

VtStr VhProject::defaultMeasuredFile() const
{
    if (!m_measuredFile.isNull()) return m_measuredFile;
    const VtStr stem = baseNamePrefix();
    if (stem.isNull()) return VtStr();
    const VtStr inFolder = cat({D(), "/subject/", stem, "/", stem, ".mea"});
    // The file in the subject's own folder is taken only if it exists; otherwise the flat name is
    // returned unchecked, so the result may name a file still to be made.
    return VtFileExists(inFolder) ? inFolder : cat({D(), "/subject/", stem, ".mea"});
}

VtStr VhProject::defaultMeasuredDirectory() const { return dirOf(defaultMeasuredFile()); }

VtStr VhProject::defaultMotionFile() const
{
    if (!m_motionFile.isNull()) return VtFileFindCompressed(m_motionFile);
    const VtStr root = rootDirectory();
    const VtStr base = baseName();
    if (root.isNull() || base.isNull()) return VtStr();
    return VtFileFindCompressed(cat({root, "/", base, ".vmo"}));
}

VtStr VhProject::defaultMotionDirectory() const { return dirOf(defaultMotionFile()); }

VtStr VhProject::defaultRefinedMotionFile() const
{
    // The m_motionFile entry has no influence here: the refined motion is named after the project
    // alone.
    return VtFileFindCompressed(cat({rootDirectory(), "/", baseName(), ".refine.vmo"}));
}

VtStr VhProject::defaultSysVarPredictionFile() const
{
    if (subjectName().isNull()) {
        VtError(kNoPrediction);
        return VtStr();
    }
    const VtStr base = baseName();
    const VtStr inSubject = VtFileFindCompressed(cat({D(), "/subject/", base, "/", base, ".vmo"}));
    // The copy under subject wins if it is there; the one under probspec is returned without a
    // check.
    if (VtFileExists(inSubject)) return inSubject;
    return VtFileFindCompressed(cat({D(), "/probspec/", base, "/", base, ".vmo"}));
}

VtStr VhProject::defaultSysVarPredictionDirectory() const { return dirOf(defaultSysVarPredictionFile()); }

VtStr VhProject::markerDirectory() const { return VtMarkerDirectory(); }

VtStr VhProject::defaultMarkerFile() const
{
    const VtStr base = baseName();
    return base.isNull() ? VtStr() : VtFileJoinWithExtension(markerDirectory(), base, "mkr");
}

VtStr VhProject::defaultImagesDirectory() const
{
    // A project without a base name gets the common images directory under the data directory, a
    // named one the images folder in its root.
    if (baseName().isNull()) return cat({D(), "/capture/images"});
    return cat({rootDirectory(), "/images"});
}

VtStr VhProject::captureTempDirectory() const { return cat({D(), "/capture/tmp/"}); }

VtStr VhProject::defaultCalibrationDirectory() const
{
    return m_calibrationFile.isNull() ? cat({D(), "/calib/"}) : dirOf(m_calibrationFile);
}

VtStr VhProject::defaultCalibrationPath() const
{
    // Without an entry the result is a directory, not a file, and a different one from the default
    // of defaultCalibrationDirectory.
    return m_calibrationFile.isNull() ? cat({D(), "/volume/"}) : m_calibrationFile;
}

VtStr VhProject::defaultProbSpecDirectory() const
{
    return m_problemSpecificationFile.isNull() ? cat({D(), "/probspec/"})
                                               : dirOf(m_problemSpecificationFile);
}

VtStr VhProject::defaultBodyDefDirectory() const
{
    const VtStr directory = dirOf(m_bodyDefinitionFile);
    // An entry whose directory is missing on disk is passed over in favour of the subject
    // directory.
    if (!directory.isNull() && VtFileExists(directory)) return directory;
    return subjectDirectory();
}

VtStr VhProject::defaultScalingFile() const
{
    VtSystemEnv environment;
    // Supplies the process-wide directories, environment and error stream; the overload below
    // holds the rule and can be run with others.
    return defaultScalingFile(VtAppDirectories::instance(), environment, std::cerr);
}

VtStr VhProject::defaultScalingFile(VtAppDirectories& directories, VtAbstractEnv& environment,
                                    std::ostream& errors) const
{
    // An explicit entry is returned untouched: the scaling path style applies only to the name
    // built from the stem.
    if (!m_graphicScalingFile.isNull()) return m_graphicScalingFile;
    const VtStr stem = baseNamePrefix();
    if (stem.isNull()) return VtStr();
    return applyScalingPathStyle(VtScalingDirectory(directories), stem + ".scl", environment, errors);
}

VtStr VhProject::defaultScalingDirectory() const { return dirOf(defaultScalingFile()); }

// --- Files a subject file list names ---

VtStr VhProject::defaultProbDefFile() const
{
    if (!m_problemDefinitionFile.isNull()) return m_problemDefinitionFile;
    const VtStr subject = subjectName();
    // Built before it is known whether there is a subject; the text is used only in the outcomes
    // that come after a subject was found.
    const VtStr fallback = cat({D(), "/probspec/", subject, "/", subject, ".pdf"});
    const ListLookup lookup = lookUpFileList(*this, &VhProblemSpecification::probDef, kNoProbDef);
    switch (lookup.outcome) {
    case ListLookup::NoSubject: VtError(kNoProbDef); return VtStr();
    case ListLookup::NoList: return fallback;
    // This is why the rule is not left to listedFileRule: a read error is also passed to
    // VtReportStatus here.
    case ListLookup::ReadError: VtReportStatus(); return VtStr();
    case ListLookup::FieldEmpty: return fallback;
    case ListLookup::FieldSet: return lookup.value;
    }
    return VtStr();
}

VtStr VhProject::probDefFileOrDefault() const
{
    // Asked first so that a project naming neither a definition nor a type gets a quiet null
    // instead of the error defaultProbDefFile pushes without a subject.
    if (m_problemDefinitionFile.isNull() && m_problemType.isNull()) return VtStr();
    return defaultProbDefFile();
}

VtStr VhProject::defaultProbDefDirectory() const
{
    const VtStr subject = subjectName();
    const ListLookup lookup = lookUpFileList(*this, &VhProblemSpecification::probDef, kNoProbDef);
    switch (lookup.outcome) {
    // Having no subject is no error for a directory, so the common probspec directory is returned
    // and nothing is pushed. A read error still leaves its messages and gives null.
    case ListLookup::NoSubject: return cat({D(), "/probspec/"});
    case ListLookup::NoList: return cat({D(), "/probspec/", subject, "/"});
    case ListLookup::ReadError: return VtStr();
    case ListLookup::FieldEmpty: return cat({D(), "/probspec/", subject, "/"});
    case ListLookup::FieldSet: return dirOf(lookup.value);
    }
    return VtStr();
}

VtStr VhProject::defaultUnscaledBodyDefFile() const
{
    const VtStr subject = subjectName();
    // The two fallbacks differ: for subject "walker" a missing list gives
    // "/probspec/walker/walker.bdf" under the data directory, a list without the field gives
    // "/probspec/walker.bdf".
    return listedFileRule(*this, m_unscaledBodyDefinitionFile, &VhProblemSpecification::unscaledBodyDef,
                    kNoUnscaled, cat({D(), "/probspec/", subject, "/", subject, ".bdf"}),
                    cat({D(), "/probspec/", subject, ".bdf"}));
}

VtStr VhProject::defaultUnscaledBodyDefDirectory() const
{
    // Passed as a function because directoryOrFallback has to note the status before the file
    // default runs.
    return directoryOrFallback([this] { return defaultUnscaledBodyDefFile(); }, cat({D(), "/probspec/"}));
}

VtStr VhProject::defaultSearchParamsFile() const
{
    const VtStr subject = subjectName();
    const VtStr fallback = cat({D(), "/probspec/", subject, "/", subject, ".sch"});
    return listedFileRule(*this, m_searchParametersFile, &VhProblemSpecification::searchParameters,
                    kNoSearchParams, fallback, fallback);
}

VtStr VhProject::defaultSearchParamsDirectory() const
{
    return directoryOrFallback([this] { return defaultSearchParamsFile(); }, cat({D(), "/probspec/"}));
}

VtStr VhProject::defaultGraphicsModelFile() const
{
    // Models lie side by side in one directory, without a folder for each subject. The fallback is
    // worked out even when an entry makes it unnecessary.
    const VtStr fallback = VtFileFindCompressed(cat({D(), "/model/", subjectName(), ".mdl"}));
    return listedFileRule(*this, m_graphicsModelFile, &VhProblemSpecification::model, kNoGraphicsModel,
                    fallback, fallback);
}

VtStr VhProject::defaultGraphicsModelDirectory() const
{
    return directoryOrFallback([this] { return defaultGraphicsModelFile(); }, cat({D(), "/model/"}));
}

// --- Limits and scale definitions ---

VtStr VhProject::defaultLimitsFile() const
{
    if (!m_limitsFile.isNull()) return m_limitsFile;
    const VtStr root = rootDirectory();
    const VtStr base = baseName();
    // The places are tried from the most specific to the most general: beside the project, the
    // subject folder, the file list, then probspec. The first two count only if the file exists.
    const VtStr beside = cat({root, "/", base, ".lmt"});
    if (!root.isNull() && !base.isNull() && VtFileExists(beside)) return beside;
    const VtStr stem = baseNamePrefix();
    const VtStr inSubject = cat({D(), "/subject/", stem, "/", stem, ".lmt"});
    if (!stem.isNull() && VtFileExists(inSubject)) return inSubject;
    const VtStr subject = subjectName();
    const VtStr fallback = cat({D(), "/probspec/", subject, "/", subject, ".lmt"});
    // The entry is passed as null because m_limitsFile was already handled at the top.
    return listedFileRule(*this, VtStr(), &VhProblemSpecification::limits, kNoLimits, fallback, fallback);
}

VtStr VhProject::defaultLimitsDirectory() const
{
    if (!m_limitsFile.isNull()) return dirOf(m_limitsFile);
    const VtStr root = rootDirectory();
    const VtStr base = baseName();
    // Follows the search of defaultLimitsFile, but ends here with null when the project has no
    // root or base name. A change in the order of places has to be made in both methods.
    if (root.isNull() || base.isNull()) return VtStr();
    const VtStr beside = cat({root, "/", base, ".lmt"});
    if (VtFileExists(beside)) return dirOf(beside);
    const VtStr stem = baseNamePrefix();
    const VtStr inSubject = cat({D(), "/subject/", stem, "/", stem, ".lmt"});
    if (!stem.isNull() && VtFileExists(inSubject)) return dirOf(inSubject);
    const ListLookup lookup = lookUpFileList(*this, &VhProblemSpecification::limits, kNoLimits);
    if (lookup.outcome == ListLookup::ReadError) return VtStr();
    if (lookup.outcome == ListLookup::FieldSet) return dirOf(lookup.value);
    // Shared by a missing subject, a missing list and a list without limits. None of them pushes a
    // message, unlike the missing subject in defaultLimitsFile.
    return cat({D(), "/probspec/"});
}

VtStr VhProject::defaultScaleDefFile() const
{
    if (!m_scaleDefinitionFile.isNull()) return m_scaleDefinitionFile;
    const VtStr base = baseName();
    if (base.isNull()) return VtStr();
    const VtStr inSubject = cat({D(), "/subject/", base, "/", base, ".sdf"});
    // A file in the project's subject folder goes before the list, so the list is not read when
    // that file exists.
    if (VtFileExists(inSubject)) return inSubject;
    const VtStr subject = subjectName();
    const VtStr inSubjectDirectory = cat({D(), "/probspec/", subject, "/", subject, ".sdf"});
    const ListLookup lookup = lookUpFileList(*this, &VhProblemSpecification::scaleDef, kNoScaleDefRead);
    switch (lookup.outcome) {
    case ListLookup::NoSubject: VtError(kNoScaleDef); return VtStr();
    case ListLookup::NoList: {
        // Without a list, a project that names its definition file gets the scale definition
        // beside that file and under the same base name.
        if (m_problemDefinitionFile.isNull()) return inSubjectDirectory;
        VtStr directory;
        VtStr definitionBase;
        VtFileSplit(m_problemDefinitionFile, &directory, &definitionBase);
        return VtFileJoinWithExtension(directory, definitionBase, "sdf");
    }
    case ListLookup::ReadError: return VtStr();
    case ListLookup::FieldEmpty: return inSubjectDirectory;
    case ListLookup::FieldSet: return lookup.value;
    }
    return VtStr();
}

VtStr VhProject::defaultScaleDefDirectory() const
{
    const VtStr directory = dirOf(defaultScaleDefFile());
    // Messages pushed while looking for the file stay on the status here; directoryOrFallback,
    // used by the other directory defaults, takes them back.
    return directory.isNull() ? cat({D(), "/probspec"}) : directory;
}

VtStr VhProject::defaultProjectSiblingFile(const VtStr& extension) const
{
    const VtStr root = rootDirectory();
    // The extension must bring its own dot, as ".lmt" and ".sch" do below.
    return root.isNull() ? VtStr() : cat({root, "/", baseName(), extension});
}

// --- Layouts ---

VtStr VhProject::limitsFileForLayout(FileLayout layout, VtAppDirectories* directories) const
{
    switch (layout) {
    case ProbSpecLayout: {
        const VtStr subject = subjectName();
        if (subject.isNull()) return VtStr();
        const VtStatus::Message* before = VtDefaultStatus.first();
        const ListLookup lookup = lookUpFileList(*this, &VhProblemSpecification::limits, kNoLimits);
        if (lookup.outcome == ListLookup::FieldSet) return lookup.value;
        // An unreadable list is treated like a missing one: its messages are taken back and the
        // rule goes on to the name beside the definition file. A list that lacks the field goes
        // the same way.
        if (lookup.outcome == ListLookup::ReadError) VtDefaultStatus.removeNewerThan(before);
        if (m_problemDefinitionFile.isNull()) return VtStr();
        return VtFileJoin(dirOf(m_problemDefinitionFile), subject + ".lmt");
    }
    case SubjectLayout: {
        const VtStr stem = baseNamePrefix();
        if (stem.isNull()) return VtStr();
        return cat({D(directories), "/subject/", stem, "/", stem, ".lmt"});
    }
    case CaptureLayout: return defaultProjectSiblingFile(".lmt");
    }
    return VtStr();
}

VtStr VhProject::probDefFileForLayout(FileLayout layout, VtAppDirectories* directories) const
{
    // The entry overrides the layout, so the three layouts give the same result once a definition
    // file is set.
    if (!m_problemDefinitionFile.isNull()) return m_problemDefinitionFile;
    switch (layout) {
    case ProbSpecLayout: {
        const VtStr subject = subjectName();
        if (subject.isNull()) return VtStr();
        return cat({D(directories), "/probspec/", subject, "/", subject, ".pdf"});
    }
    case SubjectLayout: {
        const VtStr data = D(directories);
        const VtStr stem = baseNamePrefix();
        if (data.isNull() || stem.isNull()) return VtStr();
        return cat({data, "/subject/", stem, "/", stem, ".pdf"});
    }
    case CaptureLayout: {
        const VtStr root = rootDirectory();
        if (root.isNull()) return VtStr();
        VtStr name = baseName();
        // A project without a base name can still borrow one from its raw data file, provided
        // there is a root directory to put the file in.
        if (name.isNull()) name = stripBaseNameExtension(m_rawDataFile, ".raw");
        if (name.isNull()) return VtStr();
        return cat({root, "/", name, ".pdf"});
    }
    }
    return VtStr();
}

VtStr VhProject::scaleDefFileForLayout(FileLayout layout, VtAppDirectories* directories) const
{
    if (!m_scaleDefinitionFile.isNull()) return m_scaleDefinitionFile;
    switch (layout) {
    case ProbSpecLayout: {
        const VtStr subject = subjectName();
        // The flat name, for example "/probspec/walker.sdf" under the data directory;
        // defaultScaleDefFile instead puts the file in a folder named after the subject.
        const VtStr fallback = cat({D(directories), "/probspec/", subject, ".sdf"});
        const ListLookup lookup =
            lookUpFileList(*this, &VhProblemSpecification::scaleDef, kNoScaleDefRead);
        switch (lookup.outcome) {
        case ListLookup::NoSubject: VtError(kNoScaleDef); return VtStr();
        case ListLookup::NoList: return fallback;
        case ListLookup::ReadError: return VtStr();
        case ListLookup::FieldEmpty: return fallback;
        case ListLookup::FieldSet: return lookup.value;
        }
        return VtStr();
    }
    case SubjectLayout: {
        VtStr base;
        VtFileSplit(m_fileName, nullptr, &base);
        int dot = -1;
        // Cut at the first dot: in "walk.v2" it is at index 4, which leaves "walk" for both the
        // folder and the file. A name without a dot stays whole.
        if (base.find('.', &dot)) base = VtStr(base.c_str(), dot);
        VtSystemEnv environment;
        return applyScalingPathStyle(cat({D(directories), "/subject"}),
                                     cat({base, "/", base, ".sdf"}), environment, std::cerr);
    }
    case CaptureLayout: {
        const VtStr root = rootDirectory();
        if (root.isNull()) {
            // A missing root is an error for scale definitions, whereas defaultProjectSiblingFile
            // gives null without a message.
            VtError(kNoScaleDef);
            return VtStr();
        }
        return cat({root, "/", baseName(), ".sdf"});
    }
    }
    // Reached only by a layout value outside the three cases.
    VtError(kNoScaleDef);
    return VtStr();
}

VtStr VhProject::searchParamsFileForLayout(FileLayout layout, VtAppDirectories*) const
{
    switch (layout) {
    case ProbSpecLayout:
    // These two layouts share the general rule, with its entry and file list; the capture layout
    // looks at neither and names the file after the project.
    case SubjectLayout: return defaultSearchParamsFile();
    case CaptureLayout: return defaultProjectSiblingFile(".sch");
    }
    return VtStr();
}

VtStr VhProject::bodyDefFileForLayout(FileLayout layout, VtAppDirectories* directories) const
{
    if (!m_bodyDefinitionFile.isNull()) return m_bodyDefinitionFile;
    switch (layout) {
    case ProbSpecLayout: {
        const VtStr subject = subjectName();
        return cat({D(directories), "/probspec/", subject, "/", subject, ".bdf"});
    }
    // This layout has no default file, only an entry. bodyDefDirectoryForLayout therefore has a
    // case of its own for it and does not go through this method.
    case SubjectLayout: return VtStr();
    case CaptureLayout: return cat({rootDirectory(), "/", baseNamePrefix(), ".bdf"});
    }
    return VtStr();
}

VtStr VhProject::bodyDefDirectoryForLayout(FileLayout layout, VtAppDirectories* directories) const
{
    switch (layout) {
    case ProbSpecLayout:
    case CaptureLayout: return dirOf(bodyDefFileForLayout(layout, directories));
    case SubjectLayout: return cat({D(directories), "/subject/"});
    }
    return VtStr();
}

VtStr VhProject::modelDirectoryForLayout(FileLayout layout, VtAppDirectories* directories,
                                         VtAbstractEnv* environment, std::ostream* errors) const
{
    switch (layout) {
    case ProbSpecLayout: {
        if (!m_problemDefinitionFile.isNull()) return dirOf(m_problemDefinitionFile);
        const VtStr subject = subjectName();
        if (subject.isNull()) return VtStr();
        return cat({D(directories), "/probspec/", subject});
    }
    case SubjectLayout: {
        if (!m_bodyDefinitionFile.isNull()) return dirOf(m_bodyDefinitionFile);
        // Stands in when the caller passes no environment, as std::cerr does for the errors.
        VtSystemEnv systemEnvironment;
        // The stem is passed as the name, so the result is the subject's folder and not a file in
        // it.
        return applyScalingPathStyle(cat({D(directories), "/subject"}), baseNamePrefix(),
                                     environment != nullptr ? *environment : systemEnvironment,
                                     errors != nullptr ? *errors : std::cerr);
    }
    case CaptureLayout: return rootDirectory();
    }
    return VtStr();
}

VtStr VhProject::modelBodyDefFileForLayout(FileLayout layout, VtAppDirectories* directories,
                                           VtAbstractEnv* environment, std::ostream* errors) const
{
    VtStr name;
    switch (layout) {
    // The name follows the same layout as the directory asked for below. With subject "walker" and
    // no definition file, the probspec layout ends in "/probspec/walker/walker.bdf".
    case ProbSpecLayout: name = subjectName(); break;
    case SubjectLayout: name = baseNamePrefix(); break;
    case CaptureLayout: name = baseName(); break;
    default: return VtStr();
    }
    if (name.isNull()) return VtStr();
    const VtStr directory = modelDirectoryForLayout(layout, directories, environment, errors);
    if (directory.isNull()) return VtStr();
    return VtFileJoin(directory, name + ".bdf");
}

// --- Scaling path style ---

VtStr VhProject::applyScalingPathStyle(const VtStr& directory, const VtStr& name,
                                       VtAbstractEnv& environment, std::ostream& errors) const
{
    const VtStr style = VtEnvValue("QUARN_SCALING_PATH_STYLE", environment);
    // This style puts the capture folder between directory and name, and returns before the null
    // checks that guard the flat style.
    if (style == "match_capture") return VtFileJoin(matchCaptureDirectory(directory), name);
    // An unknown style is only noted on the stream; the name is then built as for "flat", which is
    // also the style when the variable is not set.
    if (!style.isNull() && style != "flat")
        errors << "Unknown value for QUARN_SCALING_PATH_STYLE: " << style.c_str() << "\n";
    if (directory.isNull() || name.isNull()) return VtStr();
    return VtFileJoin(directory, name);
}

VtStr VhProject::matchCaptureDirectory(const VtStr& directory) const
{
    const VtStr folder = captureFolderPath();
    // An empty folder means there is nothing to mirror, and the directory is used as it is.
    return folder.length() > 0 ? VtFileJoin(directory, folder) : directory;
}

VtStr VhProject::captureFolderPath() const
{
    if (m_rawDataFile.isNull()) return VtStr("");
    // Two steps up from the raw data file, then the part behind the capture directory:
    // "/cap/day1/run/a.raw" gives "/cap/day1", and with the capture directory "/cap" that leaves
    // "/day1".
    const VtStr folder = dirOf(dirOf(m_rawDataFile));
    const VtStr capture = VtCaptureDirectory();
    // A startsWith result of 0 is read as a match, in the way of strcmp. Raw data outside the
    // capture directory gives an empty folder, and so does a folder equal to it.
    if (folder.isNull() || folder.length() < capture.length() || folder.startsWith(capture.c_str()) != 0)
        return VtStr("");
    return VtStrFrom(folder, capture.length());
}

// --- Saving ---

bool VhProject::save()
{
    // The order matters: a failed write leaves the entries marked as changed and the recorded time
    // as it was. The time is taken after the write, so that it belongs to the file just written.
    if (!writeProjectFile(*this, m_fileName, false)) return false;
    recordModificationTime(m_fileName);
    clearChangedEntries();
    return true;
}

bool VhProject::saveTemporary(const VtStr& path) const
{
    // Leaves the project's file name, recorded time and changed entries alone, so the project
    // still counts as unsaved afterwards.
    return writeProjectFile(*this, path, true);
}
