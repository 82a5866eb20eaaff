// The working records of the turn edge sequence search: one candidate per pair of a turn line's
// vertex and a network edge that vertex lies on, and the sequences of candidates the search keeps.
#pragma once

#include <memory>
#include <vector>

#include "framework/element_interfaces.h"
#include "framework/query_interfaces.h"
#include "platform/gis/geodatabase.h"

namespace kalvex::dataset {

// Edge direction states of a candidate.
enum TurnEdgeState : LONG {
  kTurnEdgesUnconnected = 0,  // the two edges share no junction
  kTurnEdgesWrongJunction = 1,  // they share one, but not where the turn leaves the first
  kTurnEdgeUndetermined = 2,
  kTurnEdgeAlong = 3,    // passed from its from-junction to its to-junction
  kTurnEdgeAgainst = 4,  // passed the other way
};

struct CandidateEdge {
  LONG vertex = -1;
  LONG state = kTurnEdgeUndetermined;
  LONG classId = 0;
  LONG objectId = -1;
  double position = 0;  // along the edge feature, as a fraction of its length
  ComPtr<INetworkEdge> edge;
  LONGLONG eid = -1;
  bool mark = false;
  ComPtr<IFeature> feature;
};

// The candidate list owns its records; choices and sequences point into it.
using CandidateList = std::vector<std::unique_ptr<CandidateEdge>>;

// One edge of a sequence: the shared record and the state the sequence's own validation gave it.
struct SequenceEdge {
  CandidateEdge* record;
  LONG state;
};
using EdgeSequence = std::vector<SequenceEdge>;
using SequenceList = std::vector<std::unique_ptr<EdgeSequence>>;

// Same count and the same element ids in the same order.
bool SameEdgeSequence(const EdgeSequence& a, const EdgeSequence& b);

// Settings of the search, under the system's registry key.
// The most choices of edges one search validates (0 or absent: the default).
inline constexpr wchar_t kTurnSearchLimitSetting[] = L"MaxTurnSearchChoices";
inline constexpr LONG kDefaultTurnSearchLimit = 100000;

}  // namespace kalvex::dataset
