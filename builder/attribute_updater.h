// The attribute updater, the second phase of a build: for every source of the Kalvex it visits
// the source's features in object-id batches, finds the elements each feature produced, evaluates
// every attribute whose values are stored in the network and writes them into the attribute
// columns. It writes Attributes.txt in the temporary folder and polls for a cancel every 10240
// features; the open edit is committed every 131071 features.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "builder/build_events.h"
#include "builder/build_log.h"
#include "framework/dataset_interfaces.h"
#include "framework/evaluator_interfaces.h"
#include "framework/query_interfaces.h"
#include "platform/network/logical_network_faces.h"

namespace kalvex::builder {

// What the updater asks of its Kalvex beyond the Kalvex's faces: the columns and kinds of the
// stored values, the assignments and evaluators that give them, and the element fills and
// evaluations its value queries make, so a stored value is the one a query computes. The Kalvex
// implements it; the element and value calls run per feature, so they are plain virtual calls
// with no face lookup between them.
class AttributeUpdaterOwner {
 public:
  // The column of an attribute's values (edges: along the digitized direction), or of an edge's
  // values in a direction; -1 for none.
  virtual LONG GetAttributeColumn(LONG attributeId) = 0;
  virtual LONG GetEdgeAttributeColumn(LONG attributeId, LONG direction) = 0;
  // Whether the source's values of the attribute are stored in the network (not computed when
  // asked for).
  virtual bool StoresJunctionValues(LONG sourceId, LONG attributeId) const = 0;
  virtual bool StoresEdgeValues(LONG sourceId, LONG attributeId, LONG direction) const = 0;
  // The evaluator of the source's edges in a direction; not AddRef'd, null when none.
  virtual HRESULT GetEdgeEvaluator(LONG sourceId, LONG attributeId, LONG direction,
                                   INetworkEvaluator** out) const = 0;
  // The assignment of the attribute to the source's elements (null when none).
  virtual HRESULT FindAssignment(LONG attributeId, LONG sourceId, LONG elementType, LONG direction,
                                 INetworkAssignment** out) = 0;
  // A reused element object filled for the element of the EID.
  virtual HRESULT InitEdgeElement(INetworkEdgeSetup* edge, LONGLONG eid, LONG direction) = 0;
  virtual HRESULT InitJunctionElement(INetworkJunctionSetup* junction, LONGLONG eid) = 0;
  virtual HRESULT InitTurnElement(INetworkTurnSetup* turn, LONGLONG eid) = 0;
  // The value the source's evaluator gives the element, from the feature's row.
  virtual HRESULT GetEdgeAttributeValue(INetworkEdge* edge, LONG sourceId, LONG attributeId, VARIANT* value,
                                        IRowValues* row) = 0;
  virtual HRESULT GetJunctionAttributeValue(INetworkJunction* junction, LONG sourceId, LONG attributeId,
                                            VARIANT* value, IRowValues* row) = 0;
  virtual HRESULT GetTurnAttributeValue(INetworkTurn* turn, LONG sourceId, bool inNetwork, LONG attributeId,
                                        VARIANT* value, IRowValues* row) = 0;

 protected:
  ~AttributeUpdaterOwner() = default;
};

// Features between cancel questions, and between commits of the edit.
inline constexpr int64_t kAttributeCommitInterval = 131071;
// The batch of object ids when the setting is absent: the source's whole range, up to this many.
inline constexpr int64_t kDefaultAttributeBatchLimit = 1000000;

// The batches of an object-id range [smallest, largest]: starts and end bounds (one past the last
// id), in 64 bits so that no bound wraps. batchSize 0: the whole range up to the default limit.
struct ObjectIdBatch {
  int64_t start;
  int64_t end;
};
std::vector<ObjectIdBatch> AttributeBatches(int64_t smallest, int64_t largest, int64_t batchSize);

class NetworkAttributeUpdater {
 public:
  NetworkAttributeUpdater() = default;
  ~NetworkAttributeUpdater() { Close(); }
  NetworkAttributeUpdater(const NetworkAttributeUpdater&) = delete;
  NetworkAttributeUpdater& operator=(const NetworkAttributeUpdater&) = delete;

  // faces and owner: the same Kalvex, neither counted (the Kalvex owns the updater).
  void Init(IKalvex* faces, AttributeUpdaterOwner* owner) {
    faces_ = faces;
    owner_ = owner;
  }
  void Close() { log_.reset(); }
  // Empties Attributes.txt.
  static HRESULT ClearLog();
  static std::string LogPath();

  HRESULT UpdateAttributes(BuildEvents& events);

 private:
  struct Pair;
  struct SourceWork;

  HRESULT UpdateSource(INetworkSource* source, BuildEvents& events);
  HRESULT CollectPairs(LONG sourceId, LONG elementType, SourceWork* work);
  void MarkRepeatedValues(SourceWork& work);
  HRESULT BuildSubFields(IFeatureClass* featureClass, SourceWork& work, std::wstring* subFields);
  HRESULT UpdateBatch(SourceWork& work, const ObjectIdBatch& batch, const std::wstring& subFields,
                      BuildEvents& events);
  HRESULT UpdateFeature(SourceWork& work, LONGLONG oid, IRowValues* row);
  HRESULT Commit();
  void LogStep(std::string_view text, bool withTime);

  IKalvex* faces_ = nullptr;                // not counted
  AttributeUpdaterOwner* owner_ = nullptr;  // not counted
  std::unique_ptr<std::ofstream> log_;
  StepTimer timer_;
  ComPtr<ILogicalNetworkEditSession> session_;
  ComPtr<ILogicalNetworkValuesEdit64> values_;
};

}  // namespace kalvex::builder
