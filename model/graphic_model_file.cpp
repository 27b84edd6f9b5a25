/*
 * Loads a graphic model from a stream or file, writes it back out, and extracts its body skeleton.
 * The header check settles the version: below 2.0 the tagged records are parsed here, while 2.0
 * goes to the model-data library. Failures travel through the shared VtDefaultStatus rather than
 * return values, so nearly every step is followed by a look at it, and outer callers add their own
 * message to the inner one. Reading relies on order, since a body or material must come before the
 * elements that name it, and the version 1 writer emits records in an order that satisfies this. A
 * version 1 read that fails ends with the model cleared, not half filled.
 */
#include "model/graphic_model_file.h"

#include "model/model_services.h"
#include "system/environment.h"
#include "system/file_utils.h"
#include "toolkit/compressed_stream.h"
#include "toolkit/status.h"
#include "toolkit/streams.h"

#include <cstring>
#include <ios>
#include <iostream>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace {

// Records between two questions to the cancel hook.
constexpr int kCancelCheckInterval = 40;
// The body array grows by this many entries when an id does not fit.
constexpr int kBodyGrowth = 50;
// Lines of an object kept in the error context.
constexpr int kContextLines = 5;

// The record readers and writers report nothing directly, so this is how their failure is noticed.
// An empty status counts as no error. An error already pending before a read or write looks just
// like a new one and stops the work early, so callers need to start without one.
bool errorPending()
{
    return VtDefaultStatus.first() && VtDefaultStatus.first()->isError();
}

// A list node's data points to a slot that holds the T*, not to the object itself, hence the
// double indirection. T must match the list's element type, because the cast is unchecked.
template <typename T>
T* itemAt(const Vt_DLListCursor& cursor)
{
    return *static_cast<T**>(cursor.data());
}

template <typename T>
T* lastOf(const VtList<T*>& list)
{
    VtDLListNode* node = list.lastNode();
    return node ? *static_cast<T**>(node->data) : nullptr;
}

// Counterpart for the element vectors; both overloads return null when empty, so addErrorContext
// can treat the two kinds of container alike.
template <typename T>
T* lastOf(const std::vector<T*>& items)
{
    return items.empty() ? nullptr : items.back();
}

// The first flex2 body id of the vertices that fails accept, or none.
template <typename Vertices, typename Accept>
std::optional<int> firstBadFlex2Body(const Vertices& vertices, Accept accept)
{
    for (const auto& vertex : vertices) {
        for (const Va_VertexEffect* effect : vertex.effects) {
            // Null effects are skipped, and the kind test is what makes the downcast on the next
            // line valid.
            if (effect == nullptr || effect->kind != kVertexFlex2) continue;
            const int bodyId = static_cast<const VaVertexFlex2Effect*>(effect)->bodyId;
            if (!accept(bodyId)) return bodyId;
        }
    }
    return std::nullopt;
}

// Both ends are valid ids: 0 is the root body and kMaxBodyId the highest.
bool flex2IdInRange(int bodyId)
{
    return bodyId >= 0 && bodyId <= kMaxBodyId;
}

// Refuses a flex2 body id outside the id range: no element keeps an id that could index.
template <typename Vertices>
bool checkFlex2Range(const Vertices& vertices, const char* kind)
{
    // Only the range is tested, not whether the body exists, so an element may name a flex2 body
    // that has not been read yet.
    if (std::optional<int> bad = firstBadFlex2Body(vertices, flex2IdInRange)) {
        VtErrorf("%s has a flex2 vertex effect that references an undefined body. (%d)", kind, *bad);
        return false;
    }
    return true;
}

// The text of an object's record, cut after kContextLines lines.
std::string contextText(const char* text)
{
    std::string s = text;
    size_t end = 0;
    // Each pass moves end just past one more newline. Text of seven lines is cut after the fifth
    // and gets the note; text of exactly five lines, ending in a newline, leaves end equal to the
    // size and stays whole.
    for (int line = 0; line < kContextLines; ++line) {
        end = s.find('\n', end);
        if (end == std::string::npos) return s;
        ++end;
    }
    if (end < s.size()) {
        s.resize(end);
        s += "(subsequent lines omitted)\n";
    }
    return s;
}

// Writes a parent before its children, depth first. The status is checked after each body so that
// the first failure unwinds the whole recursion.
void writeBodyTree(std::ostream& out, const VaBodyObj& body, int depth)
{
    body.write(out);
    // The depth bound keeps a looped hierarchy from recursing without end; it stops the descent
    // quietly, with no error.
    if (errorPending() || depth > kMaxBodyId) return;
    for (const VaBodyObj* child : body.children) {
        writeBodyTree(out, *child, depth + 1);
        if (errorPending()) return;
    }
}

// Stops at the first item that fails and adds the caller's message to whatever the item itself
// reported. A false result tells writeV1 to write no further sections.
template <typename T>
bool writeEach(std::ostream& out, const std::vector<T*>& items, const char* failure)
{
    for (const T* item : items) {
        item->write(out);
        if (errorPending()) {
            VtError(failure);
            return false;
        }
    }
    return true;
}

template <typename T>
bool writeEach(std::ostream& out, const VtList<T*>& items, const char* failure)
{
    for (VtDLListReadCursor c(items); c.node != nullptr; c.next()) {
        itemAt<T>(c)->write(out);
        if (errorPending()) {
            VtError(failure);
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns the next character that is not white space, or 0 at the end of the input. Since 0 can
// also come from a null byte in the data, the caller looks at eof() to tell the two apart.
char VaReadRecordTag(std::istream& in)
{
    in >> std::ws;
    const int c = in.get();
    return c == std::char_traits<char>::eof() ? 0 : static_cast<char>(c);
}

bool VaReadGraphicModelHeaderLines(std::istream& in, double& version, VtStatus& status)
{
    // Holds 79 characters and the terminator. A longer first line sets the fail bit and is
    // reported as unreadable.
    char line[80];
    in.getline(line, sizeof line);
    if (in.fail()) {
        status.error("Unable to read from file.");
        return false;
    }
    if (std::strncmp(line, kGraphicModelFileId, std::strlen(line)) != 0) {
        status.error("Invalid datafile type.");
        return false;
    }
    // Extraction skips white space, so the letter may stand on a later line and the number may be
    // separated from it.
    char letter = 0;
    if (!(in >> letter)) {
        status.error("Unable to read version identifier.");
        return false;
    }
    if (letter != 'v') {
        status.error("Version identifier not found.");
        return false;
    }
    if (!(in >> version)) {
        status.error("Unable to read datafile version number.");
        return false;
    }
    return true;
}

// On success the stream is left just after the version number, where the records begin. On failure
// *version is untouched; a null pointer is accepted when the caller only wants the check.
bool VaReadGraphicModelHeader(std::istream& in, float* version)
{
    double number = 0.0;
    if (!VaReadGraphicModelHeaderLines(in, number, VtDefaultStatus)) return false;
    // Both limits are inclusive, so readStream can only see values from 1.0 to 2.0.
    if (number > 2.0 || number < 1.0) {
        VtErrorf("Unsupported datafile version %.2f. Application supports versions %.2f through "
                 "%.2f.",
                 number, 1.0, 2.0);
        return false;
    }
    if (version != nullptr) *version = static_cast<float>(number);
    return true;
}

// Tests a file's header without loading the model. The stream is closed whether or not the header
// was valid.
bool VaReadGraphicModelFileHeader(const char* path, float* version)
{
    VtCompIFStream in;
    in.open(path, VtDefaultStatus);
    if (in.fail()) {
        VtErrorf("Unable to open '%s'.", path);
        return false;
    }
    const bool valid = VaReadGraphicModelHeader(in, version);
    VaCloseAfterHeader(in);
    return valid;
}

void VaCloseAfterHeader(VtCompIFStream& in)
{
    if (in.compressed()) {
        // Drain the pipe so that the decompressor finishes.
        in.clear();
        char block[1024];
        // The last block is usually short: read() then fails but gcount() is still positive. With
        // 2500 bytes left the passes take 1024, 1024 and 452, and the next one gets 0 and ends the
        // loop. The clear() beforehand matters because after a failed header parse read() would
        // refuse to run.
        while (in.read(block, sizeof block) || in.gcount() > 0) {}
    }
    in.close();
}

// The two early returns come before readStream, so a file that cannot be opened leaves the current
// model as it was. Once readStream starts, the old contents are gone.
void VaGraphicModel::readFile(const char* path)
{
    VtCompIFStream in;
    in.open(path, VtDefaultStatus);
    if (in.fail()) {
        VtErrorf("Unable to open '%s'.", path);
        return;
    }
    // The stream can be usable while the status already holds an error; reading on would blame the
    // first record for it.
    if (errorPending()) {
        in.close();
        return;
    }
    VtStr directory = VtFileDirName(path);
    // A bare file name has no directory part, so the current directory stands in.
    if (directory.isNull() || directory.length() == 0) directory = ".";
    readStream(in, directory, path);
    // Taken before close(), because closing can raise an error of its own and the two cases are
    // handled differently below.
    const bool readFailed = errorPending();
    in.close();
    // A decompressor that failed on close means the text read was incomplete.
    if (!readFailed && errorPending()) clear();
    if (errorPending()) VtErrorf("Unable to read '%s'.", path);
}

// Clears first, so a bad header leaves an empty model rather than the previous one.
void VaGraphicModel::readStream(std::istream& in, const VtStr& directory, const VtStr& name)
{
    clear();
    float fileVersion = 0.0f;
    if (!VaReadGraphicModelHeader(in, &fileVersion)) {
        VtErrorf("File is not a valid %s.", kGraphicModelFileId);
        return;
    }
    version = fileVersion;
    if (version < 2.0f) {
        readV1Records(in);
        // readV1Records clears after most failures itself, but its return on a stream error leaves
        // the records read so far; this covers that path.
        if (errorPending()) clear();
    } else {
        // Model data: parsed, includes resolved and converted by the model-data library.
        VaReadModelDataInto(*this, in, directory, name);
    }
}

// The directory matters only to version 2 data; version 1 records never use it.
void VaGraphicModel::read(std::istream& in, const VtStr& directory)
{
    readStream(in, directory, VtStr());
}

// Expects a cleared model, version already set, and the stream just past the header. Each pass
// reads one tag and one record, checks the ids it names and stores the object; an object that
// fails a check is deleted before any list or body has seen it.
void VaGraphicModel::readV1Records(std::istream& in, bool (*canceled)())
{
    // The root is made here, not read, so a record with id 0 is refused as a duplicate.
    auto* root = new VaBody();
    root->setId(0);
    root->setParentId(-1);
    root->setName("ReferenceSystemZero");
    // The array is indexed by body id and holds null for ids not in use.
    bodies.assign(kBodyGrowth, nullptr);
    bodies[0] = root;
    int highestId = 0;

    const double fileVersion = static_cast<double>(version);
    char lastTag = 0;
    const VaBody* lastBody = nullptr;
    // Makes the final step discard the model whatever the status says.
    bool clearModel = false;
    int records = 0;
    // True only for bodies read so far, which is why bodies must precede the elements attached to
    // them.
    const auto bodyKnown = [this](int id) { return bodyAt(id) != nullptr; };
    // Body and material checks of an element record; false after the message.
    const auto checkIds = [&](const char* kind, int bodyId, int materialId) {
        if (!bodyKnown(bodyId)) {
            VtErrorf("%s has an undefined body id (%d).", kind, bodyId);
            return false;
        }
        if (findMaterial(materialId) == nullptr) {
            VtErrorf("%s has an undefined material id (%d).", kind, materialId);
            return false;
        }
        return true;
    };

    for (;;) {
        char tag = VaReadRecordTag(in);
        bool swapped = false;
        // A prefix that marks the record right after it. Only 'F' and 'P' pass the flag on; the
        // other kinds ignore it.
        if (tag == 'S') {
            swapped = true;
            tag = VaReadRecordTag(in);
        }
        if (tag == 0) {
            // A clean end of input leaves the loop for the finishing steps. Any other failure
            // returns at once and skips them, leaving the cleanup to the caller.
            if (in.eof()) break;
            VtError("Error reading file.");
            return;
        }

        // A case that fails records an error and breaks out of the switch only; the shared check
        // after the switch adds the context and ends the loop.
        switch (tag) {
        case '#': in.ignore(80, '\n'); break;
        case 'X': {
            auto* body = new VaBody();
            in.ignore(80, '\n');
            body->read(in);
            if (errorPending()) {
                VtError("Unable to read body data.");
                delete body;
                break;
            }
            const int id = body->id();
            if (id < 0 || id > kMaxBodyId) {
                VtErrorf("Invalid body id %d.", id);
                delete body;
                break;
            }
            // With 50 slots, id 50 grows the array to 100. Id 120 would not fit in 100 either, so
            // the size becomes 170.
            if (id >= bodies.count()) {
                int size = bodies.count() + kBodyGrowth;
                if (id >= size) size = id + kBodyGrowth;
                bodies.resize(size, nullptr);
            }
            if (bodies[id] != nullptr) {
                VtErrorf("Duplicate body id %d.", id);
                delete body;
                break;
            }
            // Spaces become underscores, so the stored name is a single word.
            VtStr name = body->name();
            for (int i = 0; i < name.length(); ++i)
                if (name.c_str()[i] == ' ') name.setChar(i, '_');
            body->setName(name);
            bodies[id] = body;
            // Kept for the error context: the array is ordered by id, so its last entry need not
            // be the body read last.
            lastBody = body;
            if (id > highestId) highestId = id;
            break;
        }
        case 'M': {
            auto* material = new VaMaterial();
            material->version = version;
            material->read(in);
            if (errorPending()) {
                VtError("Unable to read material data.");
                delete material;
            } else if (findMaterial(material->id) != nullptr) {
                // Ids have to be unique because elements look their material up by id. Lighting
                // models and lights are appended without such a test.
                VtErrorf("Duplicate material id %d.", material->id);
                delete material;
            } else {
                materials.append(material);
            }
            break;
        }
        case 'G': {
            auto* lightingModel = new VaLightingModel();
            lightingModel->read(in);
            if (errorPending()) {
                VtError("Unable to read lighting model data.");
                delete lightingModel;
            } else {
                lightingModels.append(lightingModel);
            }
            break;
        }
        case 'I': {
            auto* light = new VaLight();
            light->read(in);
            if (errorPending()) {
                VtError("Unable to read light data.");
                delete light;
            } else {
                lights.append(light);
            }
            break;
        }
        case 'B': {
            auto* bone = new VaBone();
            bone->read(in);
            if (errorPending()) {
                VtError("Unable to read bone data.");
                delete bone;
            } else if (!bodyKnown(bone->bodyId)) {
                VtErrorf("Bone has an unspecified body id (%d).", bone->bodyId);
                delete bone;
            } else if (findMaterial(bone->materialId) == nullptr) {
                VtErrorf("Bone of body id (%d) uses an unspecified material id (%d).",
                         bone->bodyId, bone->materialId);
                delete bone;
            } else {
                bones.push_back(bone);
                // The slot is known to be filled, since bodyKnown has just accepted the id. The
                // bone is now reachable both from the model's list and from its body, as are the
                // other element kinds.
                bodies[bone->bodyId]->addBone(bone);
            }
            break;
        }
        // Stricter than the other element kinds: a flex2 effect must name a body that has already
        // been read, not merely an id within range.
        case 'F': {
            auto* polygon = new VaPolygon();
            // Set before read(), so the flag is in place while the vertices are being read.
            polygon->swap = swapped ? 1 : 0;
            polygon->read(in);
            const char* kind = "Polygon";
            if (errorPending()) {
                VtError("Unable to read polygon data.");
                delete polygon;
            } else if (!checkIds(kind, polygon->bodyId, polygon->materialId)) {
                delete polygon;
            } else if (std::optional<int> bad = firstBadFlex2Body(polygon->vertices, bodyKnown)) {
                VtErrorf("%s has a flex2 vertex effect that references an undefined body. (%d)",
                         kind, *bad);
                clearModel = true;
                delete polygon;
            } else {
                polygons.push_back(polygon);
                bodies[polygon->bodyId]->addPolygon(polygon);
            }
            break;
        }
        case 'P': {
            // The version was stored as a float and widened. 1.1 becomes about 1.10000002, which
            // is not below the double 1.1, so a file of exactly that version passes. The same
            // holds for the 1.2 tests below.
            if (fileVersion < 1.1) {
                VtErrorf("The datafile version (%.2f) does not supporttextured polygons.  Support "
                         "for textured polygons beganwith version 1.10.",
                         fileVersion);
                break;
            }
            auto* polygon = new VaTexturedPolygon();
            polygon->swap = swapped ? 1 : 0;
            polygon->read(in);
            const char* kind = "Textured Polygon";
            if (errorPending()) {
                VtError("Unable to read textured polygon data.");
                delete polygon;
            } else if (!checkIds(kind, polygon->bodyId, polygon->materialId) ||
                       !checkFlex2Range(polygon->vertices, kind)) {
                delete polygon;
            } else {
                texturedPolygons.push_back(polygon);
                bodies[polygon->bodyId]->addTexturedPolygon(polygon);
            }
            break;
        }
        case 'T': {
            if (fileVersion < 1.2) {
                VtErrorf("The datafile version (%.2f) does not supporttriangle meshes.  Support "
                         "for triangle meshes beganwith version 1.20.",
                         fileVersion);
                break;
            }
            auto* mesh = new VaTriangleMesh();
            mesh->read(in);
            const char* kind = "Triangle mesh";
            if (errorPending()) {
                VtError("Unable to read triangle mesh data.");
                delete mesh;
            } else if (!checkIds(kind, mesh->bodyId, mesh->materialId) ||
                       !checkFlex2Range(mesh->vertices, kind)) {
                delete mesh;
            } else {
                triangleMeshes.push_back(mesh);
                bodies[mesh->bodyId]->addTriangleMesh(mesh);
            }
            break;
        }
        case 't': {
            if (fileVersion < 1.2) {
                VtErrorf("The datafile version (%.2f) does not supporttextured triangle meshes.  "
                         "Support for triangle meshes beganwith version 1.20.",
                         fileVersion);
                break;
            }
            auto* mesh = new VaTexturedTriangleMesh();
            mesh->read(in);
            const char* kind = "Textured triangle mesh";
            if (errorPending()) {
                VtError("Unable to read textured triangle mesh data.");
                delete mesh;
            } else if (!checkIds(kind, mesh->bodyId, mesh->materialId) ||
                       !checkFlex2Range(mesh->vertices, kind)) {
                delete mesh;
            } else {
                texturedTriangleMeshes.push_back(mesh);
                bodies[mesh->bodyId]->addTexturedTriangleMesh(mesh);
            }
            break;
        }
        case 'f': {
            auto* polygon = new VaFlexiblePolygon();
            polygon->read(in);
            const char* kind = "Flexible Polygon";
            if (errorPending()) {
                VtError("Unable to read flexible polygon data.");
                delete polygon;
            } else if (!checkIds(kind, polygon->bodyId, polygon->materialId) ||
                       !checkFlex2Range(polygon->vertices, kind)) {
                delete polygon;
            } else {
                flexiblePolygons.push_back(polygon);
                bodies[polygon->bodyId]->addFlexiblePolygon(polygon);
            }
            break;
        }
        // Muscles are stored without any id check here and are not registered with a body.
        case 'm': {
            auto* muscle = new VaMuscle();
            muscle->read(in);
            if (errorPending()) {
                VtError("Unable to read muscle data.");
                delete muscle;
            } else {
                muscles.push_back(muscle);
            }
            break;
        }
        // Goes to std::cerr and not to the status, so reading carries on.
        case 'V': std::cerr << "Unsupported Obj type 'V'" << std::endl; break;
        // Reached when one 'S' follows another. The pair is dropped and its flag with it, because
        // swapped starts as false for the next tag.
        case 'S': break;
        default: VtErrorf("Unknown object type '%c'.", tag); break;
        }

        // lastTag is updated only at the bottom of the loop, so here it still names the record
        // before the one that failed.
        if (errorPending()) {
            addErrorContext(lastTag, lastBody);
            break;
        }
        ++records;
        // The hook is asked after records 40, 80, 120 and so on, which keeps its cost low.
        if (records % kCancelCheckInterval == 0 && canceled()) {
            // If the hook raised an error itself, that message is kept instead of this one.
            if (!errorPending()) VtError("Canceled.");
            clearModel = true;
            break;
        }
        lastTag = tag;
    }

    if (errorPending() || clearModel) {
        clear();
        return;
    }
    // Drops the unused tail: a highest id of 7 turns 50 slots into 8, and a file without bodies
    // keeps just the root. Gaps below the highest id stay null.
    bodies.resize(highestId + 1);
    polygons.shrink_to_fit();
    bones.shrink_to_fit();
    texturedPolygons.shrink_to_fit();
    flexiblePolygons.shrink_to_fit();
    triangleMeshes.shrink_to_fit();
    texturedTriangleMeshes.shrink_to_fit();
    muscles.shrink_to_fit();
    // Comes last because it needs the complete set of bodies; the loop above does not check parent
    // ids.
    linkBodies();
}

// Helps to locate a bad record by quoting the good one before it. The object is found from its tag
// as the last entry of the matching container, which works because records are appended in file
// order.
void VaGraphicModel::addErrorContext(char lastTag, const VaBody* lastBody) const
{
    if (lastTag == 0) {
        VtError("Unable to read first object from file.");
        return;
    }
    std::string text;
    {
        // The writers' own messages must not mix with the read error.
        VtStatus setAside = VtDefaultStatus;
        VtDefaultStatus.clear();
        VtOSStream out;
        switch (lastTag) {
        case 'B': if (const VaBone* o = lastOf(bones)) o->write(out); break;
        case 'F': if (const VaPolygon* o = lastOf(polygons)) o->write(out); break;
        case 'P': if (const VaTexturedPolygon* o = lastOf(texturedPolygons)) o->write(out); break;
        case 'T': if (const VaTriangleMesh* o = lastOf(triangleMeshes)) o->write(out); break;
        case 't':
            if (const VaTexturedTriangleMesh* o = lastOf(texturedTriangleMeshes)) o->write(out);
            break;
        case 'f': if (const VaFlexiblePolygon* o = lastOf(flexiblePolygons)) o->write(out); break;
        case 'm': if (const VaMuscle* o = lastOf(muscles)) o->write(out); break;
        case 'M': if (const VaMaterial* o = lastOf(materials)) o->write(out); break;
        case 'G': if (const VaLightingModel* o = lastOf(lightingModels)) o->write(out); break;
        case 'I': if (const VaLight* o = lastOf(lights)) o->write(out); break;
        case 'X': if (lastBody) lastBody->write(out); break;
        // Tags that store no object, such as '#', leave the text empty.
        default: break;
        }
        text = contextText(out.c_str());
        // Puts the read error back before anything is appended, and drops whatever the writers
        // reported meanwhile.
        VtDefaultStatus = setAside;
    }
    // Extends the existing error's detail instead of adding a separate message.
    VtDefaultStatus.appendDetailf("\nThe last successfully read object was:\n%s", text.c_str());
}

void VaGraphicModel::writeV1(std::ostream& out) const
{
    // An element left behind by a removed body could not be read back: refuse the model.
    if (!elementsHaveBodies()) return;
    // The flush brings a write failure to light here, where it can still be named as a header
    // problem.
    out << kGraphicModelFileId << '\n' << std::flush;
    if (!out) {
        VtError("Unable to write header id.");
        return;
    }
    // Two fixed decimals give "v1.30", a version that admits every element kind written below,
    // whatever version the model was read from. The precision is restored afterwards, but fixed
    // notation stays on for the records.
    const std::streamsize precision = out.precision(2);
    out.setf(std::ios::fixed, std::ios::floatfield);
    out << 'v' << 1.3 << '\n' << std::flush;
    out.precision(precision);
    if (!out) {
        VtError("Unable to write header version.");
        return;
    }
    // Bodies and materials go first because readV1Records rejects an element whose body or
    // material it has not met yet.
    writeBodies(out);
    if (errorPending()) return;
    if (!writeEach(out, materials, "Unable to write material.")) return;
    if (!writeEach(out, lightingModels, "Unable to write lighting model.")) return;
    if (!writeEach(out, lights, "Unable to write light.")) return;
    if (!writeEach(out, bones, "Unable to write bone data.")) return;
    if (!writeEach(out, triangleMeshes, "Unable to write triangle mesh.")) return;
    if (!writeEach(out, texturedTriangleMeshes, "Unable to write textured triangle mesh.")) return;
    if (!writeEach(out, polygons, "Unable to write polygon.")) return;
    if (!writeEach(out, texturedPolygons, "Unable to write textured polygon.")) return;
    if (!writeEach(out, flexiblePolygons, "Unable to write flexible polygon.")) return;
    writeEach(out, muscles, "Unable to write muscle.");
}

// Reports only the first element found without a body. Null entries are passed over, and muscles
// are not examined.
bool VaGraphicModel::elementsHaveBodies() const
{
    const auto known = [this](int id) { return bodyAt(id) != nullptr; };
    for (const VaBone* bone : bones)
        if (bone && !known(bone->bodyId)) {
            VtErrorf("Bone has an unspecified body id (%d).", bone->bodyId);
            return false;
        }
    // Generic so that one check serves vectors of unrelated element types; each needs only a
    // bodyId member.
    const auto check = [&](const auto& items, const char* kind) {
        for (const auto* item : items)
            if (item && !known(item->bodyId)) {
                VtErrorf("%s has an undefined body id (%d).", kind, item->bodyId);
                return false;
            }
        return true;
    };
    return check(triangleMeshes, "Triangle mesh") &&
           check(texturedTriangleMeshes, "Textured triangle mesh") && check(polygons, "Polygon") &&
           check(texturedPolygons, "Textured Polygon") &&
           check(flexiblePolygons, "Flexible Polygon");
}

// Starts below the root, which the reader creates for itself and would reject as a duplicate.
// Bodies are reached through their children links, so one that was never linked is not written.
// Without a root nothing is written and no error is raised.
void VaGraphicModel::writeBodies(std::ostream& out) const
{
    const VaBody* root = bodyAt(0);
    if (root == nullptr) return;
    for (const VaBodyObj* child : root->children) {
        writeBodyTree(out, *child, 1);
        if (errorPending()) {
            VtError("Unable to write body.");
            return;
        }
    }
}

void VaGraphicModel::writeV1File(const char* path) const
{
    VtCompOFStream out;
    out.open(path, VtDefaultStatus);
    if (out.fail() || errorPending()) {
        VtErrorf("Unable to open '%s'.", path);
        out.close();
        return;
    }
    writeV1(out);
    // The outcome is noted before close(), then checked again after it, since buffered output may
    // fail only when the stream is closed.
    const bool writeFailed = errorPending();
    out.close();
    if (writeFailed || errorPending() || out.fail()) VtErrorf("Unable to write '%s'.", path);
}

void VaGraphicModel::writeV2File(const char* path) const
{
    VaWriteModelDataFile(*this, path);
}

// Builds plain VaBodyObj copies of the bodies and has them linked into out, so the result does not
// depend on this model's lifetime.
void VaGraphicModel::copySkeleton(VaBodyObjArray& out) const
{
    // Same size and gaps as bodies, so each copy keeps its id as its index.
    VtDArray<VaBodyObj*> skeleton(bodies.count(), nullptr);
    for (int i = 0; i < bodies.count(); ++i) {
        if (bodies[i] == nullptr) continue;
        skeleton[i] = new VaBodyObj();
        skeleton[i]->assignFrom(*bodies[i]);
    }
    VaLinkBodyHierarchy(out, skeleton);
    // The copies are only scaffolding for the link step and do not outlive this function. Deleting
    // the null gaps has no effect.
    for (VaBodyObj* body : skeleton) delete body;
}

// Empties out before reading, so on failure the caller gets no bodies rather than stale ones. The
// whole model is loaded into a local object and dropped once its skeleton is copied.
void VaReadSkeleton(VaBodyObjArray& out, std::istream& in)
{
    out.deleteAll();
    VaGraphicModel model;
    model.read(in, VtModelDirectory());
    if (!errorPending()) model.copySkeleton(out);
}

// Does the same from a path; included data is then looked up relative to the file's own directory
// instead of VtModelDirectory().
void VaReadSkeletonFile(VaBodyObjArray& out, const char* path)
{
    out.deleteAll();
    VaGraphicModel model;
    model.readFile(path);
    if (!errorPending()) model.copySkeleton(out);
}
