#pragma once

#include "toolkit/array.h"

#include <cstdint>
#include <iosfwd>

struct VpBone;
class VtDoubleLinkedList;

// Node of a variable's list of dependent bones. The set owns the nodes, not
// the bones.
struct VpBoneRef {
  VpBone* bone = nullptr;
  VpBoneRef* next = nullptr;
};

// The system variables of one solve group: which take part (active,
// allowed), their limits and limit weights, names, guides, reference
// weights, the bones that depend on each, and the ascending list of active
// variables the minimiser uses as its coordinate order.
//
// Operations take variable numbers 1-based (variable v lives at index v - 1
// of every array) and do not check them; the active list holds 0-based
// indices. A bound with a negative weight is hard (clamped), one with a
// weight of 0 or more is soft (charged only). The owner writes limit types,
// bounds, weights, allowed flags, reference weights and guide values into the
// arrays directly.
struct VpSysVarDesc {
  struct Guide {
    double value = 0.0;
    double weight = 0.0;
  };
  struct SelectedGuide {
    int32_t variable = 0;  // 1-based
    double value = 0.0;
    double weight = 0.0;
  };

  int32_t activeCount = 0;
  uint32_t variableCount = 0;
  VpBoneRef** dependentBones = nullptr;  // per variable, head of its list
  int32_t* limitType = nullptr;          // 0 none, 1 upper, -1 lower, 2 both
  double* lowerBound = nullptr;
  double* lowerWeight = nullptr;
  double* upperBound = nullptr;
  double* upperWeight = nullptr;
  char** names = nullptr;  // owned malloc'd copies, or null
  int32_t* active = nullptr;
  int32_t* allowed = nullptr;
  double* referenceWeight = nullptr;
  int32_t* listPosition = nullptr;  // 1-based place in activeList, 0 when inactive
  uint32_t* activeList = nullptr;   // 0-based indices, ascending; activeCount used
  VtDArray<Guide> guides;
  VtDArray<SelectedGuide> selectedGuides;
  bool guidesDirty = true;

  // n variables: no limits (weights -1.0, bounds 0), unnamed, inactive,
  // allowed, reference weight 1.0, guides {0, 0}. No arrays for n = 0.
  explicit VpSysVarDesc(uint32_t n = 0);
  // A copy of other by assign.
  VpSysVarDesc(const VpSysVarDesc& other);
  VpSysVarDesc& operator=(const VpSysVarDesc&) = delete;
  ~VpSysVarDesc();

  // Frees every per-variable array, name and dependent-bone node and the
  // guides; counts 0; guidesDirty set. selectedGuides keeps its storage.
  void freeArrays();
  // As newly constructed for n variables (the arrays are kept when n is the
  // current count).
  void reset(uint32_t n);
  // A copy of other's counts and arrays; bounds and weights a limit type
  // does not use are not copied (their weights become -1.0); dependent-bone
  // lists are duplicated (in reverse order); selectedGuides is not copied.
  // With the same variable count the storage, equal names and the
  // dependent-bone nodes are reused, so a repeated copy allocates nothing.
  void assign(const VpSysVarDesc& other);

  // Keeps a copy of text (or null) as the name of variable i.
  void setName(int i, const char* text);
  // Guide weight of variable i; the guide value is written into guides first.
  void setGuideWeight(int i, double weight);
  // selectedGuides = {v, value, weight} of every active variable v with a
  // non-zero guide weight, ascending; clears guidesDirty.
  void updateSelectedGuides();

  // --- Active set: every operation sets guidesDirty, also when it changes nothing.
  // Makes an inactive allowed variable active, keeping the list sorted.
  void activate(int i);
  // activate(i), then the reference weight of i becomes w in any case.
  void activateWithWeight(int i, double w);
  void deactivate(int i);
  void deactivateAll();
  void activateAllAllowed();
  // Every variable active in other and allowed here becomes active.
  void activateFrom(const VpSysVarDesc& other);
  // Keeps active only the variables also active in other.
  void intersectActive(const VpSysVarDesc& other);
  // Active become inactive; inactive allowed become active.
  void invertActive();
  // activeCount, activeList and listPosition from the active flags.
  void rebuildActiveList();
  // Activates the variables the bone depends on: its axial variables (by its
  // body-type bits), then the drivers of its transformation chain.
  void activateBoneVariables(const VpBone* bone);
  // Only the variables of the bone and of its ancestors are active.
  void activateBoneChain(const VpBone* bone);
  // Empties list (the data pointers it held are the caller's) and appends a
  // new int32_t holding the 1-based number of every active variable,
  // ascending; the caller deletes each. Returns list.
  VtDoubleLinkedList& activeVariableList(VtDoubleLinkedList& list) const;

  // --- Critical variables (defined in solver/critical_variables.cpp).
  // The 1-based number of the critical variable among the active variables
  // of candidates (the one whose dependent bones reach least deep, taken
  // over one of depth 0), 0 when candidates has none; adjust's active
  // variables become those to restart around it. verbose: both choices go to
  // the error stream.
  int pickCriticalVariable(const VpSysVarDesc& candidates, VpSysVarDesc& adjust, bool verbose) const;
  // The same with the caller's set as the chain it works on (reset here), so
  // that a repeated pick allocates nothing.
  int pickCriticalVariable(const VpSysVarDesc& candidates, VpSysVarDesc& adjust, bool verbose,
                           VpSysVarDesc& chain) const;
  // Step one of pickCriticalVariable alone: the critical variable's number, or 0.
  int shallowestVariable(const VpSysVarDesc& candidates) const;

  // --- Dependent bones.
  // Removes and frees the first node of variable i's list that refers to
  // bone; returns the new head of that list.
  VpBoneRef* removeDependentBone(int i, const VpBone* bone);
  void clearDependentBones();

  // --- Printing, in the stream's number format.
  // "i  referenceWeight  active  listPosition  limitType", then the lower
  // bound (types -1, 2), the upper bound (types 1, 2) and the name when set,
  // each after two spaces; no line end. -1 without output for i outside 1..n.
  int printVariable(std::ostream& out, int i) const;
  // "n  activeCount", then every variable's line; returns n.
  int print(std::ostream& out) const;

 private:
  void allocateArrays(uint32_t n);
  // Every per-variable array as newly constructed (names and dependent-bone
  // lists must already be released).
  void setDefaults();
  // True when the arrays exist for n variables.
  bool holdsArraysFor(uint32_t n) const;
};
