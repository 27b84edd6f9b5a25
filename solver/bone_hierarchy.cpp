#include "solver/bone_hierarchy.h"

#include "solver/solver_report.h"

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Visit states held in orderPosition while depths are computed.
constexpr int kNotComputed = 0;
constexpr int kComputed = 1;
constexpr int kInProgress = 2;

// Computes the depth of bone and of the ancestors it needs. A parent found
// in progress closes a cycle: its members are reported, lose their parents
// and get depth 0.
void computeDepth(VpBone* bone, std::vector<VpBone*>& path) {
  path.clear();
  VpBone* b = bone;
  while (b->orderPosition == kNotComputed && b->parent != nullptr) {
    b->orderPosition = kInProgress;
    path.push_back(b);
    b = b->parent;
  }
  if (b->orderPosition == kInProgress) {
    // b is on the path: the bones from b on form the cycle.
    std::size_t start = 0;
    while (path[start] != b) ++start;
    std::string line = "Parent names form a cycle:";
    for (std::size_t k = start; k < path.size(); ++k) {
      line += ' ';
      line += path[k]->name != nullptr ? path[k]->name : "";
      path[k]->parent = nullptr;
      path[k]->depth = 0;
      path[k]->orderPosition = kComputed;
    }
    line += "; they are treated as having no parent.";
    VpReportProblem(line.c_str());
    path.resize(start);
  } else if (b->orderPosition == kNotComputed) {
    // The top of the chain has no parent.
    b->depth = 0;
    b->orderPosition = kComputed;
  }
  for (std::size_t k = path.size(); k-- > 0;) {
    path[k]->depth = path[k]->parent->depth + 1;
    path[k]->orderPosition = kComputed;
  }
}

}  // namespace

void VpBuildHierarchy(VpBone* root) {
  VpBone* top = root->treeRoot();

  // 1. Parent links.
  for (VpBone* b = top; b != nullptr; b = VpNextInPreOrder(b, top)) {
    if (VpCompareNames(b->name, VpBone::kRootName) == 0)
      b->parent = nullptr;
    else if (b->inUse)
      b->parent = VpFindBone(top, b->parentName);
  }

  // 2. Depths.
  for (VpBone* b = top; b != nullptr; b = VpNextInPreOrder(b, top)) b->orderPosition = kNotComputed;
  std::vector<VpBone*> path;
  for (VpBone* b = top; b != nullptr; b = VpNextInPreOrder(b, top))
    if (b->inUse && b->orderPosition != kComputed) computeDepth(b, path);
  for (VpBone* b = top; b != nullptr; b = VpNextInPreOrder(b, top)) b->orderPosition = 0;

  // 3 and 4. In-use bones in pre-order, distributed into buckets by depth
  // (a stable sort), then the buckets linked one after another.
  int maxDepth = 0;
  for (VpBone* b = top; b != nullptr; b = VpNextInPreOrder(b, top))
    if (b->inUse && b->depth > maxDepth) maxDepth = b->depth;
  std::vector<VpBone*> heads(static_cast<std::size_t>(maxDepth) + 1, nullptr);
  std::vector<VpBone*> tails(heads.size(), nullptr);
  for (VpBone* b = top; b != nullptr; b = VpNextInPreOrder(b, top)) {
    if (!b->inUse) continue;
    std::size_t d = static_cast<std::size_t>(b->depth);
    b->nextInOrder = nullptr;
    b->previousInOrder = tails[d];
    if (tails[d] != nullptr)
      tails[d]->nextInOrder = b;
    else
      heads[d] = b;
    tails[d] = b;
  }
  VpBone* last = nullptr;
  for (std::size_t d = 0; d < heads.size(); ++d) {
    if (heads[d] == nullptr) continue;
    heads[d]->previousInOrder = last;
    if (last != nullptr) last->nextInOrder = heads[d];
    last = tails[d];
  }

  // 5. Positions.
  int position = 0;
  for (VpBone* b = root->firstInOrder(); b != nullptr; b = b->nextInOrder) b->orderPosition = position++;
}

VpBone* VpBone::firstInOrder() {
  VpBone* b = this;
  while (b->previousInOrder != nullptr) b = b->previousInOrder;
  return b;
}

VpBone* VpBone::lastInOrder() {
  VpBone* b = this;
  while (b->nextInOrder != nullptr) b = b->nextInOrder;
  return b;
}

int VpCountBones(VpBone* bone) {
  int count = 0;
  for (VpBone* b = bone->firstInOrder(); b != nullptr; b = b->nextInOrder) ++count;
  return count;
}

VpBone* VpBoneAtPosition(VpBone* bone, unsigned n) {
  VpBone* b = bone->firstInOrder();
  for (unsigned k = 0; k < n && b->nextInOrder != nullptr; ++k) b = b->nextInOrder;
  return b;
}

VpBone* VpFindBoneById(VpBone* bone, int id) {
  for (VpBone* b = bone->firstInOrder(); b != nullptr; b = b->nextInOrder)
    if (b->graphicsId == id) return b;
  return nullptr;
}

int VpBoneIdExists(VpBone* bone, int id) { return VpFindBoneById(bone, id) != nullptr ? 1 : 0; }

void VpPrintOrder(VpBone* bone, std::ostream& out) {
  out << VpCountBones(bone) << '\n';
  for (VpBone* b = bone->firstInOrder(); b != nullptr; b = b->nextInOrder) {
    out << (b->name != nullptr ? b->name : "") << "  " << (b->parentName != nullptr ? b->parentName : "") << "  "
        << b->orderPosition << "  " << b->depth;
    if (b->nextInOrder != nullptr) out << '\n';
  }
}
