/*
 * Reads and writes a project's footage blocks, turning keyed entries into BackgroundSettings and
 * AdditionalCamera fields and back. The readers walk a block body with BlockEntries, take the keys
 * that belong to the block themselves and pass the rest to parseBackgroundSetting. Its true only
 * says that the key was known; whether the value fitted is read from the newest message on the
 * default status. An additional camera has one settings object, shared by its movie and image
 * subsections. The writers leave out several values that equal a default, so a changed default has
 * to be changed on both sides.
 */
#include "project/background_sections.h"

#include "math/rotation.h"
#include "project/section_values.h"
#include "system/environment.h"
#include "toolkit/status.h"

#include <iostream>

void VhProject::BackgroundSettings::reset()
{
    moviePath = VtStr();
    frameOffset = 0;
    // Null means not given for the zoom and the offsets, which keeps a missing X_OFFSET apart from
    // an X_OFFSET of 0.
    zoomFactor = VtNullable<float>();
    xOffset = VtNullable<int32_t>();
    yOffset = VtNullable<int32_t>();
    timeScalingNumerator = 60.0f;
    timeScalingDenominator = 30.0f;
    cycle = false;
    enabled = true;
    rotation = RotationNone;
}

namespace {

void invalidValue(const VtStr& key)
{
    // An error and not a warning, because the loops over settings stop on an error and go on after
    // a warning.
    VtError("Invalid value for " + key + ".");
}

bool parseTimeScaling(const VtStr& value, float& numerator, float& denominator)
{
    // Needs text on both sides of the first slash: "60/30" has it at index 2 and gives 60 and 30,
    // while "/30", "60/" and "60" are refused. The outputs are set only after both halves
    // converted, so a bad value leaves the old pair whole.
    int slash = 0;
    if (!value.find('/', &slash) || slash == 0 || slash + 1 >= value.length()) return false;
    float top = 0.0f;
    float bottom = 0.0f;
    if (!VtStr(value.c_str(), slash).toFloat(top) || !VtStrFrom(value, slash + 1).toFloat(bottom))
        return false;
    numerator = top;
    denominator = bottom;
    return true;
}

int32_t rotationCode(int degrees)
{
    using S = VhProject::BackgroundSettings;
    // Other angles, such as 45 or 270, become RotationNone without a message. rotationText is the
    // way back, so an angle added here needs its text there.
    switch (degrees) {
    case 90: return S::Rotation90;
    case 180: return S::Rotation180;
    case -90: return S::RotationMinus90;
    default: return S::RotationNone;
    }
}

const char* rotationText(int32_t code)
{
    using S = VhProject::BackgroundSettings;
    switch (code) {
    case S::RotationMinus90: return "-90";
    case S::Rotation90: return "90";
    case S::Rotation180: return "180";
    // RotationNone has no text; the null makes writeBackgroundSettings leave out the ROTATION
    // line, which reads back as no rotation.
    default: return nullptr;
    }
}

// What a background subsection does with a key that is no setting.
enum class OtherKeys { Ignore, NoteOnErrorStream };

// The settings of one subsection of an additional camera (or the project's movie): own
// keys go to own, setting keys to the settings; stops after a setting's error.
template <typename OwnKey>
void readBackgroundSubsection(const VtStr& body, VhProject::BackgroundSettings& settings,
                              OtherKeys others, OwnKey own)
{
    BlockEntries entries(body);
    while (entries.next()) {
        // The own keys are asked first; own returns true when it took the key, even if the value
        // was bad and only a warning came of it.
        if (own(entries.tag, entries.value)) continue;
        if (parseBackgroundSetting(settings, entries.tag, entries.value)) {
            // A setting with a bad value also returns true, so the status has to be looked at. The
            // return ends this subsection only: readAdditionalCamera goes on with the camera's
            // next entry.
            if (newestMessageIsError()) return;
        } else if (others == OtherKeys::NoteOnErrorStream) {
            std::cerr << "tag: " << entries.tag.c_str() << "\n";
        }
    }
}

void readOskaCamera(VhProject::AdditionalCamera& camera, const VtStr& body,
                    VtAbstractEnv& environment)
{
    BlockEntries entries(body);
    while (entries.next()) {
        const VtStr& key = entries.tag;
        const VtStr& value = entries.value;
        if (key == "OCAM") {
            camera.cameraFile = expandedPath(value, environment);
        } else if (key == "FPS" || key == "BASE_FPS") {
            // A value that is no number leaves the field and leaves no message.
            float number = 0.0f;
            if (value.toFloat(number)) (key == "FPS" ? camera.fps : camera.baseFps) = number;
        } else if (key == "POSE_ROT_ORDER") {
            int order = 0;
            // An unknown order leaves the field as it was, so an order that was null stays null
            // and is not written back.
            if (VtParseRotationOrder(order, value))
                camera.poseRotationOrder = order;
            else
                VtWarning("Unknown POSE_ROT_ORDER.");
        } else if (key == "INTERP_MODE") {
            if (value == "constant") {
                camera.interpolationMode = VhProject::AdditionalCamera::InterpConstant;
            } else {
                // Whatever is not "constant" ends as smooth: "linear" gives the warning and
                // InterpSmooth, "smooth" gives InterpSmooth alone.
                if (value != "smooth") VtWarning("Unknown INTERP_MODE");
                camera.interpolationMode = VhProject::AdditionalCamera::InterpSmooth;
            }
        }
    }
}

// An integer field of BACKGROUND_IMAGES; a value that is no integer warns.
bool readImageNumber(const VtStr& key, const VtStr& value, int32_t& field)
{
    int number = 0;
    // On failure the field keeps its value. The result matters for STEP, where it decides whether
    // the default of 1 is put in.
    if (!value.toInt(number)) {
        VtWarning("Invalid value for " + key + ".");
        return false;
    }
    field = number;
    return true;
}

void writeSubsectionPath(std::ostream& out, const char* key, const VtStr& path)
{
    // Four spaces, because the line stands in a subsection that is itself indented by two within
    // ADDITIONAL_CAMERA.
    out << "    " << key << ": " << abbreviatedPath(path).c_str() << '\n';
}

}  // namespace

bool parseBackgroundSetting(VhProject::BackgroundSettings& settings, const VtStr& key,
                            const VtStr& value)
{
    int integer = 0;
    float number = 0.0f;
    bool truth = false;
    // Keys are grouped by the type of their value, and each group converts into a local before a
    // field is touched, so a value that does not fit leaves the setting unchanged. A new key has
    // to be added to its group's condition as well as to the choice inside.
    if (key == "FRAME_OFFSET" || key == "X_OFFSET" || key == "Y_OFFSET" || key == "ROTATION") {
        if (!value.toInt(integer)) {
            invalidValue(key);
        } else if (key == "FRAME_OFFSET") {
            settings.frameOffset = integer;
        } else if (key == "X_OFFSET") {
            settings.xOffset = integer;
        } else if (key == "Y_OFFSET") {
            settings.yOffset = integer;
        } else {
            settings.rotation = rotationCode(integer);
        }
        return true;
    }
    if (key == "ZOOM_FACTOR" || key == "OVERSCAN") {
        if (!value.toFloat(number))
            invalidValue(key);
        else
            (key == "ZOOM_FACTOR" ? settings.zoomFactor : settings.overscan) = number;
        return true;
    }
    if (key == "TIME_SCALING") {
        if (!parseTimeScaling(value, settings.timeScalingNumerator, settings.timeScalingDenominator))
            invalidValue(key);
        return true;
    }
    if (key == "CYCLE" || key == "ENABLED" || key == "IS_FILM_PLATE") {
        if (!value.toBool(truth))
            invalidValue(key);
        else
            (key == "CYCLE" ? settings.cycle : key == "ENABLED" ? settings.enabled : settings.filmPlate) = truth;
        return true;
    }
    // Reached only by keys outside the groups above; callers rely on it to tell a foreign key from
    // a bad value.
    return false;
}

bool readBackgroundMovie(VhProject::BackgroundSettings& movie, const VtStr& body,
                         VtAbstractEnv& environment)
{
    BlockEntries entries(body);
    while (entries.next()) {
        if (entries.tag == "MOVIE") {
            movie.moviePath = expandedPath(entries.value, environment);
        } else if (parseBackgroundSetting(movie, entries.tag, entries.value) &&
                   newestMessageIsError()) {
            return false;
        }
    }
    // Looked at once more because a MOVIE entry goes through the loop without a check. It also
    // comes before the test for a missing path, so that "No MOVIE specified." is not piled on an
    // earlier error.
    if (newestMessageIsError()) return false;
    if (movie.moviePath.isNull()) {
        VtError("No MOVIE specified.");
        return false;
    }
    return true;
}

void readAdditionalCamera(VhProject::AdditionalCamera& camera, const VtStr& body,
                          VtAbstractEnv& environment)
{
    BlockEntries entries(body);
    while (entries.next()) {
        const VtStr& key = entries.tag;
        const VtStr& value = entries.value;
        if (key == "OSKA_CAM") {
            // Only the block form is read; an OSKA_CAM given as a plain value is skipped, as is a
            // BACKGROUND_MOVIE below.
            if (!entries.isValue) readOskaCamera(camera, value, environment);
        } else if (key == "BACKGROUND_MOVIE") {
            if (entries.isValue) continue;
            readBackgroundSubsection(value, camera.settings, OtherKeys::Ignore,
                                     [&](const VtStr& k, const VtStr& v) {
                                         if (k != "MOVIE") return false;
                                         camera.backgroundMovie = expandedPath(v, environment);
                                         return true;
                                     });
        } else if (key == "BACKGROUND_IMAGES") {
            // Each of the two image blocks sets singleImage, so with both present the later one
            // decides which is used and written. The fields of the other stay filled.
            camera.singleImage = false;
            bool stepGiven = false;
            readBackgroundSubsection(value, camera.settings, OtherKeys::NoteOnErrorStream,
                                     [&](const VtStr& k, const VtStr& v) {
                                         if (k == "DIR") camera.imagesDirectory = expandedPath(v, environment);
                                         else if (k == "TEMPLATE") camera.imageTemplate = v;
                                         else if (k == "START") readImageNumber(k, v, camera.start);
                                         else if (k == "END") readImageNumber(k, v, camera.end);
                                         else if (k == "STEP") stepGiven = readImageNumber(k, v, camera.step);
                                         else return false;
                                         return true;
                                     });
            // Applies when STEP is missing and also when the last STEP was no integer: "STEP: 5"
            // followed by "STEP: x" ends at 1.
            if (!stepGiven) camera.step = 1;
        } else if (key == "BACKGROUND_IMAGE") {
            camera.singleImage = true;
            readBackgroundSubsection(value, camera.settings, OtherKeys::NoteOnErrorStream,
                                     [&](const VtStr& k, const VtStr& v) {
                                         if (k != "IMAGE") return false;
                                         camera.backgroundImage = expandedPath(v, environment);
                                         return true;
                                     });
        } else if (key == "FRAME_OFFSET") {
            // The camera's own offset, separate from a FRAME_OFFSET inside a subsection, which
            // goes to camera.settings.frameOffset. A bad value is a warning here and an error
            // there.
            int offset = 0;
            if (value.toInt(offset))
                camera.frameOffset = offset;
            else
                VtWarning("Invalid value for FRAME_OFFSET.");
        } else if (key == "MOTION") {
            // The motion path is expanded from the process environment, while the other paths of
            // the camera use the environment passed in.
            VtSystemEnv processEnvironment;
            camera.motionFile = expandedPath(value, processEnvironment);
        }
    }
}

void writeBackgroundSettings(std::ostream& out, const VhProject::BackgroundSettings& settings,
                             const VtStr& indent)
{
    const StandardNumberFormat format(out);
    const char* lead = indent.c_str();
    if (settings.frameOffset != 0) out << lead << "FRAME_OFFSET: " << settings.frameOffset << '\n';
    if (!settings.zoomFactor.isNull) out << lead << "ZOOM_FACTOR: " << settings.zoomFactor.value << '\n';
    if (!settings.overscan.isNull) out << lead << "OVERSCAN: " << settings.overscan.value << '\n';
    // Written whatever its value, like CYCLE below; the other settings appear only when they
    // differ from their default or are not null.
    out << lead << "TIME_SCALING: " << settings.timeScalingNumerator << '/'
        << settings.timeScalingDenominator << '\n';
    if (!settings.xOffset.isNull) out << lead << "X_OFFSET: " << settings.xOffset.value << '\n';
    if (!settings.yOffset.isNull) out << lead << "Y_OFFSET: " << settings.yOffset.value << '\n';
    if (const char* rotation = rotationText(settings.rotation))
        out << lead << "ROTATION: " << rotation << '\n';
    out << lead << "CYCLE: " << (settings.cycle ? "yes" : "no") << '\n';
    if (!settings.enabled) out << lead << "ENABLED: no\n";
    if (!settings.filmPlate) out << lead << "IS_FILM_PLATE: no\n";
}

void writeBackgroundMovie(std::ostream& out, const VhProject::BackgroundSettings& movie)
{
    if (movie.moviePath.isNull()) return;
    out << "BACKGROUND_MOVIE {\n";
    out << "  MOVIE: " << abbreviatedPath(movie.moviePath).c_str() << '\n';
    writeBackgroundSettings(out, movie, "  ");
    out << "}\n";
}

void writeAdditionalCamera(std::ostream& out, const VhProject::AdditionalCamera& camera)
{
    const StandardNumberFormat format(out);
    out << "ADDITIONAL_CAMERA {\n";
    if (camera.frameOffset != 0) out << "  FRAME_OFFSET: " << camera.frameOffset << '\n';
    // The camera file decides on the whole subsection: without it the rates, rotation order and
    // interpolation mode are not written either.
    if (!camera.cameraFile.isNull()) {
        out << "  OSKA_CAM {\n";
        writeSubsectionPath(out, "OCAM", camera.cameraFile);
        // A rate of 0 counts as not given.
        if (camera.fps != 0.0f) out << "    FPS: " << camera.fps << '\n';
        if (camera.baseFps != 0.0f) out << "    BASE_FPS: " << camera.baseFps << '\n';
        if (!camera.poseRotationOrder.isNull)
            out << "    POSE_ROT_ORDER: " << VtRotationOrder(camera.poseRotationOrder.value).c_str() << '\n';
        if (camera.interpolationMode == VhProject::AdditionalCamera::InterpConstant)
            out << "    INTERP_MODE: constant\n";
        else if (camera.interpolationMode == VhProject::AdditionalCamera::InterpSmooth)
            out << "    INTERP_MODE: smooth\n";
        out << "  }\n";
    }
    if (!camera.motionFile.isNull())
        out << "  MOTION: " << abbreviatedPath(camera.motionFile).c_str() << '\n';
    if (!camera.backgroundMovie.isNull()) {
        out << "  BACKGROUND_MOVIE {\n";
        writeSubsectionPath(out, "MOVIE", camera.backgroundMovie);
        writeBackgroundSettings(out, camera.settings, "    ");
        out << "  }\n";
    }
    if (camera.singleImage && !camera.backgroundImage.isNull()) {
        out << "  BACKGROUND_IMAGE {\n";
        writeSubsectionPath(out, "IMAGE", camera.backgroundImage);
        writeBackgroundSettings(out, camera.settings, "    ");
        out << "  }\n";
    }
    // Written even when directory and template are null, since the block's mere presence is what
    // makes the reader set singleImage to false.
    if (!camera.singleImage) {
        out << "  BACKGROUND_IMAGES {\n";
        writeSubsectionPath(out, "DIR", camera.imagesDirectory);
        out << "    TEMPLATE: " << camera.imageTemplate.c_str() << '\n';
        out << "    START: " << camera.start << '\n';
        out << "    END: " << camera.end << '\n';
        // 1 can be left out because the reader puts it in when STEP is missing; a step of 0 has to
        // be written.
        if (camera.step != 1) out << "    STEP: " << camera.step << '\n';
        writeBackgroundSettings(out, camera.settings, "    ");
        out << "  }\n";
    }
    out << "}\n";
}
