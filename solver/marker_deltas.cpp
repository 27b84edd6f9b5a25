/*
 * Refines marker positions on their bones by averaging the offsets seen over several frames.
 * VpAccumulateMarkerDeltas adds one frame to deltaSum and weightSum; VpApplyMarkerDeltas or
 * VpShiftMarkersByKind then turns the sums into a move and clears those it used. delta serves both
 * steps, first as the frame's offset and then as the move made, which is what VpRevertMarkerDeltas
 * subtracts.
 */
#include "solver/marker_deltas.h"

#include "solver/bone.h"
#include "solver/marker.h"

#include <iostream>

namespace {

template <typename Visit>
void forEachActiveMarker(VpBone* root, Visit visit) {
  for (VpBone* b = root->nextInOrder; b != nullptr; b = b->nextInOrder) {
    if (b->markedCount == 0) continue;
    // The link is read after visit returns, so visit must not relink the chain.
    for (VpMarker* m = b->firstActiveMarker; m != nullptr; m = m->nextActiveMarker) visit(m);
  }
}

VpPoint averagedDelta(const VpMarker* m, double damping) {
  // Damping shortens the move: deltas 0.2 and 0.4 of weight 1 give 0.6 / 2 = 0.3 undamped and 0.6
  // / 3 = 0.2 with damping 1. The test below avoids a division by zero.
  double w = damping + m->weightSum;
  return w != 0.0 ? m->deltaSum * (1.0 / w) : m->deltaSum;
}

void clearSums(VpMarker* m) {
  m->deltaSum.setZero();
  m->weightSum = 0.0;
}

void movePoint(VpMarker* m, double damping) {
  m->delta = averagedDelta(m, damping);
  m->localCoordinates += m->delta;
  clearSums(m);
}

void turnDirection(VpMarker* m, double damping) {
  VpPoint before = m->localCoordinates;
  VpPoint d = before + averagedDelta(m, damping);
  VpNormalize(d);
  m->localCoordinates = d;
  // Normalising changes the step, so the real difference is stored and not the average; otherwise
  // a revert would miss the old direction.
  m->delta = d - before;
  clearSums(m);
}

void printDelta(std::ostream& out, const VpMarker* m) {
  m->delta.print(out);
  out << "  " << m->id << std::endl;
}

}  // namespace

void VpAccumulateMarkerDeltas(VpBone* root, const VpVector& values) {
  forEachActiveMarker(root, [&](VpMarker* m) {
    VpFrame frame = m->bone->globalFrame;
    m->computeDelta(frame, values);
    m->deltaSum += m->weight * m->delta;
    m->weightSum += m->weight;
  });
}

void VpApplyMarkerDeltas(VpBone* root, int verbose, double damping, std::ostream& out) {
  if (verbose) out << "Marker deltas" << std::endl;
  forEachActiveMarker(root, [&](VpMarker* m) {
    switch (m->kind) {
      case VpMarker::Real:
      case VpMarker::Fixed:
      case VpMarker::Double:
      case VpMarker::Artificial:
      case VpMarker::OneGlobalComponent:
      case VpMarker::Duplicate:
      case VpMarker::Generated:
        movePoint(m, damping);
        break;
      case VpMarker::GlobalDirection:
      case VpMarker::DirectionPair:
        turnDirection(m, damping);
        break;
      // Leaves before the printing below, as nothing moved.
      default:
        return;
    }
    if (verbose) printDelta(out, m);
  });
}

void VpApplyMarkerDeltas(VpBone* root, int verbose, double damping) {
  VpApplyMarkerDeltas(root, verbose, damping, std::cout);
}

void VpShiftMarkersByKind(VpBone* root, int verbose, double damping, std::ostream& out) {
  forEachActiveMarker(root, [&](VpMarker* m) {
    switch (m->kind) {
      case VpMarker::Real:
      case VpMarker::Fixed:
      case VpMarker::OneGlobalComponent:
        movePoint(m, damping);
        if (verbose) {
          out << m->id << " shifted ";
          m->delta.print(out);
          out << " to ";
          m->localCoordinates.print(out);
          out << std::endl;
        }
        break;
      case VpMarker::Artificial:
      case VpMarker::DirectionPair:
        // Dropping the sums lets the next round start from zero although the marker stays where it
        // is.
        clearSums(m);
        break;
      case VpMarker::GlobalDirection:
        turnDirection(m, damping);
        if (verbose) printDelta(out, m);
        break;
      case VpMarker::Duplicate:
      case VpMarker::Generated:
        movePoint(m, damping);
        if (verbose) printDelta(out, m);
        break;
      default:
        break;
    }
  });
}

void VpShiftMarkersByKind(VpBone* root, int verbose, double damping) {
  VpShiftMarkersByKind(root, verbose, damping, std::cout);
}

void VpRevertMarkerDeltas(VpBone* root) {
  // Has to run before the next accumulation overwrites delta, and once per move, since delta is
  // not cleared.
  forEachActiveMarker(root, [](VpMarker* m) { m->localCoordinates -= m->delta; });
}
