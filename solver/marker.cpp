#include "solver/marker.h"

#include "solver/bone.h"

#include <ostream>

VpMarker::VpMarker(int32_t markerId, int32_t markerKind, const VpPoint& local, VpBone* owner)
    : id(markerId),
      kind(markerKind),
      localCoordinates(local),
      savedLocalCoordinates(local),
      bone(owner),
      savedBone(owner) {
  if (owner == nullptr) return;
  VpMarker** link = &owner->firstMarker;
  while (*link != nullptr) link = &(*link)->nextMarker;
  *link = this;
  owner->markerList.append(this);
}

VpMarker::VpMarker(int32_t markerId, int32_t markerKind, const VpPoint& local, VpBone* owner, VpMarker* pair)
    : VpMarker(markerId, markerKind, local, owner) {
  partner = pair;
  pair->partner = this;
}

VpMarker::~VpMarker() {
  if (partner != nullptr && partner->partner == this) partner->partner = nullptr;
  while (dependentMarkers != nullptr) {
    VpMarkerRef* next = dependentMarkers->next;
    delete dependentMarkers;
    dependentMarkers = next;
  }
}

namespace {

// The printed name of a kind; empty outside 0 to 9.
const char* kindName(int32_t kind) {
  static const char* const kNames[] = {"Real",    "Fixed",           "Double",        "Artificial",
                                       "Scaling", "GlobalDirection", "DirectionPair", "OneGlobalComponent",
                                       "Duplicate", "Generated"};
  return kind >= 0 && kind <= 9 ? kNames[kind] : "";
}

}  // namespace

void VpMarker::print(std::ostream& out) const {
  std::streamsize precision = out.precision(14);
  out << "Marker Id = " << id << '\n';
  out << "Marker Type = " << kindName(kind) << '\n';
  out << "Local Coordinates = ";
  localCoordinates.print(out);
  out << '\n';
  out << "Attached to " << bone->name << '\n';
  out << "Weight = " << weight << '\n';
  if (partner != nullptr) {
    out << "Pair marker Id = " << partner->id << "   attached to body "
        << (partner->bone != nullptr ? partner->bone->name : "") << '\n';
  }
  out.precision(precision);
}
