#pragma once

#include "toolkit/list.h"
#include "toolkit/str.h"

#include <iosfwd>

// A muscle: a name, a material and the bodies it spans (owned heap ints, in order);
// version-1 tag "m". The only element that belongs to no single body.
class VaMuscle
{
public:
    VaMuscle() = default;
    VaMuscle(const VaMuscle& other);
    VaMuscle& operator=(const VaMuscle& other);
    virtual ~VaMuscle() = default;

    bool hasBodyId(int id) const;
    // Every occurrence of oldId becomes newId.
    void replaceBodyId(int oldId, int newId);

    // The line-oriented record after the tag: material id and name on one line (at most 79
    // characters of name), the body ids on the next; blanks, tabs and carriage returns
    // separate the ids. Errors on the default status.
    void read(std::istream& in);
    void write(std::ostream& out) const;

    VtStr name;
    int materialId = -1;
    VtList<int> bodyIds;
};
