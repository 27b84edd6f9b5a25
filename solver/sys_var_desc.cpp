/*
 * Keeps the per-variable arrays of a solve group and the set of active variables. The active flags
 * decide membership; activeList and listPosition mirror them and must change together with them.
 * Operations on one variable shift the list in place, while those on the whole set rewrite the
 * flags and then call rebuildActiveList. Changes to the set or to a guide weight mark the selected
 * guides as stale until updateSelectedGuides runs. Storage is replaced only when the variable
 * count changes, so reset and assign can be repeated cheaply.
 */
#include "solver/sys_var_desc.h"

#include "solver/bone.h"
#include "solver/transformation.h"
#include "toolkit/char_buffer.h"
#include "toolkit/list.h"

#include <cstdlib>
#include <cstring>
#include <ostream>

namespace {

template <typename T>
void fillArray(T* a, uint32_t n, T value) {
  for (uint32_t i = 0; i < n; ++i) a[i] = value;
}

template <typename T>
void copyArray(T* to, const T* from, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
}

template <typename T>
void deleteArray(T*& a) {
  delete[] a;
  a = nullptr;
}

// A malloc'd copy (freed with free), or null for null.
char* copyText(const char* text) { return text != nullptr ? VtStrDup(text) : nullptr; }

void freeList(VpBoneRef*& head) {
  while (head != nullptr) {
    VpBoneRef* next = head->next;
    delete head;
    head = next;
  }
}

// to becomes a copy of from in reverse order, on to's own nodes as far as
// they go.
void copyListReversed(VpBoneRef*& to, const VpBoneRef* from) {
  VpBoneRef* spare = to;
  to = nullptr;
  for (const VpBoneRef* r = from; r != nullptr; r = r->next) {
    VpBoneRef* node = spare;
    if (node != nullptr)
      spare = spare->next;
    else
      node = new VpBoneRef;
    node->bone = r->bone;
    // The old next is already held in spare, so it can be overwritten. Pushing at the head turns
    // A, B, C into C, B, A.
    node->next = to;
    to = node;
  }
  // Nodes are left over when the old list was longer than the new one.
  freeList(spare);
}

// name becomes a copy of text (or null); an equal name is kept as it is.
void copyName(char*& name, const char* text) {
  if (name != nullptr && text != nullptr && std::strcmp(name, text) == 0) return;
  std::free(name);
  name = copyText(text);
}

}  // namespace

VpSysVarDesc::VpSysVarDesc(uint32_t n) { allocateArrays(n); }

VpSysVarDesc::VpSysVarDesc(const VpSysVarDesc& other) { assign(other); }

// The guide arrays release their storage as members.
VpSysVarDesc::~VpSysVarDesc() { freeArrays(); }

void VpSysVarDesc::allocateArrays(uint32_t n) {
  variableCount = n;
  if (n > 0) {
    dependentBones = new VpBoneRef*[n];
    limitType = new int32_t[n];
    lowerBound = new double[n];
    lowerWeight = new double[n];
    upperBound = new double[n];
    upperWeight = new double[n];
    names = new char*[n];
    active = new int32_t[n];
    allowed = new int32_t[n];
    referenceWeight = new double[n];
    listPosition = new int32_t[n];
    activeList = new uint32_t[n];
  }
  // Needed before any other use: new leaves the name and list pointers uninitialised, and freeing
  // or copying would follow them.
  setDefaults();
}

void VpSysVarDesc::setDefaults() {
  uint32_t n = variableCount;
  activeCount = 0;
  guidesDirty = true;
  guides.assign(static_cast<int>(n), Guide{});
  if (n == 0) return;
  fillArray<VpBoneRef*>(dependentBones, n, nullptr);
  fillArray<int32_t>(limitType, n, 0);
  fillArray(lowerBound, n, 0.0);
  fillArray(lowerWeight, n, -1.0);
  fillArray(upperBound, n, 0.0);
  fillArray(upperWeight, n, -1.0);
  fillArray<char*>(names, n, nullptr);
  fillArray<int32_t>(active, n, 0);
  fillArray<int32_t>(allowed, n, 1);
  fillArray(referenceWeight, n, 1.0);
  fillArray<int32_t>(listPosition, n, 0);
  fillArray<uint32_t>(activeList, n, 0);
}

bool VpSysVarDesc::holdsArraysFor(uint32_t n) const {
  // The arrays are allocated and freed together, so limitType answers for all of them; zero
  // variables need none.
  return n == variableCount && (n == 0 || limitType != nullptr);
}

void VpSysVarDesc::freeArrays() {
  if (dependentBones != nullptr)
    for (uint32_t i = 0; i < variableCount; ++i) freeList(dependentBones[i]);
  if (names != nullptr)
    for (uint32_t i = 0; i < variableCount; ++i) std::free(names[i]);
  deleteArray(dependentBones);
  deleteArray(limitType);
  deleteArray(lowerBound);
  deleteArray(lowerWeight);
  deleteArray(upperBound);
  deleteArray(upperWeight);
  deleteArray(names);
  deleteArray(active);
  deleteArray(allowed);
  deleteArray(referenceWeight);
  deleteArray(listPosition);
  deleteArray(activeList);
  guides.resize(0);
  activeCount = 0;
  // Cleared only now because the loops above need the old count to release each list and name.
  variableCount = 0;
  guidesDirty = true;
}

void VpSysVarDesc::reset(uint32_t n) {
  if (!holdsArraysFor(n)) {
    freeArrays();
    allocateArrays(n);
    return;
  }
  // Same count: the arrays are kept and refilled.
  clearDependentBones();
  for (uint32_t i = 0; i < n; ++i) std::free(names[i]);
  setDefaults();
}

void VpSysVarDesc::assign(const VpSysVarDesc& other) {
  // Copying onto itself would cut each dependent-bone list to its first node, as source and reused
  // nodes would be the same.
  if (&other == this) return;
  uint32_t n = other.variableCount;
  // Same count: the arrays, names and dependent-bone nodes are reused.
  if (!holdsArraysFor(n)) {
    freeArrays();
    allocateArrays(n);
  }
  activeCount = other.activeCount;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t type = other.limitType[i];
    limitType[i] = type;
    bool upper = type > 0;
    bool lower = type == -1 || type == 2;
    // A side the type does not use is reset, since reused arrays may still hold the bounds of an
    // earlier copy.
    upperBound[i] = upper ? other.upperBound[i] : 0.0;
    upperWeight[i] = upper ? other.upperWeight[i] : -1.0;
    lowerBound[i] = lower ? other.lowerBound[i] : 0.0;
    lowerWeight[i] = lower ? other.lowerWeight[i] : -1.0;
    copyName(names[i], other.names[i]);
    copyListReversed(dependentBones[i], other.dependentBones[i]);
  }
  copyArray(active, other.active, n);
  copyArray(allowed, other.allowed, n);
  copyArray(referenceWeight, other.referenceWeight, n);
  copyArray(listPosition, other.listPosition, n);
  copyArray(activeList, other.activeList, n);
  guides = other.guides;
  // selectedGuides still reflects this set's earlier state and has to be rebuilt before use.
  guidesDirty = true;
}

void VpSysVarDesc::setName(int i, const char* text) {
  std::free(names[i - 1]);
  names[i - 1] = copyText(text);
}

void VpSysVarDesc::setGuideWeight(int i, double weight) {
  guides[i - 1].weight = weight;
  guidesDirty = true;
}

void VpSysVarDesc::updateSelectedGuides() {
  // Counts first so that the storage is sized once. Both loops must apply the same condition, or
  // the second would not fill exactly the counted entries.
  int count = 0;
  for (int v = 1; v <= guides.count(); ++v)
    if (active[v - 1] && guides[v - 1].weight != 0.0) ++count;
  // Same count: the storage is kept.
  if (count != selectedGuides.count()) selectedGuides.setCount(count);
  int k = 0;
  for (int v = 1; v <= guides.count(); ++v) {
    const Guide& g = guides[v - 1];
    if (active[v - 1] && g.weight != 0.0) selectedGuides[k++] = SelectedGuide{v, g.value, g.weight};
  }
  guidesDirty = false;
}

void VpSysVarDesc::activate(int i) {
  guidesDirty = true;
  int index = i - 1;
  if (active[index] || !allowed[index]) return;
  // The nearest active variable below gives the insertion point.
  int place = 0;
  for (int j = index - 1; j >= 0; --j) {
    if (active[j]) {
      // The neighbour's 1-based position is also the 0-based slot just after it; with no active
      // variable below, the slot stays 0.
      place = listPosition[j];
      break;
    }
  }
  // With indices 0 and 3 active, activate(3) adds index 2: place is 1, index 3 moves to slot 2
  // with position 3, and index 2 takes slot 1 with position 2.
  for (int k = activeCount; k > place; --k) {
    activeList[k] = activeList[k - 1];
    ++listPosition[activeList[k]];
  }
  activeList[place] = static_cast<uint32_t>(index);
  listPosition[index] = place + 1;
  active[index] = 1;
  ++activeCount;
}

void VpSysVarDesc::activateWithWeight(int i, double w) {
  activate(i);
  referenceWeight[i - 1] = w;
}

void VpSysVarDesc::deactivate(int i) {
  guidesDirty = true;
  int index = i - 1;
  if (!active[index]) return;
  int place = listPosition[index] - 1;
  for (int k = place; k + 1 < activeCount; ++k) {
    activeList[k] = activeList[k + 1];
    --listPosition[activeList[k]];
  }
  // Unused slots at the end hold 0, just as rebuildActiveList leaves them.
  activeList[activeCount - 1] = 0;
  active[index] = 0;
  listPosition[index] = 0;
  --activeCount;
}

void VpSysVarDesc::deactivateAll() {
  for (uint32_t i = 0; i < variableCount; ++i) active[i] = 0;
  rebuildActiveList();
}

// Only adds: a variable that is already active stays so even if it is not allowed.
void VpSysVarDesc::activateAllAllowed() {
  for (uint32_t i = 0; i < variableCount; ++i)
    if (allowed[i]) active[i] = 1;
  rebuildActiveList();
}

// A union with the present set. The loop runs to this set's count, so other must hold at least as
// many variables; the same goes for intersectActive.
void VpSysVarDesc::activateFrom(const VpSysVarDesc& other) {
  for (uint32_t i = 0; i < variableCount; ++i)
    if (other.active[i] && allowed[i]) active[i] = 1;
  rebuildActiveList();
}

void VpSysVarDesc::intersectActive(const VpSysVarDesc& other) {
  for (uint32_t i = 0; i < variableCount; ++i)
    if (!other.active[i]) active[i] = 0;
  rebuildActiveList();
}

// A variable that is not allowed ends up inactive whatever it was before, so inverting twice need
// not restore the set.
void VpSysVarDesc::invertActive() {
  for (uint32_t i = 0; i < variableCount; ++i) active[i] = (!active[i] && allowed[i]) ? 1 : 0;
  rebuildActiveList();
}

// Scanning upwards keeps the list ascending. Flags 0, 1, 0, 1 give the list 1, 3, 0, 0 and the
// positions 0, 1, 0, 2.
void VpSysVarDesc::rebuildActiveList() {
  guidesDirty = true;
  activeCount = 0;
  for (uint32_t i = 0; i < variableCount; ++i) {
    if (active[i]) {
      activeList[activeCount] = i;
      listPosition[i] = ++activeCount;
    } else {
      listPosition[i] = 0;
    }
  }
  for (uint32_t k = static_cast<uint32_t>(activeCount); k < variableCount; ++k) activeList[k] = 0;
}

void VpSysVarDesc::activateBoneVariables(const VpBone* bone) {
  if (bone->bodyType & VpBone::ForeArm) activate(bone->axialRotationVariable);
  if (bone->bodyType & VpBone::Stretch) activate(bone->axialStretchVariable);
  for (const VpTransformation* t = bone->firstTransformation; t != nullptr; t = t->next) {
    // A driver of 1 or more is itself a variable number. From -2 down it encodes a count of
    // -driver - 1 entries in variableIndices, so -3 means two variables. For 0 and -1 nothing is
    // activated.
    if (t->driver >= 1) {
      activate(t->driver);
    } else if (t->driver <= -2) {
      for (int k = 0; k < -t->driver - 1; ++k) activate(t->variableIndices[k]);
    }
  }
}

void VpSysVarDesc::activateBoneChain(const VpBone* bone) {
  deactivateAll();
  // Ancestors often share variables with the bone; activate ignores repeats. A null bone leaves
  // the set empty.
  for (const VpBone* b = bone; b != nullptr; b = b->parent) activateBoneVariables(b);
  rebuildActiveList();
}

VtDoubleLinkedList& VpSysVarDesc::activeVariableList(VtDoubleLinkedList& list) const {
  while (list.head != nullptr) list.remove(list.head);
  for (int k = 0; k < activeCount; ++k) list.append(new int32_t(static_cast<int32_t>(activeList[k]) + 1));
  return list;
}

VpBoneRef* VpSysVarDesc::removeDependentBone(int i, const VpBone* bone) {
  // link points at the pointer that leads to the node, so the head is unlinked like any other
  // node. If the bone is not found, the list stays as it is.
  VpBoneRef** link = &dependentBones[i - 1];
  while (*link != nullptr && (*link)->bone != bone) link = &(*link)->next;
  if (*link != nullptr) {
    VpBoneRef* node = *link;
    *link = node->next;
    delete node;
  }
  return dependentBones[i - 1];
}

void VpSysVarDesc::clearDependentBones() {
  for (uint32_t i = 0; i < variableCount; ++i) freeList(dependentBones[i]);
}

int VpSysVarDesc::printVariable(std::ostream& out, int i) const {
  if (i <= 0 || static_cast<uint32_t>(i) > variableCount) return -1;
  int k = i - 1;
  out << i << "  " << referenceWeight[k] << "  " << active[k] << "  " << listPosition[k] << "  " << limitType[k];
  if (limitType[k] == -1 || limitType[k] == 2) out << "  " << lowerBound[k];
  if (limitType[k] > 0) out << "  " << upperBound[k];
  if (names[k] != nullptr) out << "  " << names[k];
  return 0;
}

int VpSysVarDesc::print(std::ostream& out) const {
  out << variableCount << "  " << activeCount << std::endl;
  for (uint32_t i = 1; i <= variableCount; ++i) {
    // Line ends go between the variables, so the last line is left open for the caller to finish.
    if (i > 1) out << std::endl;
    printVariable(out, static_cast<int>(i));
  }
  return static_cast<int>(variableCount);
}
