/*
 * Reads and writes the blocks that give one image rectangle to a list of cameras. The reader
 * gathers a block's edges and cameras in locals and copies them into the caller's map as its last
 * step, so the early return leaves the map as it was. The writer turns the map round, grouping
 * cameras by equal rectangle and shortening consecutive numbers to ranges.
 */
#include "project/mask_section.h"

#include "acquisition/tagged_value.h"
#include "project/section_values.h"
#include "toolkit/tag_reader.h"
#include "toolkit/token_parsers.h"

#include <cstdint>
#include <map>
#include <vector>

bool parseCameraList(const VtStr& value, VtDArray<int32_t>& cameras, VtStatus& status)
{
    // A null value counts as an empty list: the loop does not run and the result is true.
    VtStr line = value.isNull() ? VtStr("") : value;
    VtSkipBlanksAndComments(line, true);
    while (line.length() > 0) {
        int32_t first = 0;
        if (!VtParseInt(line, first, status)) return false;
        if (line.startsWith("-") == 0) {
            line.erase(0, 1);
            int32_t last = 0;
            if (!VtParseInt(line, last, status)) return false;
            // Computed in 64 bits because the difference of two 32-bit numbers can overflow. 4 to
            // 6 gives 3; 6 to 4 gives -1 and is refused before any camera of the range is
            // appended.
            const int64_t count = static_cast<int64_t>(last) - first + 1;
            if (count < 1 || count > kMaxCamerasInRange) {
                status.error("Bad range.");
                return false;
            }
            for (int32_t camera = first; camera <= last; ++camera) cameras.append(camera);
        } else {
            cameras.append(first);
        }
        VtSkipBlanksAndComments(line, true);
    }
    return true;
}

void readProjectMaskSection(VhProject::GlobCoordMasks& masks, std::istream& in, VtStatus& status)
{
    VtImageEdges rectangle;
    VtDArray<int32_t> cameras;
    for (;;) {
        VtStr tag;
        VtStr value;
        bool isValue = false;
        if (!VtReadTag(in, tag, value, &isValue, VtDefaultStatus) || tag.isNull()) break;
        if (tag == "CAMERAS") {
            // A fresh list for each CAMERAS line, so a later line replaces an earlier one instead
            // of adding to it.
            VtDArray<int32_t> listed;
            parseCameraList(value, listed, status);
            cameras = listed;
            if (newestMessageIsError()) break;
        } else if (!readTaggedValue(tag, value, "LEFT_EDGE_X", rectangle.leftEdgeX, status) &&
                   !readTaggedValue(tag, value, "RIGHT_EDGE_X", rectangle.rightEdgeX, status) &&
                   !readTaggedValue(tag, value, "TOP_EDGE_Y", rectangle.topEdgeY, status) &&
                   !readTaggedValue(tag, value, "BOTTOM_EDGE_Y", rectangle.bottomEdgeY, status)) {
            status.warning("Unknown tag " + tag + ".");
        }
    }
    if (status.first() != nullptr && status.first()->isError()) return;
    for (const int32_t camera : cameras) masks[camera] = rectangle;
}

void writeProjectMaskSection(std::ostream& out, const VtStr& tag,
                             const VhProject::GlobCoordMasks& masks, const VtStr& indent)
{
    std::map<VtImageEdges, std::vector<int32_t>> groups;
    for (const auto& [camera, rectangle] : masks) groups[rectangle].push_back(camera);

    const StandardNumberFormat format(out);
    for (const auto& [rectangle, cameras] : groups) {
        out << indent.c_str() << tag.c_str() << " {\n";
        out << indent.c_str() << "  CAMERAS:";
        // Extends last while the next number is one higher, then resumes after the run. For 4 5 6
        // 9, i = 0 takes last to 2 and writes 4-6, then i = 3 writes 9. This needs the cameras in
        // ascending order.
        for (size_t i = 0; i < cameras.size();) {
            size_t last = i;
            while (last + 1 < cameras.size() && cameras[last + 1] == cameras[last] + 1) ++last;
            out << ' ' << cameras[i];
            if (last > i) out << '-' << cameras[last];
            i = last + 1;
        }
        out << '\n';
        out << indent.c_str() << "  LEFT_EDGE_X: " << rectangle.leftEdgeX << '\n';
        out << indent.c_str() << "  RIGHT_EDGE_X: " << rectangle.rightEdgeX << '\n';
        out << indent.c_str() << "  TOP_EDGE_Y: " << rectangle.topEdgeY << '\n';
        out << indent.c_str() << "  BOTTOM_EDGE_Y: " << rectangle.bottomEdgeY << '\n';
        out << indent.c_str() << "}\n";
    }
}
