// The connectivity rules of the sources per (source index, subtype), read before extraction and
// used by extraction and matching: the junction or edge policy and the connectivity groups, each
// group number interned as a dense index in first-seen order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "builder/build_ids.h"
#include "builder/prime_hash_map.h"
#include "framework/source_interfaces.h"

namespace kalvex::builder {

struct JunctionConnectivity {
  LONG policy = 0;  // 0 Honor, 1 Override
  std::vector<GroupIndex> groups;
};

struct EdgeConnectivity {
  LONG policy = 0;  // 0 AnyVertex, 1 EndVertex
  GroupIndex group;
};

class ConnectivityTables {
 public:
  ConnectivityTables();
  ConnectivityTables(ConnectivityTables&&) = default;
  ConnectivityTables& operator=(ConnectivityTables&&) = default;

  // The dense index of a group number: found, or appended when new.
  GroupIndex InternGroup(LONG groupNumber);
  int32_t GroupCount() const { return static_cast<int32_t>(groups_.size()); }

  // The rules of a junction or edge source: one entry for the class, or one per subtype that the
  // class's subtypes (its ISubtypes face) enumerate when the source uses subtypes.
  HRESULT ReadJunctionSource(SourceIndex index, IJunctionFeatureSource* source, IUnknown* featureClass);
  HRESULT ReadEdgeSource(SourceIndex index, IEdgeFeatureSource* source, IUnknown* featureClass);

  // One entry; usesSubtypes is the source's, and decides whether the subtype is part of the key.
  void AddJunction(SourceIndex index, bool usesSubtypes, LONG subtype, LONG policy, const std::vector<LONG>& groups);
  void AddEdge(SourceIndex index, bool usesSubtypes, LONG subtype, LONG policy, LONG group);

  // The entry of a feature's (source, subtype), or null when there is none.
  const JunctionConnectivity* FindJunction(SourceIndex index, LONG subtype) const;
  const EdgeConnectivity* FindEdge(SourceIndex index, LONG subtype) const;

 private:
  uint64_t Key(SourceIndex index, LONG subtype) const;
  void SetUsesSubtypes(SourceIndex index, bool uses);

  std::vector<JunctionConnectivity> junctions_;
  std::vector<EdgeConnectivity> edges_;
  std::unique_ptr<PrimeHashMap64> junctionMap_;
  std::unique_ptr<PrimeHashMap64> edgeMap_;
  std::vector<LONG> groups_;
  std::vector<uint8_t> usesSubtypes_;
};

}  // namespace kalvex::builder
