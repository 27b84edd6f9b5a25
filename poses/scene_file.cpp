/*
 * Puts the sections of a scene into a replacing file one after another and commits it only when
 * the last one has gone through. After each section the default status and the stream are both
 * tested, since a section can fail on either. A return before the commit leaves the old file in
 * place.
 */
#include "poses/scene_file.h"

#include "system/file_utils.h"
#include "toolkit/replacing_file.h"
#include "toolkit/status.h"

namespace {

bool errorPending()
{
    // An empty status counts as no error; only its first entry is looked at.
    return VtDefaultStatus.first() && VtDefaultStatus.first()->isError();
}

bool hasScalings(const VaBodyScalingList& scalings)
{
    // An include counts as content even when no id has a scaling of its own.
    if (!scalings.includes().empty()) return true;
    for (int id = 0; id < scalings.arrayLength(); ++id)
        if (scalings.has(id)) return true;
    return false;
}

}  // namespace

void VaWriteSceneFile(const VtStr& path, const VaModelData& modelData, const VaGraphicMapping& mapping,
                      const VaMotion& motion, const VaBodyScalingList& scalings)
{
    if (!VtFileCheckWritableDefault(path)) return;
    VtReplacingFile out(path);
    if (!out.is_open()) {
        VtErrorf("Unable to create \"%s\".", path.c_str());
        return;
    }
    modelData.write(out);
    if (errorPending() || !out) {
        VtError("Unable to write model.");
        return;
    }
    out << "END:\n";
    if (!mapping.write(out) || errorPending() || !out) {
        VtError("Unable to write mapping.");
        return;
    }
    out << "END:\n";
    motion.write(out, VtDefaultStatus);
    if (errorPending() || !out) {
        VtError("Unable to write motion.");
        return;
    }
    if (hasScalings(scalings)) {
        out << "END:\n";
        writeBodyScalings(scalings, out);
        if (errorPending() || !out) {
            VtError("Unable to write scaling.");
            return;
        }
    }
    if (!out.commit()) VtErrorf("Unable to create \"%s\".", path.c_str());
}
