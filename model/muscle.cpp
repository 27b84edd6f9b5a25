/*
 * Copies, searches and stores muscles as a two-line text record, with material id and name first
 * and body ids second. write also puts out the tag "m", which read expects to be consumed already.
 * Both keep the ids in list order, and read appends to the ids already held.
 */
#include "model/muscle.h"

#include "toolkit/status.h"

#include <ios>
#include <istream>
#include <ostream>

VaMuscle::VaMuscle(const VaMuscle& other) : name(other.name), materialId(other.materialId)
{
    for (VtDLListReadCursor c(other.bodyIds); c.node != nullptr; c.next())
        bodyIds.append(*static_cast<int*>(c.data()));
}

VaMuscle& VaMuscle::operator=(const VaMuscle& other)
{
    // Without this test, clear below would empty the source list before it is copied.
    if (this == &other) return *this;
    name = other.name;
    materialId = other.materialId;
    bodyIds.clear();
    for (VtDLListReadCursor c(other.bodyIds); c.node != nullptr; c.next())
        bodyIds.append(*static_cast<int*>(c.data()));
    return *this;
}

bool VaMuscle::hasBodyId(int id) const
{
    for (VtDLListReadCursor c(bodyIds); c.node != nullptr; c.next())
        if (*static_cast<int*>(c.data()) == id) return true;
    return false;
}

void VaMuscle::replaceBodyId(int oldId, int newId)
{
    for (VtDLListReadCursor c(bodyIds); c.node != nullptr; c.next()) {
        int* id = static_cast<int*>(c.data());
        if (*id == oldId) *id = newId;
    }
}

void VaMuscle::read(std::istream& in)
{
    if (!(in >> materialId)) {
        VtError("Unable to read material id for muscle data.");
        return;
    }
    char text[80];
    // get stops before the line end and fails when it takes no character; the blank that write
    // puts after the material id keeps an empty name readable.
    in.get(text, sizeof text, '\n');
    if (in.fail()) {
        VtError("Unable to read name for muscle data.");
        return;
    }
    // Drops the line end left by get, so that the loop below starts on the id line.
    in.ignore(80, '\n');
    name = text;
    name.trimLeading();
    name.trimTrailing();

    for (;;) {
        char c = 0;
        if (!in.get(c)) {
            VtError("Error reading muscle data.");
            return;
        }
        // An empty id line means no bodies, but the stream ending before the line end is an error.
        if (c == '\n') return;
        if (c == ' ' || c == '\t' || c == '\r') continue;
        in.putback(c);
        int id = 0;
        if (!(in >> id)) {
            VtError("Error reading body id for muscle.");
            return;
        }
        bodyIds.append(id);
    }
}

void VaMuscle::write(std::ostream& out) const
{
    out << "m " << materialId << ' ' << name << '\n' << std::flush;
    out.setf(std::ios::fixed, std::ios::floatfield);
    for (VtDLListReadCursor c(bodyIds); c.node != nullptr; c.next())
        out << "  " << *static_cast<int*>(c.data());
    out << '\n' << std::flush;
}
