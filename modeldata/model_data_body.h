#pragma once

#include "math/coord_system.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <iosfwd>

// One BODY section of a model-data file: a named body with an optional id, its rest frame
// relative to its parent and the parent's name ("GLOBAL", in any case, for the world).
class VaMDBody
{
public:
    // No name, no id, zero translation and rotation, rotation order 3, 2, 1 (Z, Y, X).
    VaMDBody();

    // Reads the text of one BODY block (NAME, ID, COORDINATE_SYSTEM, PARENT_NAME; keys in
    // any case). Errors on the default status; the body keeps what was read.
    void read(std::istream& in);
    // Reads the text of one COORDINATE_SYSTEM block (TRANSLATION, ROTATION with its axis
    // words) into translation, rotation and rotationOrder. Errors on the default status.
    void readCoordinateSystem(std::istream& in);
    // The BODY section; "Unable to write file." on the default status when the stream fails
    // (a null name or parent name fails it).
    void write(std::ostream& out) const;
    // The COORDINATE_SYSTEM sub-block, indented by two; "Error writing file." when the
    // stream fails.
    void writeCoordinateSystem(std::ostream& out) const;
    // The rest frame: the rotation of the three angles composed in rotationOrder, with the
    // translation as fourth row (row-vector convention).
    VtCoordSystem coordinateSystem() const;

    VtStr name;
    // Meaningful only when hasId; 0 otherwise.
    int id = 0;
    bool hasId = false;
    float translation[3] = {0.0f, 0.0f, 0.0f};
    // One angle per axis: about X, about Y, about Z.
    float rotation[3] = {0.0f, 0.0f, 0.0f};
    // Axis codes 1 X, 2 Y, 3 Z in the order of composition; -1 while not given.
    VtDArray<int> rotationOrder;
    VtStr parentName;
};

// The rotation order of a new body record: 3, 2, 1.
VtDArray<int> VaMDDefaultRotationOrder();
